/*
 * Shows the active view model's audio tracks as rows with solo and remove buttons, and offers a
 * menu to add more. showViewModel() watches the open file, the track list and the solo mark, and
 * each of these watches leads to showTracks(), which picks the page and rebuilds the rows from
 * nothing. Buttons and menu entries do not touch the rows: they call the view model and leave the
 * redraw to the watches.
 */
#include "windows/AudioTracksWindow.h"

#include "core/TrimViewModel.h"
#include "platform/system/SystemIcons.h"
#include "widgets/ContentUnavailableView.h"
#include "widgets/WindowStyle.h"

#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace tessaly {

// The codec name is put in unconditionally; every other part is left out when it is unset or, for
// text, empty, so no gap appears between separators. Rates are rounded to whole numbers: a data
// rate of 127600 is divided to 127.6 and shown as "128 kbps".
QString trackDetailLine(const EditableAudioTrack& track) {
    QStringList parts{track.codecName};
    if (track.formatName && !track.formatName->isEmpty()) parts << *track.formatName;
    if (track.channelCount) parts << QStringLiteral("%1 ch").arg(*track.channelCount);
    if (track.sampleRate) parts << QString::asprintf("%.0f Hz", *track.sampleRate);
    if (track.estimatedDataRate) parts << QString::asprintf("%.0f kbps", double(*track.estimatedDataRate / 1000.0f));
    if (track.languageCode && !track.languageCode->isEmpty()) parts << *track.languageCode;
    return parts.join(QStringLiteral("  \u00B7  "));
}

// The row is a snapshot: it copies the track's texts and the solo state into its labels, so a
// changed track needs a new row. The two buttons are left unconnected here; showTracks() wires
// them to the view model.
AudioTrackRow::AudioTrackRow(const EditableAudioTrack& track, bool soloed, QWidget* parent) : QWidget(parent) {
    name_ = new QLabel(track.name, this);
    name_->setFont(WindowStyle::mediumFont(font()));
    origin_ = WindowStyle::makeBadge(track.origin.isExternalFile() ? QStringLiteral("Added") : QStringLiteral("Current Video"),
                                     WindowStyle::BadgeTone::neutral, this);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(name_, 0, Qt::AlignVCenter);
    header->addWidget(origin_, 0, Qt::AlignVCenter);
    if (soloed) {
        solo_ = WindowStyle::makeBadge(QStringLiteral("Solo"), WindowStyle::BadgeTone::orange, this);
        header->addWidget(solo_, 0, Qt::AlignVCenter);
    }
    header->addStretch();

    sourceName_ = new QLabel(track.sourceName, this);
    sourceName_->setFont(WindowStyle::subheadlineFont(font()));
    WindowStyle::useSecondaryStyle(sourceName_);
    detail_ = new QLabel(trackDetailLine(track), this);
    detail_->setFont(WindowStyle::monospacedFont(font()));
    WindowStyle::useSecondaryStyle(detail_);

    auto* leading = new QVBoxLayout;
    leading->setSpacing(6);
    leading->addLayout(header);
    leading->addWidget(sourceName_);
    leading->addWidget(detail_);

    soloButton_ = WindowStyle::makeBorderlessButton(soloed ? QStringLiteral("Unsolo") : QStringLiteral("Solo"), QString(),
                                                    QStringLiteral("Preview only this track"), this);
    removeButton_ = WindowStyle::makeBorderlessButton(QStringLiteral("Remove"), QStringLiteral("trash"),
                                                      QStringLiteral("Remove this track from preview and export"), this);
    // Changes a copy of the palette and sets it on this button alone, so the Solo button keeps the
    // normal text colour.
    QPalette destructive = removeButton_->palette();
    destructive.setColor(QPalette::ButtonText, QColor(220, 50, 47));
    removeButton_->setPalette(destructive);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addWidget(soloButton_);
    buttons->addWidget(removeButton_);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 4, 12, 4);
    layout->setSpacing(12);
    // The stretch gives the text column all the spare width, which keeps the buttons at the row's
    // far edge whatever the length of the names.
    layout->addLayout(leading, 1);
    layout->addLayout(buttons);
    layout->setAlignment(buttons, Qt::AlignVCenter);
}

