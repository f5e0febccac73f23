/*
 * Stacks the player area, divider, timeline and bottom area in one column and keeps them in step
 * with the view model. The constructor builds the empty slots first and then fills them through
 * the same setters that callers can use later to swap a part. From then on a change of the player
 * property runs showPlayerState(), which switches the visible page, hides or shows the timeline
 * and enables or disables the bottom area. minimumSizeHint() measures the parts without looking at
 * that state.
 */
#include "editor/TrimView.h"

#include "core/TrimViewModel.h"
#include "editor/ControlBar.h"
#include "editor/EmptyStatePlaceholder.h"
#include "editor/PlayerPreviewBinding.h"
#include "editor/PlayerPreviewView.h"
#include "editor/StatusStrip.h"
#include "editor/TimelineBar.h"
#include "editor/TimelineBarBinding.h"

#include <QFrame>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tessaly {

namespace {

// An empty holder for one widget that a later piece puts in.
QWidget* makeSlot(QWidget* parent) {
    auto* slot = new QWidget(parent);
    auto* layout = new QVBoxLayout(slot);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return slot;
}

// Replaces what the slot holds: the old widget is deleted together with its layout item, and the
// layout makes the new one a child of the slot. Null leaves the slot empty. The content must not
// be the widget already in the slot, because that one is deleted before the new one is added.
void fillSlot(QWidget* slot, QWidget* content) {
    QLayout* layout = slot->layout();
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (content) layout->addWidget(content);
}

}  // namespace

TrimView::TrimView(TrimViewModel& viewModel, QWidget* parent) : QWidget(parent), viewModel_(viewModel) {
    preview_ = new PlayerPreviewView(this);
    preview_->setMinimumSize(kMinimumPlayerSize);
    bindPlayerPreview(*preview_, viewModel_);
    placeholder_ = new EmptyStatePlaceholder(viewModel_, this);
    playerArea_ = new QStackedWidget(this);
    playerArea_->addWidget(placeholder_);
    playerArea_->addWidget(preview_);
    playerArea_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    divider_ = new QFrame(this);
    divider_->setFrameShape(QFrame::HLine);
    divider_->setFrameShadow(QFrame::Sunken);

    timelineSlot_ = makeSlot(this);
    auto* timeline = new TimelineBar;
    bindTimelineBar(*timeline, viewModel_);
    setTimeline(timeline);

    bottomArea_ = new QWidget(this);
    statusStripSlot_ = makeSlot(bottomArea_);
    controlBarSlot_ = makeSlot(bottomArea_);
    // This layout keeps the style's own contents margins, which is why minimumSizeHint() reads
    // them back instead of assuming zero.
    auto* bottom = new QVBoxLayout(bottomArea_);
    bottom->setSpacing(8);
    bottom->addWidget(statusStripSlot_);
    bottom->addWidget(controlBarSlot_);
    setStatusStrip(new StatusStrip(viewModel_));
    setControlBar(new ControlBar(viewModel_));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The only row with a stretch factor, so extra window height goes to the player.
    layout->addWidget(playerArea_, 1);
    layout->addWidget(divider_);
    layout->addWidget(timelineSlot_);
    layout->addWidget(bottomArea_);

    // The signal reports only later changes, so the direct call below sets the starting state. It
    // touches the slots and the bottom area, and so has to come after they exist.
    connect(&viewModel_.playback.player, &ObservableBase::changed, this, &TrimView::showPlayerState);
    showPlayerState();
}

QSize TrimView::minimumSizeHint() const {
    QWidget* bar = controlBarSlot_->layout()->count() ? controlBarSlot_->layout()->itemAt(0)->widget() : nullptr;
    const auto* controlBar = qobject_cast<const ControlBar*>(bar);
    // A ControlBar counts with its two-row height even while it is laid out in one, another widget
    // with its size hint, and an empty slot with 0.
    const int barHeight = controlBar ? controlBar->twoRowHeight() : bar ? bar->sizeHint().height() : 0;
    const QMargins margins = bottomArea_->layout()->contentsMargins();
    const int bottom = margins.top() + statusStripSlot_->sizeHint().height() + bottomArea_->layout()->spacing() +
                       barHeight + margins.bottom();
    // The timeline counts while hidden too: loading a file must not make
    // the window taller.
    const int height =
        kMinimumPlayerSize.height() + divider_->sizeHint().height() + timelineSlot_->sizeHint().height() + bottom;
    // If the divider needs 3, the timeline 60 and the bottom area 120, the height is 360 + 3 + 60
    // + 120 = 543; a sum of 480 would be raised to 500.
    return {kMinimumSize.width(), std::max(kMinimumSize.height(), height)};
}

void TrimView::setTimeline(QWidget* timeline) { fillSlot(timelineSlot_, timeline); }

void TrimView::setStatusStrip(QWidget* statusStrip) { fillSlot(statusStripSlot_, statusStrip); }

void TrimView::setControlBar(QWidget* controlBar) { fillSlot(controlBarSlot_, controlBar); }

void TrimView::showPlayerState() {
    const bool hasPlayer = viewModel_.playback.player() != nullptr;
    playerArea_->setCurrentWidget(hasPlayer ? static_cast<QWidget*>(preview_) : placeholder_);
    // Hiding the slot rather than the timeline inside it lets the slot's layout go on reporting
    // the timeline's size to minimumSizeHint().
    timelineSlot_->setVisible(hasPlayer);
    bottomArea_->setEnabled(hasPlayer);
}

QString TrimView::trimmedLabel(const QString& label) {
    // Strips only spaces and tabs, unlike QString::trimmed(), so line breaks and other white space
    // stay.
    const auto trimmed = [](QString text) {
        qsizetype start = 0;
        qsizetype end = text.size();
        while (start < end && (text[start] == u' ' || text[start] == u'\t')) ++start;
        while (end > start && (text[end - 1] == u' ' || text[end - 1] == u'\t')) --end;
        return text.mid(start, end - start);
    };
    // " Scan ...… " becomes "Scan ...…", then "Scan ..." and finally "Scan", as blanks are trimmed
    // again after each cut. The first loop is not run again, so "Scan…..." ends as "Scan…". A
    // label made only of ellipses ends up empty.
    QString text = trimmed(label);
    while (text.endsWith(u'\u2026')) text = trimmed(text.chopped(1));
    while (text.endsWith(QStringLiteral("..."))) text = trimmed(text.chopped(3));
    return text;
}

}  // namespace tessaly
