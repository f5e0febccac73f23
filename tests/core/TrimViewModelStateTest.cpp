/*
 * Checks the view model's starting values, its small mapping functions and the rules by which its
 * setters notify. Most tests build their own TrimViewModel, call a setter and count change notices
 * with QSignalSpy, because whether an equal value notifies differs from one observable to another.
 * The status tests also depend on timers, so they need a running event loop, which the spies' wait
 * provides. Some tests change process-wide state, namely the stored preferences and the default
 * locale, and put it back or remove it before they end.
 */
#include "core/TrimViewModelTestSupport.h"
#include "support/TrimViewModelTestAccess.h"
#include "platform/system/Preferences.h"
#include "platform/system/SystemLog.h"
#include "support/LogCapture.h"

#include <QSignalSpy>
#include <QTimer>
#include <cmath>

using namespace tessaly;
using namespace tessaly::testing;
using namespace std::chrono_literals;

namespace {

// Waits until every timer of a shorter interval started before it has fired.
void letShorterTimersFire() {
    // Waiting on the spy runs the event loop, so other timers due before the 50 ms sentinel get
    // their turn. The precise type matters because Qt's default coarse timers may fire a few
    // percent early. ASSERT_TRUE needs a function that returns void, and a failure leaves this
    // helper but not the test that called it.
    QTimer sentinel;
    sentinel.setSingleShot(true);
    sentinel.setTimerType(Qt::PreciseTimer);
    QSignalSpy fired(&sentinel, &QTimer::timeout);
    sentinel.start(50);
    ASSERT_TRUE(fired.wait(10000));
}

}  // namespace

TEST(TrimViewModel, StartsEmpty) {
    TrimViewModel vm;
    EXPECT_EQ(vm.source.loadedMediaKind(), TrimViewModel::LoadedMediaKind::none);
    EXPECT_EQ(vm.source.duration(), MediaTime::zero());
    EXPECT_FALSE(vm.playback.player());
    EXPECT_EQ(vm.editing.selection(), TrimSelection{});
    EXPECT_EQ(vm.playback.playbackRate(), TrimViewModel::PlaybackRate::x1);
    EXPECT_EQ(vm.playback.playbackVolumeLevel(), TrimViewModel::PlaybackVolumeLevel::full);
    EXPECT_EQ(vm.playback.previewZoomCenter(), QPointF(0.5, 0.5));
    EXPECT_FALSE(vm.editing.undoManager.canUndo());
    EXPECT_TRUE(internals(vm).undoManagerObservers().empty());
    EXPECT_FALSE(vm.scan.scanID().isNull());
    // Two view models start with different IDs, so the scan ID is drawn per instance and is no
    // shared constant.
    EXPECT_NE(TrimViewModel().scan.scanID(), vm.scan.scanID());
}

TEST(TrimViewModel, LoopingStartsFromTheStoredPreference) {
    for (bool stored : {true, false}) {
        // The value must be stored before the view model is built, because a new one is
        // constructed to read it in each pass.
        Preferences::shared().setValue("playback.loopEnabled", stored);
        EXPECT_EQ(TrimViewModel().playback.isLooping(), stored);
    }
    Preferences::shared().remove("playback.loopEnabled");
    // With the key removed, looping falls back to off. The removal also keeps this test's value
    // from reaching later tests.
    EXPECT_FALSE(TrimViewModel().playback.isLooping());
}

TEST(TrimViewModel, RawValuesMatchExactly) {
    using Rate = TrimViewModel::PlaybackRate;
    using Level = TrimViewModel::PlaybackVolumeLevel;
    // An empty optional means that the number has no match. 1.0 is both a rate and a volume level,
    // whereas 0.75 and 0 are levels and 2.0 is a rate.
    struct Case {
        double raw;
        std::optional<Rate> rate;
        std::optional<Level> level;
    };
    // Matching is exact: 1.0000001 finds nothing, and NaN finds nothing because it equals no
    // number.
    for (const auto& c : {Case{2.0, Rate::x2, {}}, Case{1.0, Rate::x1, Level::full}, Case{0.5, Rate::x0_5, Level::half},
                          Case{0.25, Rate::x0_25, Level::quarter}, Case{0.75, {}, Level::threeQuarters},
                          Case{0.0, {}, Level::mute}, Case{1.0000001, {}, {}}, Case{NAN, {}, {}}}) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(TrimViewModel::playbackRateFromRawValue(c.raw), c.rate);
        EXPECT_EQ(TrimViewModel::playbackVolumeLevelFromRawValue(c.raw), c.level);
    }
}

TEST(TrimViewModel, DisplayAspectForRatio) {
    using Aspect = TrimViewModel::DisplayAspect;
    struct Case {
        std::optional<double> ratio;
        std::optional<Aspect> aspect;
    };
    // Near ratios match within a small tolerance. 1.79 is about 0.012 from 16/9 and matches, 1.80
    // is about 0.022 away and does not; 1.35 is about 0.017 from 4/3 and matches. Absent, zero and
    // negative ratios have no aspect.
    for (const auto& c : {Case{1.79, Aspect::ratio16x9}, Case{1.80, {}}, Case{1.35, Aspect::ratio4x3},
                          Case{std::nullopt, {}}, Case{0.0, {}}, Case{-1.78, {}}}) {
        // -99 marks the absent ratio in the failure trace.
        SCOPED_TRACE(c.ratio.value_or(-99));
        EXPECT_EQ(TrimViewModel::displayAspectForRatio(c.ratio), c.aspect);
    }
}

