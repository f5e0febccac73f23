/*
 * Builds the row of readouts once in the constructor and from then on only rewrites texts,
 * visibility and fades. Every watched property of the view model is connected to the same
 * refresh(), which reads the whole state again whichever property changed. StatusStripRules
 * decides what the badges, the tooltip, the copy menu and the status line say; the strip places
 * the results in its labels. The copy menu is built anew for each right click, so its titles show
 * the values of that moment.
 */
#include "editor/StatusStrip.h"

#include "core/TrimViewModel.h"
#include "editor/OpacityFade.h"
#include "editor/StatusStripRules.h"
#include "platform/media/TimeText.h"
#include "widgets/ControlWidgets.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>

namespace tessaly {

namespace {

// The label class is a template parameter so that the caller gets an ElidingLabel back as its own
// type and can set its line limit. An empty name leaves the object name unset, so the label cannot
// be found by it.
template <class Label = QLabel>
Label* makeLabel(const QFont& font, const QString& name = {}, const QString& text = {}) {
    auto* label = new Label;
    label->setText(text);
    label->setFont(font);
    if (!name.isEmpty()) label->setObjectName(name);
    return label;
}

// The lines a hint or the status line may take before it is cut short: as
// many as the longest of them needs in the narrowest window.
constexpr int kStatusTextLines = 3;

// A label and a value side by side, spacing 4.
QWidget* makeBadge(const QString& name, QLabel* title, QLabel* value) {
    // Created without a parent; the row it is added to later takes it over, and its own layout
    // takes over the title and the value. Showing or hiding the badge therefore acts on both
    // labels at once.
    auto* badge = new QWidget;
    badge->setObjectName(name);
    auto* row = new QHBoxLayout(badge);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    if (title) row->addWidget(title);
    row->addWidget(value);
    return badge;
}

}  // namespace

StatusStrip::StatusStrip(TrimViewModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    // Caption size for the whole row; counting texts in digits of equal width.
    QFont caption = font();
    // Never below 7 points: 9 becomes 7.5, while 8 would become 6.5 and stays at 7. A font sized
    // in pixels reports -1 and ends at 7 as well.
    caption.setPointSizeF(std::max(7.0, caption.pointSizeF() - 1.5));
    const QFont digits = monospacedDigitsFont(caption);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);

    auto* left = new QWidget;
    left->setObjectName(QStringLiteral("readouts"));
    QPalette secondary = left->palette();
    // The dimmer placeholder colour becomes the text colour of the container, and the labels
    // placed inside inherit it.
    secondary.setColor(QPalette::WindowText, secondary.color(QPalette::PlaceholderText));
    left->setPalette(secondary);
    auto* leftRow = new QHBoxLayout(left);
    leftRow->setContentsMargins(0, 0, 0, 0);
    leftRow->setSpacing(16);

    timecode_ = makeLabel(digits, QStringLiteral("timecode"));
    timecode_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(timecode_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // popup() returns at once, so the menu cannot be deleted here; it deletes itself when it
        // closes. Without that, each right click would leave another menu behind as a child of the
        // strip.
        QMenu* menu = makeTimecodeCopyMenu(this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(timecode_->mapToGlobal(at));
    });
    leftRow->addWidget(timecode_);
    durationTime_ = makeLabel(digits);
    durationBadge_ =
        makeBadge(QStringLiteral("durationBadge"), makeLabel(caption, {}, QStringLiteral("Duration")), durationTime_);
    leftRow->addWidget(durationBadge_);
    segmentsCount_ = makeLabel(digits);
    segmentsBadge_ =
        makeBadge(QStringLiteral("segmentsBadge"), makeLabel(caption, {}, QStringLiteral("Segments")), segmentsCount_);
    leftRow->addWidget(segmentsBadge_);
    referenceLabel_ = makeLabel<ElidingLabel>(caption);
    referenceTime_ = makeLabel(digits);
    referenceBadge_ = makeBadge(QStringLiteral("referenceBadge"), referenceLabel_, referenceTime_);
    leftRow->addWidget(referenceBadge_);
    gopHint_ = makeLabel<ElidingLabel>(caption, QStringLiteral("gopHint"));
    // Read whole, on more lines where the row is short of room.
    gopHint_->setMaximumLineCount(kStatusTextLines);
    gopHintFade_ = new OpacityFade(*gopHint_);
    leftRow->addWidget(gopHint_);
    row->addWidget(left);
    // Takes up the spare width, which keeps the readouts at the left and the update button and
    // status line at the right.
    row->addStretch(1);

