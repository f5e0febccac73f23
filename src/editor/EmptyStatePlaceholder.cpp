/*
 * Lays out a symbol, a title, a body text and an open button as a centred column, and words the
 * texts by the kind of media loaded. The constructor creates the widgets once; showMediaKind fills
 * in the texts, first at the end of construction and then on each change of the observed kind. The
 * view model is held by reference and must outlive the widget.
 */
#include "editor/EmptyStatePlaceholder.h"

#include "core/TrimViewModel.h"
#include "platform/system/SystemIcons.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tessaly {

namespace {

// Picks a palette role instead of a fixed colour, so the text follows the palette.
void useSecondaryStyle(QWidget* widget) { widget->setForegroundRole(QPalette::PlaceholderText); }

}  // namespace

EmptyStatePlaceholder::EmptyStatePlaceholder(TrimViewModel& viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel) {
    auto* symbol = new QLabel(this);
    symbol->setPixmap(systemIcon(QStringLiteral("film")).pixmap(48, 48, QIcon::Disabled));
    symbol->setAlignment(Qt::AlignCenter);

    title_ = new QLabel(this);
    QFont titleFont = title_->font();
    // Scales the inherited size, so 12 points become 15.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    title_->setFont(titleFont);
    title_->setAlignment(Qt::AlignCenter);
    useSecondaryStyle(title_);

    body_ = new QLabel(this);
    body_->setWordWrap(true);
    body_->setAlignment(Qt::AlignCenter);
    // showMediaKind derives the body's height from this width, which therefore has to be fixed
    // before its first call.
    body_->setFixedWidth(420);
    useSecondaryStyle(body_);

    openButton_ = new QPushButton(systemIcon(QStringLiteral("folder")), QStringLiteral("Open Media"), this);
    // Clicking the button leaves the keyboard focus where it was.
    openButton_->setFocusPolicy(Qt::NoFocus);
    openButton_->setToolTip(QStringLiteral("Choose a video, image, or audio file to open"));
    openButton_->setIconSize(QSize(20, 20));
    openButton_->setMinimumHeight(32);
    connect(openButton_, &QPushButton::clicked, this, [this] { viewModel_.presentFileImporter(); });

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(16);
    // This stretch and the one at the end share the spare height, which keeps the column in the
    // middle.
    layout->addStretch();
    layout->addWidget(symbol, 0, Qt::AlignHCenter);
    layout->addWidget(title_, 0, Qt::AlignHCenter);
    layout->addWidget(body_, 0, Qt::AlignHCenter);
    layout->addWidget(openButton_, 0, Qt::AlignHCenter);
    layout->addStretch();

    connect(&viewModel_.source.loadedMediaKind, &ObservableBase::changed, this, &EmptyStatePlaceholder::showMediaKind);
    // The signal reports later changes only, so the present kind is shown here, once both labels
    // exist.
    showMediaKind();
}

void EmptyStatePlaceholder::showMediaKind() {
    const bool audioOnly = viewModel_.source.loadedMediaKind() == TrimViewModel::LoadedMediaKind::audioOnly;
    title_->setText(audioOnly ? QStringLiteral("Audio Loaded") : QStringLiteral("Open a video, image, or audio file"));
    body_->setText(audioOnly ? QStringLiteral("Drag an image here to turn the audio into a static video, or open the "
                                              "Audio Tracks window to manage tracks.")
                             : QStringLiteral("Drag media here. Images become static videos, and audio files open "
                                              "the Audio Tracks workflow."));
    // Centred in its row, a wrapped label is given only the height of its
    // unwrapped hint; it needs the height of all its lines.
    body_->setFixedHeight(body_->heightForWidth(body_->width()));
}

}  // namespace tessaly
