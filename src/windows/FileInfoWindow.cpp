/*
 * Shows the details of the active main window's file as a scrolling form, or an empty page when
 * there are none. A change of view model arrives in showViewModel, which registers refresh for
 * later changes of the file details and also runs it at once. refresh sets the "Copy All" action,
 * the form and the visible page together, so the three agree. The form's rows come from
 * FileInfoReport, while copyAllMarkdown builds its text afresh from the view model and not from
 * the labels.
 */
#include "windows/FileInfoWindow.h"

#include "core/TrimViewModel.h"
#include "platform/system/SystemIcons.h"
#include "widgets/ContentUnavailableView.h"
#include "widgets/WindowStyle.h"
#include "windows/GroupedForm.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QStackedWidget>
#include <QToolBar>
#include <QVBoxLayout>

namespace tessaly {

namespace {

using FileInfoReport::Rows;

QLabel* valueLabel(const QString& text) {
    auto* value = new QLabel(text);
    value->setObjectName(QStringLiteral("rowValue"));
    // QLabel guesses the format by default, so a file name that looks like HTML would be rendered
    // as markup instead of shown literally.
    value->setTextFormat(Qt::PlainText);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    value->setFont(WindowStyle::monospacedFont(value->font()));
    // GroupedForm has no horizontal scroll bar, so long values have to wrap to fit the width.
    value->setWordWrap(true);
    value->setAlignment(Qt::AlignRight | Qt::AlignTop);
    return value;
}

// The label and its text are made per row; the form then owns them through the section's layout.
void addRows(GroupedForm& form, const QString& title, const Rows& rows, const QString& footer = {}) {
    QVBoxLayout* section = form.addSection(title, footer);
    for (const auto& row : rows)
        form.addRow(section, GroupedForm::labeledRow(row.label, valueLabel(FileInfoReport::valueText(row))));
}

void addNoTracks(GroupedForm& form, const QString& title, const QString& text) {
    auto* note = new QLabel(text);
    note->setObjectName(QStringLiteral("noTracks"));
    WindowStyle::useSecondaryStyle(note);
    form.addRow(form.addSection(title), note);
}

// The window's counterpart to trackBlocks in the report: the same headings counted from one, but a
// full sentence when there are no tracks. The footer is repeated below each track's section.
template <class Track, class RowsOf>
void addTracks(GroupedForm& form, const std::vector<Track>& tracks, const QString& kind, const QString& footer,
               RowsOf rowsOf) {
    if (tracks.empty()) {
        addNoTracks(form, kind + QStringLiteral(" Tracks"),
                    QStringLiteral("No %1 tracks were reported for this file.").arg(kind.toLower()));
        return;
    }
    for (size_t i = 0; i < tracks.size(); ++i)
        addRows(form, QStringLiteral("%1 Track %2").arg(kind).arg(i + 1), rowsOf(tracks[i]), footer);
}

}  // namespace

FileInfoWindow::FileInfoWindow(ActiveTrimWindowState& activeWindow, QWidget* parent)
    : AuxiliaryWindow(activeWindow, QSize(720, 560), parent) {
    copyAll_ = toolBar()->addAction(systemIcon(QStringLiteral("doc.on.doc")), QStringLiteral("Copy All"));
    copyAll_->setToolTip(QStringLiteral("Copy file and track details as Markdown"));
    connect(copyAll_, &QAction::triggered, this, &FileInfoWindow::copyAllMarkdown);

    empty_ = new ContentUnavailableView(
        QStringLiteral("No File Loaded"), QStringLiteral("info.circle"),
        QStringLiteral("Open a video in the main window to inspect its container and codec details."));
    // Created without a parent; adding the pages to the stack makes it their parent, so they are
    // destroyed with it.
    details_ = new GroupedForm;
    pages_ = new QStackedWidget;
    pages_->addWidget(empty_);
    pages_->addWidget(details_);
    setContent(pages_);
    // Has to stay last: refresh uses copyAll_, details_ and pages_ without a null check, so all
    // three must exist before a view model can be shown.
    followActiveViewModel();
}

bool FileInfoWindow::showsDetails() const { return pages_->currentWidget() == details_; }

// viewModel may be null when there is none to show. The direct refresh covers the present state,
// the watch covers details that arrive or change afterwards.
void FileInfoWindow::showViewModel(TrimViewModel* viewModel) {
    if (viewModel) watch(viewModel->source.fileDetails, [this] { refresh(); });
    refresh();
}

void FileInfoWindow::refresh() {
    TrimViewModel* model = viewModel();
    // A pointer to the optional, so that two kinds of absence meet in one test: null when there is
    // no view model, and an empty optional when the view model has no details.
    const std::optional<FileDetails>* details = model ? &model->source.fileDetails() : nullptr;
    const bool present = details && details->has_value();
    copyAll_->setEnabled(present);
    // The first star goes through the pointer, the second through the optional; present has
    // checked both.
    if (present) showDetails(**details);
    else details_->clear();
    // The cast gives both branches a common type, since the two page classes are siblings and
    // neither converts to the other.
    pages_->setCurrentWidget(present ? static_cast<QWidget*>(details_) : empty_);
}

void FileInfoWindow::showDetails(const FileDetails& details) {
    using namespace FileInfoReport;
    // Rebuilds the form from nothing. Without this, each refresh would add a second set of
    // sections below the old one.
    details_->clear();
    addRows(*details_, QStringLiteral("File"),
            {{QStringLiteral("Name"), details.fileName}, {QStringLiteral("Path"), details.filePath}});
    addRows(*details_, QStringLiteral("Summary"), summaryRows(details));
    addTracks(*details_, details.videoTracks, QStringLiteral("Video"),
              QStringLiteral("Codec, dimensions, frame rate, and color metadata for this video stream."),
              videoTrackRows);
    addTracks(*details_, details.audioTracks, QStringLiteral("Audio"),
              QStringLiteral("Codec, channel layout, sample rate, language, and bit rate for this audio stream."),
              audioTrackRows);
}

// Public, so it can be called while the action is disabled; the check then leaves the clipboard
// untouched.
void FileInfoWindow::copyAllMarkdown() {
    TrimViewModel* model = viewModel();
    if (!model || !model->source.fileDetails()) return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(FileInfoReport::markdownReport(*model->source.fileDetails()));
}

}  // namespace tessaly
