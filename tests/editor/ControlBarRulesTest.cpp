/*
 * Checks the decisions behind the control bar: which symbol, text, percentage, form and enabled
 * state a button gets for a given state. The tests pass plain values, a TrimSelection or a
 * TrimViewModel to the rule functions and compare the returned look, so no widget is built. View
 * model state is written through writable(), and a look held in a local must be requested again
 * after such a write. Where a scan button's enabled state depends on an operation, the expected
 * value comes from ScanEntryPoints::isAvailable.
 */
#include "editor/ControlBarRules.h"
#include "support/MediaTimes.h"
#include "support/TrimViewModelTestAccess.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tessaly;
using namespace tessaly::ControlBarRules;

namespace {

using tessaly::testing::sec;

using Level = TrimViewModel::PlaybackVolumeLevel;
using ScanKind = TrimViewModel::ScanKind;

}  // namespace

// A pending in point without an out point counts as a range up to the end of the video. In at 10
// of 60 leaves 50 s and enables Clear, while in at 60 of 60 leaves nothing. An out point before
// the in point, or a duration of 0, gives no range either.
TEST(ControlBarRules, ClearIsEnabledWithSegmentsOrANonEmptyPendingRange) {
    struct Case {
        const char* name;
        std::optional<double> in, out;
        double videoDuration;
        bool withSegment;
        bool enabled;
    };
    const Case cases[] = {
        {"one segment", std::nullopt, std::nullopt, 60, true, true},
        {"in at 10 of 60", 10, std::nullopt, 60, false, true},
        {"in at 60 of 60", 60, std::nullopt, 60, false, false},
        {"out before in", 10, 5, 60, false, false},
        {"in before out", 10, 20, 60, false, true},
        {"nothing", std::nullopt, std::nullopt, 60, false, false},
        {"in without a duration", 10, std::nullopt, 0, false, false},
    };
    for (const auto& c : cases) {
        TrimSelection selection;
        selection.videoDuration = sec(c.videoDuration);
        if (c.in) selection.inPoint = sec(*c.in);
        if (c.out) selection.outPoint = sec(*c.out);
        if (c.withSegment) {
            TrimSegment segment;
            segment.inPoint = sec(1);
            segment.outPoint = sec(2);
            selection.segments.push_back(segment);
        }
        EXPECT_EQ(canClear(selection), c.enabled) << c.name;
    }
}

// The limits lie halfway between neighboring quarter steps. Between mute and quarter that is
// 0.125, so 0.12 stays mute and 0.13 becomes quarter. The tested tie goes up: 0.875 is full, while
// 0.874 is still three quarters.
TEST(ControlBarRules, VolumeSliderMapsByHalfSteps) {
    const std::pair<double, Level> cases[] = {
        {0, Level::mute},   {0.12, Level::mute},          {0.13, Level::quarter},        {0.25, Level::quarter},
        {0.5, Level::half}, {0.75, Level::threeQuarters}, {0.874, Level::threeQuarters}, {0.875, Level::full},
        {1, Level::full},
    };
    for (const auto& [value, level] : cases) EXPECT_EQ(volumeLevel(value), level) << value;
    // Mapping a level to its slider position and back must return the same level, or the slider
    // would change the level it displays.
    for (const auto level : TrimViewModel::allPlaybackVolumeLevels) EXPECT_EQ(volumeLevel(sliderValue(level)), level);

    EXPECT_EQ(muteSymbol(Level::mute), "speaker.slash.fill");
    EXPECT_EQ(muteSymbol(Level::quarter), "speaker.wave.1.fill");
    EXPECT_EQ(muteSymbol(Level::half), "speaker.wave.1.fill");
    EXPECT_EQ(muteSymbol(Level::threeQuarters), "speaker.wave.2.fill");
    EXPECT_EQ(muteSymbol(Level::full), "speaker.wave.2.fill");
    EXPECT_EQ(muteHelp(Level::mute), "Unmute audio (M)");
    EXPECT_EQ(muteHelp(Level::quarter), "Mute audio (M)");
    // The first argument is the current level and the second the one to restore. An audible level
    // goes to mute; mute goes back to the second argument.
    EXPECT_EQ(muteToggleTarget(Level::threeQuarters, Level::threeQuarters), Level::mute);
    EXPECT_EQ(muteToggleTarget(Level::mute, Level::quarter), Level::quarter);
}