    auto* updatePlace = new QWidget;
    updatePlace->setObjectName(QStringLiteral("updateButtonPlace"));
    updatePlace_ = new QHBoxLayout(updatePlace);
    updatePlace_->setContentsMargins(0, 0, 0, 0);
    row->addWidget(updatePlace);

    statusText_ = makeLabel<ElidingLabel>(caption);
    // A hint cut short loses little; the status line says what is going on.
    statusText_->setLeastWidth(160);
    statusText_->setMaximumLineCount(kStatusTextLines);
    statusFound_ = makeLabel(digits);
    statusLine_ = makeBadge(QStringLiteral("statusLine"), statusText_, statusFound_);
    // No gap here, unlike the other badges, because the count brings its own leading space, as in
    // " 12 found".
    statusLine_->layout()->setSpacing(0);
    QPalette green = statusLine_->palette();
    green.setColor(QPalette::WindowText, QColor(0x34, 0xc7, 0x59));
    // Set on the container so that the text and the count both turn green by inheritance.
    statusLine_->setPalette(green);
    statusLineFade_ = new OpacityFade(*statusLine_);
    row->addWidget(statusLine_);

    const std::initializer_list<ObservableBase*> watched = {&model.playback.currentTime,
                                                            &model.source.fileDetails,
                                                            &model.editing.selection,
                                                            &model.source.duration,
                                                            &model.scan.scanReferenceTime,
                                                            &model.scan.lastScanKind,
                                                            &model.source.transientGopHint,
                                                            &model.presentation.statusMessage,
                                                            &model.scan.activeScanKind,
                                                            &model.scan.recognitionPhaseProgress,
                                                            &model.scan.scanCandidateCount,
                                                            &model.faces.isFindingAllPersons,
                                                            &model.exporting.contactSheetProgress,
                                                            &model.playlist.isBatchExportingContactSheet,
                                                            &model.playlist.batchContactSheetProgress,
                                                            &model.playlist.batchContactSheetUniqueFaces,
                                                            &model.playlist.batchContactSheetCurrentFileName};
    // The list has to name every property that refresh() reads, also indirectly through
    // StatusStripRules; a property left out would leave an old text standing until another one
    // changes. The file details, for instance, matter for the frame rate behind the timecode's
    // tooltip.
    for (ObservableBase* property : watched) connect(property, &ObservableBase::changed, this, &StatusStrip::refresh);
    // Nothing has signalled a change yet, so the first texts and visibilities are set by hand.
    refresh();
}

QMenu* StatusStrip::makeTimecodeCopyMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    for (const auto& item : StatusStripRules::timecodeCopyItems(model_)) {
        // The item is captured by value because the list it comes from is gone when the menu is
        // used. The text is worked out on the click, which lets the elapsed time be newer than the
        // menu title.
        connect(menu->addAction(item.title), &QAction::triggered, this, [this, item] {
            QClipboard* clipboard = QGuiApplication::clipboard();
            clipboard->clear();
            clipboard->setText(StatusStripRules::copiedText(item, model_));
        });
    }
    return menu;
}

// Safe to call at any time and in any number, since it derives everything from the model and
// remembers nothing between calls.
void StatusStrip::refresh() {
    timecode_->setText(TimeText::timecode(model_.playback.currentTime()));
    timecode_->setToolTip(StatusStripRules::timecodeHelpText(model_));
    durationTime_->setText(TimeText::timecode(model_.selectedDuration()));

    const auto segments = model_.editing.selection().segments.size();
    segmentsBadge_->setVisible(segments > 0);
    segmentsCount_->setText(QString::number(segments));

    const auto reference = StatusStripRules::referenceBadgeLabel(model_);
    referenceBadge_->setVisible(reference.has_value());
    // A label exists only while the model holds a reference time, as referenceBadgeLabel() checks,
    // so the time can be dereferenced here without another test.
    if (reference) {
        referenceLabel_->setText(*reference);
        referenceTime_->setText(TimeText::timecode(*model_.scan.scanReferenceTime()));
    }

    // A hint or line that fades out keeps its last text until it is gone.
    const auto& hint = model_.source.transientGopHint();
    if (hint) gopHint_->setText(*hint);
    gopHintFade_->setShown(hint.has_value());

    const auto line = StatusStripRules::statusLine(model_);
    if (line) {
        statusText_->setText(line->text);
        statusFound_->setText(line->found.value_or(QString()));
        // Without a count the label is hidden as well as emptied, so the plain text stands alone.
        statusFound_->setVisible(line->found.has_value());
    }
    statusLineFade_->setShown(line.has_value());
}

}  // namespace tessaly