AudioTracksWindow::AudioTracksWindow(ActiveTrimWindowState& activeWindow, QWidget* parent)
    : AuxiliaryWindow(activeWindow, QSize(560, 360), parent) {
    addTrackMenu_ = new QMenu(this);
    addTrackMenu_->setToolTipsVisible(true);
    // Built anew each time it opens: what can be put back changes with
    // every edit.
    connect(addTrackMenu_, &QMenu::aboutToShow, this, &AudioTracksWindow::fillAddTrackMenu);
    // Made without a parent, because the toolbar takes ownership in addWidget() below.
    addTrackButton_ = new QToolButton;
    addTrackButton_->setText(QStringLiteral("Add Track"));
    addTrackButton_->setIcon(systemIcon(QStringLiteral("plus")));
    addTrackButton_->setToolTip(QStringLiteral("Add an audio track from the current video or another file"));
    addTrackButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // A press opens the menu at once; the button has no action of its own to trigger.
    addTrackButton_->setPopupMode(QToolButton::InstantPopup);
    addTrackButton_->setMenu(addTrackMenu_);
    // The action is kept because a widget in a toolbar is shown and hidden through its action, not
    // through its own setVisible().
    addTrackAction_ = toolBar()->addWidget(addTrackButton_);

    noFile_ = new ContentUnavailableView(QStringLiteral("No File Loaded"), QStringLiteral("speaker.wave.2.bubble.left"),
                                         QStringLiteral("Open a video, image, or audio file in the main window to "
                                                        "inspect and edit its audio tracks."));
    noTracks_ = new ContentUnavailableView(QStringLiteral("No Active Audio Tracks"), QStringLiteral("speaker.slash"),
                                           QStringLiteral("Add a track from the current video or another file. "
                                                          "Export will include only the tracks shown here."));

    // The widgets of this page start without a parent and get one from the layout, scroll area or
    // stack they are put into.
    auto* listContent = new QWidget;
    auto* listLayout = new QVBoxLayout(listContent);
    listLayout->setContentsMargins(12, 12, 12, 12);
    listLayout->setSpacing(8);
    auto* section = new QFrame;
    section->setFrameShape(QFrame::StyledPanel);
    section->setBackgroundRole(QPalette::Base);
    section->setAutoFillBackground(true);
    rowsLayout_ = new QVBoxLayout(section);
    rowsLayout_->setContentsMargins(0, 6, 0, 6);
    rowsLayout_->setSpacing(6);
    footer_ = new QLabel(QStringLiteral("Solo affects preview only. Export always includes every track still listed "
                                        "here."));
    footer_->setWordWrap(true);
    footer_->setFont(WindowStyle::captionFont(footer_->font()));
    WindowStyle::useSecondaryStyle(footer_);
    listLayout->addWidget(section);
    listLayout->addWidget(footer_);
    // Takes up the spare height, so that a short list stays at the top instead of its frame being
    // spread over the page.
    listLayout->addStretch();
    auto* scroll = new QScrollArea;
    // Lets the content follow the width of the scroll area, which the wrapping footer and the
    // stretching rows rely on.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(listContent);
    listPage_ = scroll;

    pages_ = new QStackedWidget;
    pages_->addWidget(noFile_);
    pages_->addWidget(noTracks_);
    pages_->addWidget(listPage_);
    setContent(pages_);
    // Has to come last: showing a view model uses the toolbar action, the rows layout and the
    // pages made above.
    followActiveViewModel();
}

QWidget* AudioTracksWindow::currentPage() const { return pages_->currentWidget(); }

// A null view model is a normal case: nothing is watched then, and the button is hidden.
// showTracks() still has to run, to remove the rows of the previous view model and switch to the
// page without a file.
void AudioTracksWindow::showViewModel(TrimViewModel* vm) {
    addTrackAction_->setVisible(vm != nullptr);
    if (vm) {
        watch(vm->source.sourceURL, [this] { showTracks(); });
        watch(vm->audio.audioTracks, [this] { showTracks(); });
        watch(vm->audio.soloAudioTrackID, [this] { showTracks(); });
    }
    showTracks();
}

// The old rows are dropped before any of the early returns, so rows_ is empty whenever one of the
// two empty pages is shown.
void AudioTracksWindow::showTracks() {
    // A row's button may be what changed the list: its row goes later.
    for (AudioTrackRow* row : std::as_const(rows_)) {
        // Hidden widgets take no room in a layout, so the old rows do not stand above the new ones
        // until the event loop deletes them.
        row->hide();
        row->deleteLater();
    }
    rows_.clear();

    TrimViewModel* vm = viewModel();
    // Tested before the tracks, so that a missing file gets its own page even if the track list is
    // not empty.
    if (!vm || !vm->source.sourceURL()) return pages_->setCurrentWidget(noFile_);
    const auto& tracks = vm->audio.audioTracks();
    if (tracks.empty()) return pages_->setCurrentWidget(noTracks_);

    // The click handlers keep a guarded pointer and a copy of the track's id, never a reference to
    // the loop's track: a click comes later, when the list may have been replaced or the view
    // model destroyed.
    const QPointer<TrimViewModel> model(vm);
    for (const EditableAudioTrack& track : tracks) {
        const bool soloed = vm->audio.soloAudioTrackID() == track.id;
        auto* row = new AudioTrackRow(track, soloed);
        connect(row->soloButton(), &QToolButton::clicked, this, [model, id = track.id] {
            if (model) model->toggleAudioSolo(id);
        });
        connect(row->removeButton(), &QToolButton::clicked, this, [model, id = track.id] {
            if (model) model->removeAudioTrack(id);
        });
        rowsLayout_->addWidget(row);
        rows_ << row;
    }
    // Reached only with at least one row, after the layout has been filled.
    pages_->setCurrentWidget(listPage_);
}

void AudioTracksWindow::fillAddTrackMenu() {
    // Clearing deletes the actions made last time, and their connections with them, so entries do
    // not pile up from one opening to the next.
    addTrackMenu_->clear();
    const QPointer<TrimViewModel> model(viewModel());
    if (!model) return;
    const auto restorable = model->restorableSourceAudioTracks();
    // The heading appears only when there is something to put under it; the entry for adding from
    // a file is there either way.
    if (!restorable.empty()) {
        addTrackMenu_->addSection(QStringLiteral("From Current Video"));
        // Each entry captures its own copy of the track, since the list is gone by the time the
        // entry is chosen.
        for (const EditableAudioTrack& track : restorable)
            connect(addTrackMenu_->addAction(track.name), &QAction::triggered, this, [model, track] {
                if (model) model->restoreAudioTrack(track);
            });
    }
    // The view model is also the timer's context object: if it is destroyed before the timer
    // fires, the call is dropped, which is why the inner lambda can hold a plain pointer.
    connect(addTrackMenu_->addAction(QStringLiteral("From File…")), &QAction::triggered, this, [model] {
        // The open panel runs after the menu has closed.
        if (model) QTimer::singleShot(0, model.data(), [vm = model.data()] { (void)vm->addAudioTracksFromFile(); });
    });
}

}  // namespace tessaly
