/*
 * Keeps a window pointed at whichever view model the shared state calls active. A change there
 * reaches activeViewModelChanged and, unless that view model is already shown,
 * followActiveViewModel, which drops the old connections, records the new one and calls the
 * subclass's showViewModel. Connections made through watch share one list with the destruction
 * handler, so a switch cuts them together.
 */
#include "widgets/AuxiliaryWindow.h"

#include "core/ActiveTrimWindowState.h"
#include "core/TrimViewModel.h"

#include <QToolBar>

namespace tessaly {

AuxiliaryWindow::AuxiliaryWindow(ActiveTrimWindowState& activeWindow, QSize minimumContentSize, QWidget* parent)
    : QMainWindow(parent), activeWindow_(activeWindow), minimumContentSize_(minimumContentSize) {
    toolBar_ = addToolBar(QStringLiteral("Toolbar"));
    toolBar_->setMovable(false);
    toolBar_->setFloatable(false);
    toolBar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toolBar_->toggleViewAction()->setEnabled(false);
    setContextMenuPolicy(Qt::NoContextMenu);
    connect(&activeWindow_.activeViewModel, &ObservableBase::changed, this, &AuxiliaryWindow::activeViewModelChanged);
}

TrimViewModel* AuxiliaryWindow::viewModel() const {
    return shown_.data();
}

// Cut here, while the members the slots use still exist; Qt itself would disconnect them only in
// the QObject base's destructor.
AuxiliaryWindow::~AuxiliaryWindow() { dropConnections(); }

void AuxiliaryWindow::setContent(QWidget* content) {
    content->setMinimumSize(minimumContentSize_);
    setCentralWidget(content);
}

void AuxiliaryWindow::followActiveViewModel() {
    dropConnections();
    shown_ = activeWindow_.activeViewModel().data();
    // Set for a null view model too: it tells an empty state already shown from nothing shown yet,
    // which activeViewModelChanged must not skip.
    showsAny_ = true;
    if (TrimViewModel* vm = shown_.data())
        // A view model may go before its window resigns it.
        connections_.push_back(connect(vm, &QObject::destroyed, this, [this] {
            shown_ = nullptr;
            dropConnections();
            showViewModel(nullptr);
        }));
    showViewModel(shown_.data());
}

void AuxiliaryWindow::activeViewModelChanged() {
    // The state announces every assignment, also of the view model shown.
    if (showsAny_ && activeWindow_.activeViewModel().data() == shown_.data()) return;
    followActiveViewModel();
}

QMetaObject::Connection AuxiliaryWindow::connectChanged(ObservableBase& property, std::function<void()> slot) {
    return connect(&property, &ObservableBase::changed, this, std::move(slot));
}

void AuxiliaryWindow::dropConnections() {
    for (const auto& connection : connections_) disconnect(connection);
    connections_.clear();
}

}  // namespace tessaly
