/*
 * Builds the editor's controls, keeps them in step with the view model and switches them between a
 * one-row and a two-row layout. The constructor creates the widgets once through build(), then
 * connects the watched model properties and the stored export preference to refresh(). Clicks go
 * the other way: they call the model or ScanEntryPoints and leave the new look to the next
 * refresh. refresh() ends in chooseArrangement(), since a changed label or a hidden group alters
 * the natural width; resizeEvent() leads there too. arrange() then moves the same widgets between
 * the rows, so no control is created a second time.
 */
#include "editor/ControlBar.h"

#include "core/TrimViewModel.h"
#include "editor/ControlBarRules.h"
#include "editor/OpacityFade.h"
#include "editor/ScanEntryPoints.h"
#include "platform/system/PreferenceKeys.h"
#include "platform/system/Preferences.h"
#include "platform/system/SystemIcons.h"
#include "widgets/ControlWidgets.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <type_traits>

namespace tessaly {

namespace {

// Tighter than a desktop's usual 12 between controls: with it the second row
// of the two-row arrangement would not fit into the window's minimum width.
constexpr int rowSpacing = 6;
// Gap between the two rows. twoRowHeight() counts it as well, so the reported height matches the
// layout.
constexpr int rowsSpacing = 8;

using namespace ControlBarRules;

// Push buttons are made as wide as their content needs.
template <class Button>
Button* makeButton(const QString& name, const QString& help, QWidget* parent = nullptr) {
    using Made = std::conditional_t<std::is_same_v<Button, QPushButton>, CompactButton, Button>;
    // A request for a QPushButton creates a CompactButton and returns it through the base pointer;
    // other types are created as asked. Without a parent the button has no owner until makeGroup()
    // puts it into a layout.
    auto* button = new Made(parent);
    button->setObjectName(name);
    button->setToolTip(help);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// Adding a widget to the group's layout makes the group its parent, so the parentless buttons
// passed in are owned from here on. The group itself gets its parent when it is placed in a row or
// in another group.
QWidget* makeGroup(std::initializer_list<QWidget*> widgets, int spacing = rowSpacing) {
    auto* group = new QWidget;
    auto* row = new QHBoxLayout(group);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    for (QWidget* widget : widgets) row->addWidget(widget, 0, Qt::AlignVCenter);
    return group;
}

QWidget* makeSeparator() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setFixedHeight(20);
    return line;
}

// An empty title gives an icon-only button, as for the screenshot menu; otherwise the text stands
// beside the icon. A click anywhere on the button opens the menu, which starts empty, belongs to
// the button and is filled by the caller through menu().
QToolButton* makeMenuButton(const QString& name, const QString& symbol, const QString& title, const QString& help) {
    auto* button = makeButton<QToolButton>(name, help);
    setSymbol(*button, symbol);
    button->setText(title);
    button->setToolButtonStyle(title.isEmpty() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
    button->setPopupMode(QToolButton::InstantPopup);
    button->setMenu(new QMenu(button));
    return button;
}

// Items whose operation is not built yet show disabled.
void fillScanMenu(QMenu& menu, const std::vector<MenuEntry>& entries, TrimViewModel& model) {
    // A QMenu does not show its actions' tooltips by default, so the help texts would stay unseen.
    // Submenus get the same setting through the recursive call.
    menu.setToolTipsVisible(true);
    for (const MenuEntry& entry : entries) {
        if (entry.isDivider()) {
            menu.addSeparator();
        } else if (!entry.children.empty()) {
            // An entry with children becomes a submenu that is filled by the same function. Its
            // own operation is not looked at, so a parent entry needs none.
            QMenu* submenu = menu.addMenu(systemIcon(entry.symbol), entry.title);
            submenu->menuAction()->setProperty("symbol", entry.symbol);
            fillScanMenu(*submenu, entry.children, model);
        } else {
            QAction* action = menu.addAction(systemIcon(entry.symbol), entry.title);
            action->setProperty("symbol", entry.symbol);
            action->setToolTip(entry.help);
            // An entry that is neither a divider nor a parent must carry an operation, because it
            // is dereferenced here without a check. Availability is asked once, while the menu is
            // being filled.
            action->setEnabled(ScanEntryPoints::isAvailable(*entry.entry));
            // The model is the connection's context, so Qt drops the connection when the model is
            // destroyed and the captured reference is not used after that. The operation is
            // captured by value, so the action does not depend on the entry list outliving this
            // call.
            QObject::connect(action, &QAction::triggered, &model,
                             [&model, scan = *entry.entry] { ScanEntryPoints::run(scan, model); });
        }
    }
}

// takeAt() hands over the layout item, and deleting it frees the item or stretch but not the
// widget it refers to. The widgets stay children of the bar, so arrange() can place them again.
void clearRow(QHBoxLayout* row) {
    while (QLayoutItem* item = row->takeAt(0)) delete item;
}

}  // namespace

ControlBar::ControlBar(TrimViewModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    // Has to come first: the refresh() calls set up below use the widgets created here without
    // null checks.
    build();
    // A property that refresh() depends on belongs in this list. If it were missing, its controls
    // would keep their old look until some other property changed.
    const std::initializer_list<ObservableBase*> watched = {&model.playback.player,
                                                            &model.playback.isPlaying,
                                                            &model.playback.isLooping,
                                                            &model.editing.selection,
                                                            &model.source.duration,
                                                            &model.source.selectedDisplayAspect,
                                                            &model.playback.playbackRate,
                                                            &model.playback.playbackVolumeLevel,
                                                            &model.playback.lastAudiblePlaybackVolumeLevel,
                                                            &model.scan.isDetectingShot,
                                                            &model.scan.isDetectingAllShots,
                                                            &model.scan.activeScanKind,
                                                            &model.faces.isPreparingFaceReference,
                                                            &model.objects.isPreparingObjectReference,
                                                            &model.speech.isTranscribing,
                                                            &model.speech.isDownloadingSpeechModel,
                                                            &model.faces.isFindingAllPersons,
                                                            &model.scan.recognitionPhaseProgress,
                                                            &model.scan.scanTotalCandidateCount,
                                                            &model.scan.scanProgress,
                                                            &model.exporting.isExporting,
                                                            &model.source.asset,
                                                            &model.source.sourceURL};
    // Each change redoes the whole bar instead of a single control, so refresh() must be
    // repeatable and must not write to a watched property itself.
    for (ObservableBase* property : watched) connect(property, &ObservableBase::changed, this, &ControlBar::refresh);
    // Every window follows the one stored export preference at once.
    connect(&Preferences::shared(), &Preferences::changed, this, [this](const QString& key) {
        if (key == PreferenceKeys::Export::preferredMode) refresh();
    });
    // Connecting a signal emits nothing, so the initial state has to be fetched once by hand.
    refresh();
}

// Creates the groups and separators before any layout work, because arrange() places all of them
// and expects none to be null.
void ControlBar::build() {
    playbackGroup_ = buildPlaybackGroup();
    scanGroup_ = buildScanGroup();
    editGroup_ = buildEditGroup();
    aspectGroup_ = buildAspectGroup();
    speedAndVolume_ = buildSpeedAndVolume();
    exportSlot_ = buildExportSlot();
    separatorAfterPlayback_ = makeSeparator();
    separatorAfterScan_ = makeSeparator();
    separatorBeforeAspect_ = makeSeparator();
    separatorBeforeSpeed_ = makeSeparator();

    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(rowsSpacing);
    // The bar picks its arrangement from its width, so its layout must not
    // hold it at the width of the one-row arrangement.
    rows->setSizeConstraint(QLayout::SetNoConstraint);
    topRow_ = new QHBoxLayout;
    bottomRow_ = new QHBoxLayout;
    for (QHBoxLayout* row : {topRow_, bottomRow_}) {
        row->setSpacing(rowSpacing);
        // The rows join the bar's layout while still empty. Widgets that arrange() adds later
        // therefore become children of the bar at once.
        rows->addLayout(row);
    }
    // Starts in the one-row form, matching the initial value of wide_. The constructor's first
    // refresh() ends in chooseArrangement(), which corrects this from the actual width.
    arrange(true);
}

QWidget* ControlBar::buildPlaybackGroup() {
    // Symbol and tooltip depend on whether playback is running, so they are left empty here and
    // set in refresh().
    playPause_ = makeButton<QPushButton>(QStringLiteral("playPause"), {});
    // The model is the context object although the lambda also uses the bar. The sender is a
    // descendant of the bar, so the connection ends with whichever of the two goes first. The
    // other click connections to the model follow the same pattern.
    connect(playPause_, &QPushButton::clicked, &model_, [this] { model_.togglePlayPause(); });
    loop_ = makeButton<QPushButton>(QStringLiteral("loop"), QStringLiteral("Loop playback (L)"));
    setSymbol(*loop_, QStringLiteral("repeat"));
    connect(loop_, &QPushButton::clicked, &model_, [this] { model_.toggleLoop(); });
    return makeGroup({playPause_, loop_});
}

QWidget* ControlBar::buildScanGroup() {
    detectShot_ = new LabelButton;
    detectShot_->setObjectName(QStringLiteral("detectShot"));
    // The action is asked from the rule at the moment of the click, so it fits the model's current
    // state and not the state at the time the bar was built.
    connect(detectShot_, &QPushButton::clicked, &model_,
            [this] { ScanEntryPoints::run(detectShotButton(model_).action, model_); });
    detectAll_ = new LabelButton;
    detectAll_->setObjectName(QStringLiteral("detectAll"));
    connect(detectAll_, &QPushButton::clicked, &model_,
            [this] { ScanEntryPoints::run(detectAllButton(model_).action, model_); });

    findMenu_ = makeMenuButton(QStringLiteral("findMenu"), QStringLiteral("sparkles"), QStringLiteral("Find"), {});
    fillScanMenu(*findMenu_->menu(), ControlBarRules::findMenu(), model_);
    findCancel_ = new LabelButton;
    findCancel_->setObjectName(QStringLiteral("findCancel"));
    // Both cancel buttons run the same cancelScan; which of them can be seen follows from the slot
    // looks in refreshScanGroup().
    connect(findCancel_, &QPushButton::clicked, &model_,
            [this] { ScanEntryPoints::run(ScanEntry::cancelScan, model_); });

    removeMenu_ =
        makeMenuButton(QStringLiteral("removeMenu"), QStringLiteral("minus.circle"), QStringLiteral("Remove"), {});
    fillScanMenu(*removeMenu_->menu(), ControlBarRules::removeMenu(), model_);
    removeCancel_ = new LabelButton;
    removeCancel_->setObjectName(QStringLiteral("removeCancel"));
    connect(removeCancel_, &QPushButton::clicked, &model_,
            [this] { ScanEntryPoints::run(ScanEntry::cancelScan, model_); });

    // A local is enough, since refresh() does not touch this menu and the group takes ownership of
    // it.
    auto* screenshot = makeMenuButton(QStringLiteral("screenshotMenu"), QStringLiteral("camera"), {},
                                      QStringLiteral("Save the current frame or copy it to the clipboard"));
    QAction* save = screenshot->menu()->addAction(QStringLiteral("Save As…"));
    connect(save, &QAction::triggered, &model_, [this] { model_.saveCurrentFrameScreenshot(); });
    QAction* copy = screenshot->menu()->addAction(QStringLiteral("Copy to Clipboard"));
    connect(copy, &QAction::triggered, &model_, [this] { model_.copyCurrentFrameScreenshot(); });

    // These buttons are not made by makeButton(), so the rule that controls take no focus is
    // applied here. A further LabelButton has to join this list.
    for (LabelButton* button : {detectShot_, detectAll_, findCancel_, removeCancel_})
        button->setFocusPolicy(Qt::NoFocus);
    // Each slot shows one of its two forms; both stand in the row and the
    // idle or busy one is hidden.
    return makeGroup({detectShot_, detectAll_, findMenu_, findCancel_, removeMenu_, removeCancel_, screenshot});
}

QWidget* ControlBar::buildEditGroup() {
    // In and Out stay locals because their look does not change, while invert_ and clear_ are
    // members so that refresh() can enable and disable them.
    auto* in =
        makeButton<QPushButton>(QStringLiteral("in"), QStringLiteral("Set the trim in point at the playhead (I)"));
    in->setText(QStringLiteral("In"));
    connect(in, &QPushButton::clicked, &model_, [this] { model_.setInPoint(); });
    auto* out =
        makeButton<QPushButton>(QStringLiteral("out"), QStringLiteral("Set the trim out point at the playhead (O)"));
    out->setText(QStringLiteral("Out"));
    connect(out, &QPushButton::clicked, &model_, [this] { model_.setOutPoint(); });
    invert_ = makeButton<QPushButton>(QStringLiteral("invert"), QStringLiteral("Invert selection"));
    invert_->setText(QStringLiteral("Invert"));
    connect(invert_, &QPushButton::clicked, &model_, [this] { model_.invertSelection(); });
    clear_ = makeButton<QPushButton>(QStringLiteral("clear"), QStringLiteral("Clear all segments"));
    setSymbol(*clear_, QStringLiteral("trash"));
    connect(clear_, &QPushButton::clicked, &model_, [this] { model_.clearSegments(); });
    return makeGroup({in, out, invert_, clear_});
}

QWidget* ControlBar::buildAspectGroup() {
    // The click just passes the button's ratio to the model. Which button is prominent is decided
    // in refresh() from selectedDisplayAspect.
    auto make = [this](TrimViewModel::DisplayAspect aspect, const QString& name, const QString& symbol,
                       const QString& title) {
        auto* button = makeButton<QPushButton>(name, aspectHelp(title));
        setSymbol(*button, symbol);
        button->setText(title);
        connect(button, &QPushButton::clicked, &model_, [this, aspect] { model_.toggleDisplayAspect(aspect); });
        return button;
    };
    aspect16x9_ = make(TrimViewModel::DisplayAspect::ratio16x9, QStringLiteral("aspect16x9"),
                       QStringLiteral("rectangle.ratio.16.to.9"), QStringLiteral("16:9"));
    aspect4x3_ = make(TrimViewModel::DisplayAspect::ratio4x3, QStringLiteral("aspect4x3"),
                      QStringLiteral("rectangle.ratio.4.to.3"), QStringLiteral("4:3"));
    return makeGroup({aspect16x9_, aspect4x3_});
}

QWidget* ControlBar::buildSpeedAndVolume() {
    speedMenu_ = makeButton<QToolButton>(QStringLiteral("speedMenu"), QStringLiteral("Playback speed"));
    speedMenu_->setPopupMode(QToolButton::InstantPopup);
    speedMenu_->setAutoRaise(true);
    // With digits of equal width, labels that have the same number of digits take the same room,
    // so a new rate moves the neighbouring controls less.
    speedMenu_->setFont(monospacedDigitsFont(font()));
    auto* rates = new QMenu(speedMenu_);
    rates->setToolTipsVisible(true);
    for (const auto rate : TrimViewModel::allPlaybackRates) {
        const QString label = rateLabel(rate);
        QAction* item = rates->addAction(label);
        item->setToolTip(QStringLiteral("Play at ") + label + QStringLiteral(" speed"));
        connect(item, &QAction::triggered, &model_, [this, rate] { model_.selectPlaybackRate(rate); });
    }
    speedMenu_->setMenu(rates);

    mute_ = makeButton<QToolButton>(QStringLiteral("mute"), {});
    mute_->setAutoRaise(true);
    // The fixed size keeps the slider in place when the symbol changes with the volume.
    mute_->setFixedSize(24, 24);
    mute_->setIconSize(QSize(16, 16));
    // Both levels are read at the moment of the click, and muteToggleTarget() picks the new one
    // from them. Symbol and slider follow through refresh().
    connect(mute_, &QToolButton::clicked, &model_, [this] {
        model_.setPlaybackVolumeLevel(
            muteToggleTarget(model_.playback.playbackVolumeLevel(), model_.playback.lastAudiblePlaybackVolumeLevel()));
    });
    // Five positions, 0 to 1 in steps of 0.25.
    volume_ = new QSlider(Qt::Horizontal);
    volume_->setObjectName(QStringLiteral("volume"));
    volume_->setFocusPolicy(Qt::NoFocus);
    volume_->setRange(0, 4);
    // A click beside the handle moves one position. QSlider's default page step of 10 would jump
    // across the whole range.
    volume_->setPageStep(1);
    volume_->setFixedWidth(72);
    // QSlider counts in whole numbers, so position 3 passes 3 * 0.25 = 0.75 to volumeLevel(). The
    // signal also fires when code sets the value, which is why refresh() blocks it.
    connect(volume_, &QSlider::valueChanged, &model_,
            [this](int step) { model_.setPlaybackVolumeLevel(volumeLevel(step * 0.25)); });
    QWidget* volumeControl = makeGroup({mute_, volume_}, 6);
    volumeControl->setObjectName(QStringLiteral("volumeControl"));
    // The slider has no tooltip of its own, so Qt passes the request up to this wrapper. The mute
    // button shows its own text instead.
    volumeControl->setToolTip(QStringLiteral("Playback volume"));
    return makeGroup({speedMenu_, volumeControl});
}

QWidget* ControlBar::buildExportSlot() {
    exportBusy_ = makeBusyIndicator();
    exportBusy_->setObjectName(QStringLiteral("exportBusy"));

    exportSplit_ = makeButton<QToolButton>(QStringLiteral("exportSplit"), {});
    setSymbol(*exportSplit_, QStringLiteral("square.and.arrow.up"));
    exportSplit_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // The main part of the button exports at once and the arrow opens the mode menu. InstantPopup,
    // used by the other menu buttons, would leave no primary action.
    exportSplit_->setPopupMode(QToolButton::MenuButtonPopup);
    auto* modes = new QMenu(exportSplit_);
    connect(modes->addAction(QStringLiteral("Export Merged")), &QAction::triggered, this,
            [this] { chooseExport(false); });
    connect(modes->addAction(QStringLiteral("Export as Separate Files")), &QAction::triggered, this,
            [this] { chooseExport(true); });
    exportSplit_->setMenu(modes);
    // The preference is read at the moment of the click, so a choice made in another window counts
    // here too.
    connect(exportSplit_, &QToolButton::clicked, &model_, [this] {
        model_.exportVideo(
            prefersSeparateFiles(Preferences::shared().stringValue(PreferenceKeys::Export::preferredMode)));
    });

    exportPlain_ = makeButton<QPushButton>(QStringLiteral("exportPlain"), QStringLiteral("Export"));
    setSymbol(*exportPlain_, QStringLiteral("square.and.arrow.up"));
    exportPlain_->setText(QStringLiteral("Export"));
    // Makes the same call as "Export Merged" but leaves the stored preference alone, so a mode
    // chosen earlier is back when the split button returns.
    connect(exportPlain_, &QPushButton::clicked, &model_, [this] { model_.exportVideo(false); });

    // The three forms replace one another in the same place, so no spacing is needed between them.
    QWidget* slot = makeGroup({exportBusy_, exportSplit_, exportPlain_}, 0);
    slot->setObjectName(QStringLiteral("exportSlot"));
    exportSlotFade_ = new OpacityFade(*slot);
    return slot;
}

void ControlBar::chooseExport(bool separateFiles) {
    // The choice becomes the button's title and primary action from now on,
    // in every window.
    Preferences::shared().setValue(PreferenceKeys::Export::preferredMode,
                                   separateFiles ? QStringLiteral("separate") : QStringLiteral("merged"));
    model_.exportVideo(separateFiles);
}

// Sets the state-dependent controls from the model without tracking what changed, so it can run at
// any time once build() is done.
void ControlBar::refresh() {
    const bool playing = model_.playback.isPlaying();
    setSymbol(*playPause_, playPauseSymbol(playing));
    playPause_->setToolTip(playPauseHelp(playing));
    setProminent(*loop_, model_.playback.isLooping());
    invert_->setEnabled(model_.hasValidDuration());
    clear_->setEnabled(canClear(model_.editing.selection()));

    const bool hasPlayer = model_.playback.player() != nullptr;
    // The group and the separator before it disappear together. Otherwise two separators would
    // stand side by side between the edit group and the speed menu.
    aspectGroup_->setVisible(hasPlayer);
    separatorBeforeAspect_->setVisible(hasPlayer);
    const auto& aspect = model_.source.selectedDisplayAspect();
    setProminent(*aspect16x9_, aspect == TrimViewModel::DisplayAspect::ratio16x9);
    setProminent(*aspect4x3_, aspect == TrimViewModel::DisplayAspect::ratio4x3);

    speedMenu_->setText(rateLabel(model_.playback.playbackRate()));
    const auto level = model_.playback.playbackVolumeLevel();
    setSymbol(*mute_, muteSymbol(level));
    mute_->setToolTip(muteHelp(level));
    {
        // Without the blocker, a changed value would emit valueChanged and the slider would write
        // its level back into the model from inside refresh(). The inner scope limits the block to
        // this one call. A sliderValue() of 0.75 becomes position 3.
        const QSignalBlocker quiet(volume_);
        volume_->setValue(static_cast<int>(sliderValue(level) * 4));
    }

    refreshScanGroup();
    refreshExportSlot();
    // Comes last, because the steps above change labels and visibility and wideRowWidth() has to
    // measure the result.
    chooseArrangement();
}

void ControlBar::refreshScanGroup() {
    for (const auto& [button, look] :
         {std::pair{detectShot_, detectShotButton(model_)}, std::pair{detectAll_, detectAllButton(model_)}}) {
        button->setLook(look.symbol, look.title, look.busy);
        button->setToolTip(look.help);
        button->setEnabled(look.enabled);
    }
    // Shows the menu button when idle and the cancel button when busy. Help and enabled state go
    // to the shown one alone; the hidden one receives them when it appears.
    const auto showSlot = [](const SlotLook& look, QToolButton* menu, LabelButton* cancel) {
        menu->setVisible(!look.busy);
        cancel->setVisible(look.busy);
        // The two pointer types have no common type by themselves; casting one to QWidget* lets
        // the other convert to it.
        QWidget* shown = look.busy ? static_cast<QWidget*>(cancel) : menu;
        shown->setToolTip(look.help);
        shown->setEnabled(look.enabled);
        // The menu button needs no such update, as it keeps the title and symbol given in
        // buildScanGroup().
        if (look.busy) cancel->setLook({}, look.busyText, true, look.percent);
    };
    showSlot(findSlot(model_), findMenu_, findCancel_);
    showSlot(removeSlot(model_), removeMenu_, removeCancel_);
}

void ControlBar::refreshExportSlot() {
    const bool exporting = model_.exporting.isExporting();
    const ExportLook look = exportSlot(exporting, model_.canExportSeparateFiles(),
                                       Preferences::shared().stringValue(PreferenceKeys::Export::preferredMode));
    // A second export range or a new preference swaps the content with a
    // fade; an export's start and end swap it at once. The title is set at
    // once either way: only its strength follows the fade.
    if (exporting == exportSlotBusy_ && look.title != exportSlotTitle_) exportSlotFade_->fadeInContent();
    // Stored after the comparison, which needs the values of the previous call. The remembered
    // title starts out empty, so a first title with text counts as a change.
    exportSlotBusy_ = exporting;
    exportSlotTitle_ = look.title;
    exportBusy_->setVisible(look.form == ExportForm::busy);
    exportSplit_->setVisible(look.form == ExportForm::splitButton);
    exportPlain_->setVisible(look.form == ExportForm::plainButton);
    // The plain button keeps its fixed text, so the look's title and help are applied to the split
    // button alone.
    if (look.form == ExportForm::splitButton) {
        exportSplit_->setText(look.title);
        exportSplit_->setToolTip(look.help);
    }
    exportSlot_->setEnabled(!model_.exporting.isExporting());
}

// Reads the layouts themselves, so the answer is what arrange() really placed. Row 0 is the top
// row and any other number the bottom one. Whatever is not one of the six groups is reported as
// "|". In the one-row form row 0 is empty, and with a player row 1 gives playback, |, scan, |,
// edit, |, aspect, |, speedAndVolume, export.
QStringList ControlBar::rowContents(int row) const {
    QStringList names;
    QHBoxLayout* layout = row == 0 ? topRow_ : bottomRow_;
    for (int i = 0; i < layout->count(); ++i) {
        QWidget* widget = layout->itemAt(i)->widget();
        // Stretches have no widget. isHidden() tells whether the widget itself was hidden, whereas
        // isVisible() would also be false as long as the window is not on screen.
        if (!widget || widget->isHidden()) continue;
        if (widget == playbackGroup_)
            names << QStringLiteral("playback");
        else if (widget == scanGroup_)
            names << QStringLiteral("scan");
        else if (widget == editGroup_)
            names << QStringLiteral("edit");
        else if (widget == aspectGroup_)
            names << QStringLiteral("aspect");
        else if (widget == speedAndVolume_)
            names << QStringLiteral("speedAndVolume");
        else if (widget == exportSlot_)
            names << QStringLiteral("export");
        else
            names << QStringLiteral("|");
    }
    return names;
}

// Measures the one-row form whichever form is in use. If the separator after the scan group were
// skipped while hidden, the two forms would give different widths, and near the limit the bar
// could flip back and forth.
int ControlBar::wideRowWidth() const {
    int width = 0;
    int shown = 0;
    for (QWidget* widget :
         {playbackGroup_, separatorAfterPlayback_, scanGroup_, separatorAfterScan_, editGroup_, separatorBeforeAspect_,
          aspectGroup_, separatorBeforeSpeed_, speedAndVolume_, exportSlot_}) {
        // The separator after the scan group stands only in this row.
        if (widget->isHidden() && widget != separatorAfterScan_) continue;
        width += widget->sizeHint().width();
        ++shown;
    }
    // One gap fewer than there are widgets: all ten have 9 * 6 = 54 pixels between them, and the
    // eight left without a player have 7 * 6 = 42.
    return width + rowSpacing * (shown - 1);
}

// Hidden groups count too, so the height does not depend on whether the aspect group is shown.
int ControlBar::rowHeight() const {
    int height = 0;
    for (QWidget* widget : {playbackGroup_, scanGroup_, editGroup_, aspectGroup_, speedAndVolume_, exportSlot_})
        height = std::max(height, widget->sizeHint().height());
    return height;
}

// Independent of the current form. Rows 30 pixels high give 2 * 30 + 8 = 68.
int ControlBar::twoRowHeight() const { return 2 * rowHeight() + rowsSpacing; }

QSize ControlBar::sizeHint() const {
    if (wide_) return {wideRowWidth(), rowHeight()};
    return {bottomRow_->sizeHint().width(), twoRowHeight()};
}

QSize ControlBar::minimumSizeHint() const {
    // The two-row arrangement is the narrowest the bar gets.
    int width = -rowSpacing;
    // Each shown widget adds its width and one gap, and the negative start value cancels the
    // surplus gap. Three widgets of 40 pixels give -6 + 3 * 46 = 132, the same as 3 * 40 + 2 * 6.
    for (QWidget* widget : {playbackGroup_, separatorAfterPlayback_, editGroup_, separatorBeforeAspect_, aspectGroup_,
                            separatorBeforeSpeed_, speedAndVolume_, exportSlot_})
        if (!widget->isHidden()) width += widget->sizeHint().width() + rowSpacing;
    // The scan group has the top row to itself, so the wider of the two rows decides. The height
    // is that of the form now in use.
    return {std::max(width, scanGroup_->sizeHint().width()), sizeHint().height()};
}

void ControlBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    chooseArrangement();
}

// At exactly the natural width the bar still takes one row. arrange() runs only when the answer
// changes, so a layout pass that it triggers does not start another rearrangement at the same
// width.
void ControlBar::chooseArrangement() {
    const bool wide = width() >= wideRowWidth();
    if (wide != wide_) arrange(wide);
}

void ControlBar::arrange(bool wide) {
    wide_ = wide;
    // Both rows are emptied before either is filled. Old stretches would otherwise pile up with
    // each switch and spoil the alignment.
    clearRow(topRow_);
    clearRow(bottomRow_);
    const auto add = [](QHBoxLayout* row, std::initializer_list<QWidget*> widgets) {
        for (QWidget* widget : widgets) row->addWidget(widget, 0, Qt::AlignVCenter);
    };
    // The one-row form uses the bottom row. The top row stays empty, and QVBoxLayout gives an
    // empty row neither height nor spacing.
    if (wide) {
        // The row at its natural width, centred.
        bottomRow_->addStretch(1);
        add(bottomRow_, {playbackGroup_, separatorAfterPlayback_, scanGroup_, separatorAfterScan_, editGroup_,
                         separatorBeforeAspect_, aspectGroup_, separatorBeforeSpeed_, speedAndVolume_, exportSlot_});
        bottomRow_->addStretch(1);
        // Shown only after it was added to the row, because showing a widget that has no parent
        // yet would open it as a window of its own.
        separatorAfterScan_->show();
    } else {
        add(topRow_, {scanGroup_});
        topRow_->addStretch(1);
        add(bottomRow_, {playbackGroup_, separatorAfterPlayback_, editGroup_, separatorBeforeAspect_, aspectGroup_,
                         separatorBeforeSpeed_, speedAndVolume_});
        // The stretch stands before the export slot and pushes it to the right edge, while the
        // other controls stay at the left.
        bottomRow_->addStretch(1);
        add(bottomRow_, {exportSlot_});
        separatorAfterScan_->hide();
    }
    // sizeHint() depends on wide_, so the parent's layout has to be told to ask for it again.
    updateGeometry();
}

}  // namespace tessaly