TEST(TrimViewModel, NewerStatusOutlivesTheOlderDismissal) {
    TrimViewModel vm;
    vm.showStatus("first", 1ms);
    vm.showStatus("second", 1h);
    // Had the first dismissal stayed alive, its 1 ms timer would fire in this wait and clear the
    // second message.
    letShorterTimersFire();
    EXPECT_EQ(vm.presentation.statusMessage(), "second");

    // The same text again: no notice for the text, but a new dismissal.
    QSignalSpy textNotices(&vm.presentation.statusMessage, &ObservableBase::changed);
    // The generation shows the restart that the text cannot: it goes up by one although the text
    // is equal and sends no notice.
    const auto generation = internals(vm).statusDismissTask().generation();
    vm.showStatus("second", 1ms);
    EXPECT_EQ(textNotices.count(), 0);
    EXPECT_EQ(internals(vm).statusDismissTask().generation(), generation + 1);
    // The first notice to arrive is the dismissal itself, which sets the message to nothing.
    ASSERT_TRUE(textNotices.wait(10000));
    EXPECT_EQ(vm.presentation.statusMessage(), std::nullopt);
}

// The status line fades; the system log keeps every line, each time it is shown.
TEST(TrimViewModel, StatusLinesReachTheSystemLog) {
    QStringList lines;
    // The hook appends to a local list by reference, so it is declared after the list and removed
    // before the list is compared. The category filter keeps unrelated log lines out.
    tessaly::testing::LogHook observer([&](SystemLog::Level, const QString& category, const QString& message) {
        if (category == "tessaly.Status") lines << message;
    });
    TrimViewModel vm;
    vm.showStatus("Detected 3 shots", 1h);
    vm.showStatus("Detected 3 shots", 1h);
    observer.remove();
    EXPECT_EQ(lines, (QStringList{"Detected 3 shots", "Detected 3 shots"}));
}

TEST(TrimViewModel, ScanProgressMutators) {
    TrimViewModel vm;
    QSignalSpy progress(&vm.scan.scanProgress, &ObservableBase::changed);
    QSignalSpy phase(&vm.scan.recognitionPhaseProgress, &ObservableBase::changed);

    vm.setScanProgress(NAN);
    vm.setScanProgress(NAN);
    // NaN is not equal to itself, so a check for an unchanged value does not hold back the second
    // store.
    EXPECT_EQ(progress.count(), 2);

    vm.setScanProgressAndPhase(0.5);
    EXPECT_EQ(vm.scan.recognitionPhaseProgress(), 0.5);
    EXPECT_EQ(vm.scan.scanProgress(), 0.5);
    vm.completeScanProgress();
    EXPECT_EQ(vm.scan.scanProgress(), 1.0);
    EXPECT_EQ(vm.scan.recognitionPhaseProgress(), std::nullopt);

    progress.clear();
    phase.clear();
    // Progress is already 1.0 and the phase already absent, so repeating the calls must send no
    // notice.
    vm.completeScanProgress();
    vm.clearRecognitionPhaseProgress();
    EXPECT_EQ(progress.count(), 0);
    EXPECT_EQ(phase.count(), 0);
}

TEST(TrimViewModel, ManualSpeechLocaleStoresItsIdentifier) {
    TrimViewModel vm;
    vm.setSpeechSearchManualLocale(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(vm.speech.speechSearchManualLocaleIdentifier(), "de_DE");
    vm.setSpeechSearchManualLocale(std::nullopt);
    EXPECT_EQ(vm.speech.speechSearchManualLocaleIdentifier(), std::nullopt);
}

TEST(TrimViewModel, CachedTranscriptWordsNotifyOnEveryStore) {
    TrimViewModel vm;
    EXPECT_EQ(vm.speech.cachedTranscriptWords().size(), 0u);

    QSignalSpy notices(&vm.speech.cachedTranscriptWords, &ObservableBase::changed);
    const SpeechScanner::TranscriptWord hello{"hello", TimeRange::fromStartEnd(sec(1), sec(2))};
    vm.setCachedTranscriptWords({hello});
    vm.setCachedTranscriptWords({hello});
    // Equal word lists are not filtered out: two identical stores give two notices.
    EXPECT_EQ(notices.count(), 2);
    ASSERT_EQ(vm.speech.cachedTranscriptWords().size(), 1u);
    EXPECT_EQ(vm.speech.cachedTranscriptWords().front().word, "hello");
}

TEST(TrimViewModel, SpeechSearchDefaultLocaleComesFromTheFirstTrackWithACode) {
    // A default-constructed QLocale takes the current default, so this must come before
    // setDefault.
    const QLocale saved;
    const QLocale current(QLocale::French, QLocale::France);
    QLocale::setDefault(current);
    auto track = [](std::optional<QString> code) {
        TrimViewModel::AudioTrackDetails details;
        details.languageCode = code;
        return details;
    };
    struct Case {
        const char* name;
        std::optional<std::vector<TrimViewModel::AudioTrackDetails>> tracks;
        QString expected;
    };
    const std::vector<Case> cases{
        {"no file details", std::nullopt, current.name()},
        {"no tracks", std::vector<TrimViewModel::AudioTrackDetails>{}, current.name()},
        {"absent, empty, German", std::vector{track({}), track(QString()), track("de-DE")}, current.name()},
        {"absent, German", std::vector{track({}), track("de-DE")}, "de_DE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrimViewModel vm;
        if (c.tracks) {
            TrimViewModel::FileDetails details;
            details.audioTracks = *c.tracks;
            writable(vm.source.fileDetails).set(details);
        }
        // EXPECT lets the loop go on after a failure, so the restoring call below is still
        // reached.
        EXPECT_EQ(vm.speechSearchDefaultLocale().name(), c.expected);
    }
    QLocale::setDefault(saved);
}