TEST(ControlBarRules, LabelsOfPlaybackAndSpeed) {
    EXPECT_EQ(playPauseSymbol(true), "pause.fill");
    EXPECT_EQ(playPauseHelp(true), "Pause playback (Space)");
    EXPECT_EQ(playPauseSymbol(false), "play.fill");
    EXPECT_EQ(playPauseHelp(false), "Play (Space)");
    EXPECT_EQ(aspectHelp("16:9"), "Toggle 16:9 aspect ratio");
    QStringList labels;
    for (const auto rate : TrimViewModel::allPlaybackRates) labels << rateLabel(rate);
    EXPECT_EQ(labels, (QStringList{"2x", "1x", "0.5x", "0.25x"}));
}

// The Find and Remove slots in every state of the view model that chooses
// their form, text and percentage.
TEST(ControlBarRules, FindAndRemoveSlotsFollowTheRunningWork) {
    struct Case {
        const char* name;
        std::function<void(TrimViewModel&)> arrange;
        bool findBusy;
        QString findText;
        // nullopt means that no percentage is shown, which differs from the 0% of a scan at its
        // start.
        std::optional<QString> percent;
        bool findEnabled;
        bool removeBusy;
        bool removeEnabled;
    };
    // Builds the arrange step for a running scan. The inner lambda captures by copy because it
    // runs later, in the loop, when these parameters are gone.
    const auto scan = [](ScanKind kind, double progress, int total, bool recognition) {
        return [=](TrimViewModel& vm) {
            writable(vm.scan.activeScanKind).set(kind);
            writable(vm.scan.scanProgress).set(progress);
            writable(vm.scan.scanTotalCandidateCount).set(total);
            // Having a value marks the recognition phase. In it a person scan at 0.4 with 3
            // candidates shows no percentage, whereas a speech scan at 0.3 with 2 candidates still
            // shows 30%.
            if (recognition) writable(vm.scan.recognitionPhaseProgress).set(0.5);
        };
    };
    const bool canCancel = ScanEntryPoints::isAvailable(ScanEntry::cancelScan);
    // Percentages are rounded to whole numbers: 0.125 gives 13%, 0.994 gives 99% and 0.995 gives
    // 100%. A similar shot scan shows one even with a candidate count of 0, while person and
    // speech scans show none without candidates. Preparing a reference, finding all persons,
    // downloading and transcribing make the find slot busy but leave it disabled, as these can't
    // be canceled here. Detecting a single shot makes neither slot busy yet disables both.
    const Case cases[] = {
        {"idle", [](TrimViewModel&) {}, false, {}, std::nullopt, true, false, true},
        {"similar shot from its start", scan(ScanKind::similarShot, 0, 0, false), true, "Cancel", "0%", canCancel,
         false, false},
        {"similar shot", scan(ScanKind::similarShot, 0.125, 0, false), true, "Cancel", "13%", canCancel, false, false},
        {"person in recognition", scan(ScanKind::similarFace, 0.4, 3, true), true, "Cancel", std::nullopt, canCancel,
         false, false},
        {"person after recognition", scan(ScanKind::similarFace, 0.994, 3, false), true, "Cancel", "99%", canCancel,
         false, false},
        {"person without candidates", scan(ScanKind::similarFace, 0.4, 0, false), true, "Cancel", std::nullopt,
         canCancel, false, false},
        {"object after recognition", scan(ScanKind::object, 0.995, 1, false), true, "Cancel", "100%", canCancel, false,
         false},
        {"speech without candidates", scan(ScanKind::speech, 0.3, 0, false), true, "Cancel", std::nullopt, canCancel,
         false, false},
        {"speech with candidates", scan(ScanKind::speech, 0.3, 2, true), true, "Cancel", "30%", canCancel, false,
         false},
        {"all persons", [](TrimViewModel& vm) { writable(vm.faces.isFindingAllPersons).set(true); }, true,
         "Finding All Persons…", std::nullopt, false, false, false},
        {"face reference", [](TrimViewModel& vm) { writable(vm.faces.isPreparingFaceReference).set(true); }, true,
         "Finding Faces…", std::nullopt, false, false, false},
        {"object reference", [](TrimViewModel& vm) { writable(vm.objects.isPreparingObjectReference).set(true); }, true,
         "Detecting Objects…", std::nullopt, false, false, false},
        {"model download",
         [](TrimViewModel& vm) {
             // With both flags set the download text wins; the transcription row sets just this
             // first flag and expects the other text.
             writable(vm.speech.isTranscribing).set(true);
             writable(vm.speech.isDownloadingSpeechModel).set(true);
         },
         true, "Downloading model…", std::nullopt, false, false, false},
        {"transcription", [](TrimViewModel& vm) { writable(vm.speech.isTranscribing).set(true); }, true,
         "Transcribing…", std::nullopt, false, false, false},
        {"silence", scan(ScanKind::silence, 0.5, 4, false), false, {}, std::nullopt, false, true, canCancel},
        {"black frames", scan(ScanKind::blackFrames, 0.5, 4, false), false, {}, std::nullopt, false, true, canCancel},
        {"shot detection",
         [](TrimViewModel& vm) { writable(vm.scan.isDetectingShot).set(true); },
         false,
         {},
         std::nullopt,
         false,
         false,
         false},
    };
    for (const auto& c : cases) {
        TrimViewModel vm;
        c.arrange(vm);
        const SlotLook find = findSlot(vm);
        const SlotLook remove = removeSlot(vm);
        EXPECT_EQ(find.busy, c.findBusy) << c.name;
        EXPECT_EQ(findScanBusy(vm), c.findBusy) << c.name;
        EXPECT_EQ(find.busyText, c.findText) << c.name;
        EXPECT_EQ(find.percent, c.percent) << c.name;
        EXPECT_EQ(find.enabled, c.findEnabled) << c.name;
        // The help follows busy alone, so a find slot that is disabled but not busy, as during a
        // silence scan, keeps its idle help.
        EXPECT_EQ(find.help, c.findBusy ? "Cancel the current scan or download"
                                        : "Find matching shots, people, objects, or speech")
            << c.name;
        EXPECT_EQ(remove.busy, c.removeBusy) << c.name;
        EXPECT_EQ(removeScanBusy(vm), c.removeBusy) << c.name;
        EXPECT_EQ(remove.enabled, c.removeEnabled) << c.name;
        // Silence and black frame scans show no percentage, even though their rows set a progress
        // of 0.5 and 4 candidates.
        if (c.removeBusy) {
            EXPECT_EQ(remove.busyText, "Cancel") << c.name;
            EXPECT_EQ(remove.percent, std::nullopt) << c.name;
            EXPECT_EQ(remove.help, "Cancel the current remove scan") << c.name;
        }
    }
}

// The two buttons exclude each other: while one detection runs, its own button turns into the
// cancel form and the other is disabled. Both cancel forms carry the same entry,
// cancelShotDetection.
TEST(ControlBarRules, DetectionButtonsTurnIntoCancelButtons) {
    TrimViewModel vm;
    ButtonLook shot = detectShotButton(vm);
    EXPECT_EQ(shot.symbol, "viewfinder");
    EXPECT_EQ(shot.title, "Detect Shot");
    EXPECT_EQ(shot.help, "Detect a shot boundary at the playhead");
    EXPECT_FALSE(shot.busy);
    EXPECT_EQ(shot.enabled, ScanEntryPoints::isAvailable(ScanEntry::detectCurrentShot));
    ButtonLook all = detectAllButton(vm);
    EXPECT_EQ(all.symbol, "scope");
    EXPECT_EQ(all.title, "Detect All");
    EXPECT_EQ(all.help, "Detect all shots in the file (Shift+S)");
    EXPECT_EQ(all.action, ScanEntry::detectAllShots);

    writable(vm.scan.isDetectingAllShots).set(true);
    all = detectAllButton(vm);
    EXPECT_TRUE(all.busy);
    EXPECT_EQ(all.symbol, "xmark");
    EXPECT_EQ(all.title, "Cancel");
    EXPECT_EQ(all.help, "Cancel scanning the whole file for shots");
    EXPECT_EQ(all.action, ScanEntry::cancelShotDetection);
    EXPECT_EQ(all.enabled, ScanEntryPoints::isAvailable(ScanEntry::cancelShotDetection));
    EXPECT_FALSE(detectShotButton(vm).enabled);

    // The first flag is cleared before the second is set, so the looks below can be traced to the
    // single-shot detection alone.
    writable(vm.scan.isDetectingAllShots).set(false);
    writable(vm.scan.isDetectingShot).set(true);
    shot = detectShotButton(vm);
    EXPECT_EQ(shot.help, "Cancel shot detection");
    EXPECT_EQ(shot.action, ScanEntry::cancelShotDetection);
    EXPECT_FALSE(detectAllButton(vm).enabled);

    // Detection stays possible during find and remove scans.
    writable(vm.scan.isDetectingShot).set(false);
    writable(vm.scan.activeScanKind).set(ScanKind::silence);
    EXPECT_EQ(detectShotButton(vm).enabled, ScanEntryPoints::isAvailable(ScanEntry::detectCurrentShot));
    EXPECT_EQ(detectAllButton(vm).enabled, ScanEntryPoints::isAvailable(ScanEntry::detectAllShots));
}

TEST(ControlBarRules, ExportSlotForms) {
    struct Case {
        bool exporting, canSeparate;
        std::optional<QString> stored;
        ExportForm form;
        bool separate;
        QString title;
    };
    // A running export wins over the other two inputs, and without the ability to separate the
    // plain button appears whatever is stored. Otherwise the exact text "separate" selects
    // separate files; "Separate" with a capital, an empty text and an absent value fall back to
    // merged.
    const Case cases[] = {
        {true, true, "separate", ExportForm::busy, false, {}},
        {false, false, "separate", ExportForm::plainButton, false, "Export"},
        {false, true, "separate", ExportForm::splitButton, true, "Export Separate"},
        {false, true, "merged", ExportForm::splitButton, false, "Export Merged"},
        {false, true, "", ExportForm::splitButton, false, "Export Merged"},
        {false, true, "Separate", ExportForm::splitButton, false, "Export Merged"},
        {false, true, std::nullopt, ExportForm::splitButton, false, "Export Merged"},
    };
    for (const auto& c : cases) {
        const ExportLook look = exportSlot(c.exporting, c.canSeparate, c.stored);
        const std::string name = c.stored.value_or("(absent)").toStdString();
        EXPECT_EQ(look.form, c.form) << name;
        EXPECT_EQ(look.separateFiles, c.separate) << name;
        EXPECT_EQ(look.title, c.title) << name;
    }
    // The help describes what a click on the button itself does and, in parentheses, the other
    // mode behind the arrow, so both texts change with the mode.
    EXPECT_EQ(exportSlot(false, true, "separate").help,
              "Export each kept segment as its own file (click arrow for merged)");
    EXPECT_EQ(exportSlot(false, true, "merged").help,
              "Export kept segments as one merged file (click arrow for separate files)");
    EXPECT_EQ(exportSlot(false, false, std::nullopt).help, "Export");
}

// Positions matter because entries are read by index: Object is at 2, the divider takes 3, and
// Speech… therefore sits at 5.
TEST(ControlBarRules, FindMenuListsThreeSubmenusADividerAllPersonsAndSpeech) {
    QStringList titles;
    for (const auto& entry : findMenu()) titles << (entry.isDivider() ? "--" : entry.title);
    EXPECT_EQ(titles, (QStringList{"Visually Similar", "Person", "Object", "--", "All Persons", "Speech…"}));
    QStringList object;
    for (const auto& entry : findMenu()[2].children) object << entry.title;
    EXPECT_EQ(object, (QStringList{"From Current Frame", "From Text Prompt…", "From File…"}));
    EXPECT_EQ(findMenu()[0].children[0].entry, ScanEntry::findVisualFromFrame);
    EXPECT_EQ(findMenu()[5].entry, ScanEntry::findSpeech);
    // ASSERT ends the test on a wrong size, since the next lines read entries 0 and 1.
    ASSERT_EQ(removeMenu().size(), 2u);
    EXPECT_EQ(removeMenu()[0].symbol, "waveform.badge.minus");
    EXPECT_EQ(removeMenu()[1].entry, ScanEntry::removeBlackScreens);
}
