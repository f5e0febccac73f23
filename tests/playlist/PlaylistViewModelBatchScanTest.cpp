/*
 * Runs batch scans over a window's playlist and checks what they leave behind: segments in the
 * items or the open editor, progress, labels, log lines and the status message. A scripted scanner
 * stands in for the three scan kinds in most of the playlist tests: the playlist calls it per
 * file, it reports its ranges and half the file's progress, then returns, fails or waits until it
 * is released or stopped. A start call gives back a future, and the tests wait for it by running
 * the event loop before they look at the results. A few tests put the real scanners in its place
 * and run them over generated clips. The last ones call the range, fraction, header and log-line
 * helpers directly with worked numbers.
 */
#include "core/AppLogStore.h"
#include "support/Paths.h"
#include "support/MediaTimes.h"
#include "core/FakePlayer.h"
#include "core/PlaylistViewModel.h"
#include "core/ShotDetectionSettings.h"
#include "core/TrimViewModel.h"
#include "detection/ReferenceFrameScanner.h"
#include "fixtures/FaceFixtures.h"
#include "fixtures/ObjectFixtures.h"
#include "fixtures/ScanFixtures.h"
#include "platform/system/PreferenceKeys.h"
#include "platform/system/Preferences.h"
#include "platform/system/SystemLog.h"
#include "playlist/BatchScan.h"
#include "recognition/FaceTestSupport.h"
#include "recognition/ObjectTestSupport.h"
#include "scans/RecognitionScanReports.h"
#include "scans/ScanServices.h"
#include "support/ExportOracle.h"
#include "support/LogCapture.h"
#include "export/VideoTrimExporter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <set>

using namespace tessaly;
using namespace tessaly::testing;

namespace {

// Milliseconds, so two minutes. It is an upper bound for a hang: qWaitFor returns as soon as its
// condition holds.
constexpr int kTimeout = 120000;

using tessaly::testing::sec;
using tessaly::testing::q;

// Waits by running the event loop, because a blocking wait on this thread would hold up work that
// is queued to it. False means the timeout passed, so callers wrap it in ASSERT_TRUE. A finished
// future says nothing of whether its files succeeded.
bool finished(const QFuture<void>& future) {
    return QTest::qWaitFor([&] { return future.isFinished(); }, kTimeout);
}

using Spans = std::vector<std::pair<double, double>>;

// Takes the points as set, not the resolved ones aligned to keyframes, so expected values can be
// written as plain seconds.
Spans spans(const std::vector<TrimSegment>& segments) {
    Spans result;
    for (const TrimSegment& s : segments) result.push_back({s.inPoint.seconds(), s.outPoint.seconds()});
    return result;
}

// Whether every segment's middle lies in one of the spans.
::testing::AssertionResult centresWithin(const std::vector<TrimSegment>& segments, const Spans& allowed) {
    // An empty list passes, so the callers also assert with holding() that something was found.
    for (const TrimSegment& s : segments) {
        const double centre = (s.inPoint.seconds() + s.outPoint.seconds()) / 2;
        // The spans are half-open: for 0-2 s a centre at 0 counts and one at 2 does not.
        if (std::none_of(allowed.begin(), allowed.end(),
                         [centre](const auto& span) { return span.first <= centre && centre < span.second; }))
            return ::testing::AssertionFailure() << ::testing::PrintToString(spans(segments));
    }
    return ::testing::AssertionSuccess();
}

// Found ranges as 1 s clips around each match while it lives, so that the
// real scans' segments do not hang on the shot detector.
struct FixedSegments {
    // The preferences are shared state read by the scans, so the object has to live until the
    // batch has finished.
    FixedSegments() {
        Preferences::shared().setValue(PreferenceKeys::ShotDetection::segmentMode, "fixedSegment");
        Preferences::shared().setValue(PreferenceKeys::ShotDetection::fixedSegmentDuration, 1);
    }
    // The keys are removed rather than set back, so a value stored before the constructor ran does
    // not return.
    ~FixedSegments() {
        Preferences::shared().remove(PreferenceKeys::ShotDetection::segmentMode);
        Preferences::shared().remove(PreferenceKeys::ShotDetection::fixedSegmentDuration);
    }
};

// Segments holding `t`.
long holding(const std::vector<TrimSegment>& segments, double t) {
    // The end is exclusive, so for the touching segments 1-2 and 2-3 the moment 2 is counted once,
    // in the second.
    return std::count_if(segments.begin(), segments.end(),
                         [t](const TrimSegment& s) { return s.inPoint.seconds() <= t && t < s.outPoint.seconds(); });
}

// A scanner of every kind that reports one segment, 1-2 s, and half of the
// file, and can be held inside a file until released or stopped. It notes
// the reference time each file is scanned with.
class FakeScanner {
public:
    // Read without the mutex while a scan runs, so it has to be filled before the batch starts. A
    // failing file still reports its ranges and its progress before it throws.
    std::set<QString> failing;  // file names that throw
    // Also read without the mutex; change it between batches, not during one.
    Spans found = {{1, 2}};     // the ranges each file yields

    // Binds the three scan kinds to the one scan() below, so they behave alike and differ in what
    // they note as the reference. The lambdas keep a pointer to this object, which must therefore
    // outlive whatever holds the services.
    ScanServices services() {
        ScanServices s;
        s.scanSimilarFrames = [this](const QString& path, double duration,
                                     const ReferenceFrameScanner::CapturedReference& reference,
                                     const ReferenceFrameScanner::Configuration&, int,
                                     const ReferenceFrameScanner::ProgressHandler& progress,
                                     const PipelineCallbacks& callbacks, std::stop_token stop) {
            // Noted before the scan begins, so a file that fails or is stopped has its entry too.
            note(path, reference.time);
            return scan(QFileInfo(path).completeBaseName(), duration, progress, callbacks, stop);
        };
        s.scanFaces = [this](const QString& path, double duration, const FaceScanner::CapturedFaceReference& reference,
                             const FaceScanner::Configuration&, int, const FaceScanner::ProgressHandler& progress,
                             const PipelineCallbacks& callbacks, std::stop_token stop) {
            note(path, reference.time);
            // scan() speaks the similar-frames types, so the progress handler is converted on the
            // way in and the summary on the way out.
            return shared(scan(QFileInfo(path).completeBaseName(), duration, fromShared(progress), callbacks, stop));
        };
        s.scanObjects = [this](const QString& path, double duration, int target,
                               const ObjectScanner::Configuration&, int, const ScanProgressHandler& progress,
                               const PipelineCallbacks& callbacks, std::stop_token stop) {
            // The object kind has no reference time. Storing the class index as seconds lets one
            // list serve the three kinds: class 5 reads back as 5.0.
            note(path, MediaTime::fromSeconds(target, 1));
            return shared(scan(QFileInfo(path).completeBaseName(), duration, fromShared(progress), callbacks, stop));
        };
        return s;
    }

    // The reference time each file was scanned with (the target class
    // index, as seconds, for the object kind).
    std::vector<std::pair<QString, MediaTime>> references() {
        // The list is copied under the lock, so the caller can walk it while a scan still appends.
        std::scoped_lock lock(mutex_);
        return references_;
    }

    // Call this before the scan reaches its wait, or the file passes through. No wake-up is
    // needed, since a new hold can only keep a scan waiting.
    void hold(const QString& name) {
        std::scoped_lock lock(mutex_);
        held_.insert(name);
    }
    // Lifts every hold at once, so files scanned later in the same batch run through as well.
    void release() {
        std::scoped_lock lock(mutex_);
        held_.clear();
        changed_.notify_all();
    }
    std::vector<QString> started() {
        std::scoped_lock lock(mutex_);
        return started_;
    }
    // Stays true once a scan has ended through its stop token; nothing resets it.
    bool sawStop() {
        std::scoped_lock lock(mutex_);
        return sawStop_;
    }
    // A name is listed before its ranges are reported, so a true result does not mean that the
    // item has its segments yet. A test that needs them waits for them separately.
    bool waitUntilStarted(const QString& name) {
        return QTest::qWaitFor(
            [&] {
                const auto names = started();
                return std::find(names.begin(), names.end(), name) != names.end();
            },
            kTimeout);
    }

private:
    // Plays one file in a fixed order: list the name, report the ranges, report half the duration,
    // throw if the file is to fail, wait while it is held, then end as cancelled or with a
    // summary. The tests' expected progress and segments depend on this order.
    ReferenceFrameScanner::Summary scan(const QString& name, double duration,
                                        const ReferenceFrameScanner::ProgressHandler& progress,
                                        const PipelineCallbacks& callbacks, std::stop_token stop) {
        {
            // The inner block drops the lock before the callbacks run, so the playlist's code is
            // not called with the mutex held.
            std::scoped_lock lock(mutex_);
            started_.push_back(name);
        }
        for (const auto& [start, end] : found) {
            Candidate candidate;
            // The match sits in the middle of its range, so for 1-2 s the candidate's time is 1.5
            // s.
            candidate.time = sec((start + end) / 2);
            callbacks.onSegmentDetected(candidate, TimeRange::fromStartEnd(sec(start), sec(end)), 1);
        }
        // For a 10 s file this reports 5 of 10 s, which is where the halves in the expected
        // progress lists come from.
        progress({duration / 2, duration, 1, 1, 1});
        // Comes after the reports and before the wait: a failing file keeps its segment, and a
        // hold on it has no effect.
        if (failing.count(name)) throw Error(ErrorKind::failed, "The frames could not be read.");
        // Registered before the lock is taken: a stop requested by then
        // runs the callback here, which takes the lock itself.
        std::stop_callback wake(stop, [this] {
            // Taking the mutex before notifying closes a gap: without it the notification could
            // fall between the waiter's check of the condition and its sleep, and the scan would
            // never wake.
            std::scoped_lock inner(mutex_);
            changed_.notify_all();
        });
        // Declared after the stop callback so that it is destroyed first. The callback's
        // destructor waits for a call that is running on another thread, and that call needs this
        // mutex; in the opposite order the two would wait for each other.
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !held_.count(name) || stop.stop_requested(); });
        // Checked after the wait whatever ended it, so a stop wins over a release that came at the
        // same time, and a file that was not held still ends as cancelled if a stop had already
        // been requested.
        if (stop.stop_requested()) {
            sawStop_ = true;
            throw CancelledError();
        }
        // Fixed counts that do not follow the number of ranges; the tests look for them in the
        // completion line as sampled=1, candidates=1, segments=1.
        return {1, 1, 1};
    }

    // Keeps the bare name, so A.mp4 in the temporary folder is compared as "A".
    void note(const QString& path, const MediaTime& time) {
        std::scoped_lock lock(mutex_);
        references_.push_back({QFileInfo(path).completeBaseName(), time});
    }
    static ScanSummary shared(const ReferenceFrameScanner::Summary& s) {
        return {s.sampledFrameCount, s.candidateCount, s.detectedSegmentCount};
    }
    // The handler is captured by value because the returned function outlives this call, and with
    // it the reference parameter.
    static ReferenceFrameScanner::ProgressHandler fromShared(const ScanProgressHandler& progress) {
        return [progress](const ReferenceFrameScanner::Progress& p) {
            progress({p.processedSeconds, p.totalDuration, p.sampledFrameCount, p.candidateCount,
                      p.detectedSegmentCount});
        };
    }

    std::vector<std::pair<QString, MediaTime>> references_;
    // Guards the noted references, the holds, the started names and the stop flag, which the test
    // and the scans both touch.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<QString> held_;
    std::vector<QString> started_;
    bool sawStop_ = false;
};

// A window's playlist whose batch scans use the fake scanner; items are
// files A, B, ... (a few bytes each: the fake never reads them).
class PlaylistViewModelBatchScan : public ::testing::Test {
protected:
    // Puts the fake in place before a test can start a batch, then records the values that the
    // progress and the running flag take, in order.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        playlist.setBatchScanServices(scanner.services());
        QObject::connect(&playlist.batchScanProgress, &ObservableBase::changed,
                         [this] { progress.push_back(playlist.batchScanProgress()); });
        QObject::connect(&playlist.isBatchScanning, &ObservableBase::changed,
                         [this] { scanningChanges.push_back(playlist.isBatchScanning()); });
    }

    // Appends to what the playlist holds, so two calls with different durations build one mixed
    // list.
    void addItems(const QStringList& names, MediaTime duration = sec(10)) {
        auto items = playlist.items();
        for (const QString& name : names) {
            const QString path = dir.filePath(name + ".mp4");
            QFile file(path);
            // An ASSERT in a helper leaves the helper, not the test: on a failure here the items
            // are not set and the test goes on without them.
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // The fake does not open the file, but the file has to exist: a batch reports a
            // missing one as failed and does not call the scanner for it.
            file.write("movie");
            items.push_back(PlaylistItem::make(QUrl::fromLocalFile(path), duration));
        }
        playlist.items.set(items);
    }

    // Looks the item up anew at each call, so an assertion after a batch reads the current
    // segments.
    const PlaylistItem& item(int index) { return playlist.items()[index]; }

    // By default the reference has no moment in a movie and no source file, as for a picture. The
    // feature print can stay empty because the fake looks at nothing but the time.
    QFuture<void> startVisual(MediaTime time = MediaTime::invalid(), std::optional<QUrl> source = std::nullopt) {
        return playlist.startBatchVisualScan({time, FeaturePrint(FeaturePrint::kCurrentVersion, {})}, source);
    }

    QTemporaryDir dir;
    // Declared before the view model and so destroyed after it, which the services need because
    // they point into the scanner.
    FakeScanner scanner;
    TrimViewModel vm;
    PlaylistViewModel& playlist = vm.playlist;
    std::vector<double> progress;
    std::vector<bool> scanningChanges;
};

}  // namespace

TEST_F(PlaylistViewModelBatchScan, AFailedFileIsLoggedCountedAndTheNextOneScanned) {
    addItems({"A", "B", "C"});
    scanner.failing = {"B"};
    LogCapture log;
    // The log store is shared and may hold entries from earlier tests, so only those from this id
    // on are accepted below.
    const qint64 firstEntry = AppLogStore::shared().nextID();

    // The future finishes normally even though a file fails; the failure shows in the log and the
    // status message.
    ASSERT_TRUE(finished(startVisual()));

    EXPECT_EQ(scanner.started(), (std::vector<QString>{"A", "B", "C"}));
    const QString line = "Batch scan failed for B: The frames could not be read.";
    EXPECT_TRUE(log.contains(line));
    const auto& entries = AppLogStore::shared().entries();
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [&](const AppLogEntry& e) {
        return e.id >= firstEntry && e.category == "Playlist" && e.level == AppLogLevel::error && e.message == line;
    }));
    // Each file's own report, then its end: B's failure counts it as done.
    EXPECT_EQ(progress, (std::vector<double>{0.5 / 3, 1.0 / 3, 1.5 / 3, 2.0 / 3, 2.5 / 3, 1.0}));
    EXPECT_EQ(scanningChanges, (std::vector<bool>{true, false}));
    EXPECT_EQ(vm.presentation.statusMessage(), "Batch scan: 1 of 3 files failed (see Logs)");
    EXPECT_FALSE(playlist.batchScanKindLabel());
    EXPECT_FALSE(playlist.batchScanCurrentFileName());
    // The failed file's segment was reported before its failure.
    for (int i : {0, 1, 2}) EXPECT_EQ(spans(item(i).segments), (Spans{{1, 2}})) << i;
}

namespace {

// The three kinds over one playlist: a file found, one that fails and one
// without a usable duration.
struct BatchKind {
    // Serves both as the label the playlist must show while the batch runs and, shortened, as the
    // name of the test instance.
    const char* label;
    // Takes the playlist as an argument because the parameters are created before a fixture
    // exists.
    std::function<QFuture<void>(PlaylistViewModel&)> start;
    QString startLine;  // empty: the kind writes no lines of its own per file
    std::optional<double> noted;  // what the fake noted for file A
};

// GoogleTest finds this by its name when it prints a parameter; without it a failure would show
// the struct's raw bytes.
void PrintTo(const BatchKind& kind, std::ostream* out) { *out << kind.label; }

// Inherits the fake, the playlist and the recorders, and adds the scan kind as the parameter.
class PlaylistViewModelBatchScanKinds : public PlaylistViewModelBatchScan,
                                        public ::testing::WithParamInterface<BatchKind> {};

}  // namespace

TEST_P(PlaylistViewModelBatchScanKinds, RunsTheLoopAndWritesTheKindsLines) {
    const BatchKind& kind = GetParam();
    addItems({"A", "B"});
    // A length of 0 leaves nothing to scan. Z must be passed over without reaching the scanner,
    // yet still count among the three files.
    addItems({"Z"}, sec(0));
    scanner.failing = {"B"};
    std::vector<std::optional<QString>> labels;
    QObject::connect(&playlist.batchScanKindLabel, &ObservableBase::changed,
                     [&] { labels.push_back(playlist.batchScanKindLabel()); });
    LogCapture log;

    ASSERT_TRUE(finished(kind.start(playlist)));

    EXPECT_EQ(labels, (std::vector<std::optional<QString>>{kind.label, std::nullopt}));
    EXPECT_EQ(scanner.started(), (std::vector<QString>{"A", "B"}));
    // The scanners' own progress records count as the visual scanner's.
    EXPECT_EQ(progress, (std::vector<double>{0.5 / 3, 1.0 / 3, 1.5 / 3, 2.0 / 3, 1.0}));
    EXPECT_EQ(spans(item(0).segments), (Spans{{1, 2}}));
    EXPECT_EQ(spans(item(1).segments), (Spans{{1, 2}}));
    EXPECT_TRUE(item(2).segments.empty());
    EXPECT_TRUE(log.contains("Batch scan failed for B: The frames could not be read."));
    // Z was skipped, not failed, so the count is 1 while the total stays 3.
    EXPECT_EQ(vm.presentation.statusMessage(), "Batch scan: 1 of 3 files failed (see Logs)");
    const auto noted = scanner.references().at(0);
    EXPECT_EQ(noted.first, "A");
    // An invalid time becomes an empty optional, so "no moment" and a real time can be compared in
    // one expression.
    EXPECT_EQ(noted.second.isValid() ? std::optional(noted.second.seconds()) : std::nullopt, kind.noted);

    const bool logs = !kind.startLine.isEmpty();
    // A and B start; only A completes, with the fake's counts.
    EXPECT_EQ(log.count("^Starting "), logs ? 2 : 0);
    // The first such line belongs to A, whose 10 s is the duration in the expected text.
    if (logs) {
        EXPECT_EQ(log.starting("Starting ").value(0), kind.startLine);
    }
    // B threw before it returned a summary, so it has a start line and no completion line.
    EXPECT_EQ(log.count("^Scan complete: sampled=1  candidates=1  segments=1  wallMs=\\d+\\.\\d$"), logs ? 1 : 0);
    EXPECT_EQ(log.count("^Scan skipped: duration=0\\.0$"), logs ? 1 : 0);
}

// GoogleTest allows no spaces in instance names, and the first six characters avoid the one in
// "Visually Similar": the names are Visual, Person and Object. Object scans class 5, which gives
// both "car" in the start line and the noted 5.0.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PlaylistViewModelBatchScanKinds,
    ::testing::Values(
        BatchKind{"Visually Similar",
                  [](PlaylistViewModel& p) {
                      return p.startBatchVisualScan({MediaTime::invalid(), FeaturePrint(FeaturePrint::kCurrentVersion, {})},
                                                    std::nullopt);
                  },
                  {}, std::nullopt},
        BatchKind{"Person", [](PlaylistViewModel& p) { return p.startBatchPersonScan({}, std::nullopt); },
                  "Starting face scan: duration=00:00:10.000  interval=0.25s  threshold=0.6  minConf=0.45  "
                  "minArea=0.0040  frameSize=960x960",
                  std::nullopt},
        BatchKind{"Object", [](PlaylistViewModel& p) { return p.startBatchObjectScan(5); },
                  "Starting object scan: target=car  duration=00:00:10.000  interval=0.25s  confidence=0.4", 5.0}),
    [](const auto& info) { return std::string(info.param.label).substr(0, 6); });

// A moment of 2 s means something just in the movie it was taken from. Passed on to B it would
// point at an unrelated frame, so B must be scanned with an invalid time.
TEST_F(PlaylistViewModelBatchScan, OnlyTheReferencesOwnFileIsScannedFromItsMoment) {
    addItems({"A", "B"});
    const QUrl a = item(0).url;
    FaceScanner::CapturedFaceReference face;
    face.time = sec(2);
    ASSERT_TRUE(finished(playlist.startBatchPersonScan(face, a)));
    ASSERT_TRUE(finished(startVisual(sec(2), a)));

    const auto noted = scanner.references();
    ASSERT_EQ(noted.size(), 4u);
    // Two batches over two files leave four entries: 0 and 1 come from the person batch, 2 and 3
    // from the visual one, with A first in both.
    for (int first : {0, 2}) {
        EXPECT_EQ(noted[first].first, "A");
        EXPECT_EQ(noted[first].second.seconds(), 2.0);
        EXPECT_EQ(noted[first + 1].first, "B");
        EXPECT_FALSE(noted[first + 1].second.isValid());
    }
}

TEST_F(PlaylistViewModelBatchScan, ACancelResetsAtOnceStopsTheScannerAndKeepsWhatWasFound) {
    addItems({"A", "B", "C", "D"});
    // The hold has to be in place before the start, or the batch could be past B before the test
    // cancels it.
    scanner.hold("B");
    const QFuture<void> batch = startVisual();
    ASSERT_TRUE(scanner.waitUntilStarted("B"));
    // B is listed as started before it reports its range, so the segment's arrival is waited for
    // on its own.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !item(1).segments.empty(); }, kTimeout));
    EXPECT_EQ(playlist.batchScanKindLabel(), "Visually Similar");
    EXPECT_EQ(playlist.batchScanCurrentFileName(), "B");

    playlist.cancelBatchScan();
    // No events run between the cancel and these checks, so the reset has to happen inside the
    // call and not when the scanner lets go.
    EXPECT_FALSE(playlist.isBatchScanning());
    EXPECT_EQ(playlist.batchScanProgress(), 0.0);
    EXPECT_FALSE(playlist.batchScanKindLabel());
    EXPECT_FALSE(playlist.batchScanCurrentFileName());

    // The cancelled batch still has to end. B is not released, so its future finishes through the
    // stop request.
    ASSERT_TRUE(finished(batch));
    EXPECT_TRUE(scanner.sawStop());
    EXPECT_EQ(scanner.started(), (std::vector<QString>{"A", "B"}));
    EXPECT_EQ(spans(item(0).segments), (Spans{{1, 2}}));
    EXPECT_EQ(spans(item(1).segments), (Spans{{1, 2}}));
    EXPECT_TRUE(item(2).segments.empty());
    // Checked again after the batch has ended: a late report from the stopped scan must not move
    // the progress off 0.
    EXPECT_EQ(playlist.batchScanProgress(), 0.0);
    EXPECT_FALSE(vm.presentation.statusMessage());
}

// Quitting asks every job of the window to stop, the batch scan's included.
TEST_F(PlaylistViewModelBatchScan, StoppingAllWorkStopsTheRunningScanner) {
    addItems({"A", "B"});
    scanner.hold("A");
    const QFuture<void> batch = startVisual();
    ASSERT_TRUE(scanner.waitUntilStarted("A"));
    const QFuture<void> commands = vm.stopAllWork();
    // A stays held for the whole test, so the batch can end only because the stop reached the
    // scanner.
    ASSERT_TRUE(finished(batch));
    EXPECT_TRUE(scanner.sawStop());
    EXPECT_EQ(scanner.started(), std::vector<QString>{"A"});
    EXPECT_TRUE(finished(commands));
}

TEST_F(PlaylistViewModelBatchScan, ANewBatchReplacesTheRunningOneAndKeepsItsState) {
    addItems({"A", "B"});
    scanner.hold("A");
    const QFuture<void> first = startVisual();
    ASSERT_TRUE(scanner.waitUntilStarted("A"));

    // Nothing has been released yet, so the first batch can finish only because starting the
    // second one stops it.
    const QFuture<void> second = startVisual();
    ASSERT_TRUE(finished(first));
    // The second batch holds in A too, once the first has let go of it.
    // The first batch has ended, so whatever it still reported has landed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return scanner.started().size() == 2; }, kTimeout));
    // The end of the first batch must not clear the flag and the label, which by now belong to the
    // second.
    EXPECT_TRUE(playlist.isBatchScanning());
    EXPECT_EQ(playlist.batchScanKindLabel(), "Visually Similar");

    scanner.release();
    ASSERT_TRUE(finished(second));
    EXPECT_FALSE(playlist.isBatchScanning());
    EXPECT_EQ(playlist.batchScanProgress(), 1.0);
    // A appears once per batch. B follows just once, because the first batch was stopped while it
    // was still in A.
    EXPECT_EQ(scanner.started(), (std::vector<QString>{"A", "A", "B"}));
}

TEST_F(PlaylistViewModelBatchScan, AnEmptyPlaylistTurnsTheFlagsOnAndOff) {
    std::vector<std::optional<QString>> labels;
    QObject::connect(&playlist.batchScanKindLabel, &ObservableBase::changed,
                     [&] { labels.push_back(playlist.batchScanKindLabel()); });
    ASSERT_TRUE(finished(startVisual()));
    EXPECT_EQ(scanningChanges, (std::vector<bool>{true, false}));
    EXPECT_EQ(labels, (std::vector<std::optional<QString>>{"Visually Similar", std::nullopt}));
    // With no file there is nothing to report, so the progress stays at 0 and does not jump to 1,
    // while the flag and the label still go on and off.
    EXPECT_TRUE(progress.empty());
    EXPECT_EQ(playlist.batchScanProgress(), 0.0);
}

TEST_F(PlaylistViewModelBatchScan, AFileThatVanishedIsLoggedAndSkipped) {
    addItems({"A", "B"});
    // Removed after the item was made, so the batch finds the gap when it comes to the file.
    ASSERT_TRUE(QFile::remove(item(0).url.toLocalFile()));
    LogCapture log;
    ASSERT_TRUE(finished(startVisual()));
    EXPECT_EQ(scanner.started(), std::vector<QString>{"B"});
    EXPECT_EQ(log.count("^Batch scan failed for A: .*does not exist"), 1);
    // Unlike a file that fails while it is scanned, this one had no chance to report a segment. It
    // still counts as done, so the progress ends at 1.
    EXPECT_TRUE(item(0).segments.empty());
    EXPECT_EQ(playlist.batchScanProgress(), 1.0);
}

TEST_F(PlaylistViewModelBatchScan, WhatIsFoundInTheOpenFileGoesIntoTheEditor) {
    std::vector<std::shared_ptr<FakePlayer>> players;
    vm.playerFactory = [&] {
        auto p = std::make_shared<FakePlayer>();
        p->autoCompleteSeeks = true;
        players.push_back(p);
        return p;
    };
    // These are real clips because loadVideo opens one of them; the ranges found in them still
    // come from the fake.
    const QUrl a = QUrl::fromLocalFile(q(fixtures::testPatternInTheMiddleClip()));
    const QUrl b = QUrl::fromLocalFile(q(fixtures::withoutTestPatternClip()));
    ASSERT_TRUE(finished(vm.loadVideo(a)));
    ASSERT_TRUE(finished(playlist.addFiles({b})));
    ASSERT_EQ(playlist.items().size(), 2u);

    ASSERT_TRUE(finished(startVisual()));
    // Widened to the keyframes (every second) like any scan's segment.
    EXPECT_EQ(spans(vm.editing.selection().segments), (Spans{{1, 2}}));
    // While a file is open its segments live in the editor, and its playlist item is not written.
    EXPECT_TRUE(playlist.itemForURL(a)->segments.empty());
    EXPECT_EQ(spans(playlist.itemForURL(b)->segments), (Spans{{1, 2}}));

    // Switching files has to carry segments both ways: those stored in b's item appear in the
    // editor, and those found in a while it was open are there again when it is reopened.
    ASSERT_TRUE(finished(vm.loadVideo(b)));
    EXPECT_EQ(spans(vm.editing.selection().segments), (Spans{{1, 2}}));
    ASSERT_TRUE(finished(vm.loadVideo(a)));
    EXPECT_EQ(spans(vm.editing.selection().segments), (Spans{{1, 2}}));
}

// What a batch finds is merged into the segments it meets, as a scan in the
// editor merges (the user's bounds kept), in the open file under one undo
// step and in every other item: no footage is kept twice, and a second
// identical batch adds nothing.
TEST_F(PlaylistViewModelBatchScan, FoundRangesMergeIntoTheSegmentsTheyMeet) {
    vm.playerFactory = [] {
        auto p = std::make_shared<FakePlayer>();
        p->autoCompleteSeeks = true;
        return p;
    };
    const std::filesystem::path shownFile = fixtures::testPatternInTheMiddleClip();  // 10 s, keyframe every second
    const QUrl a = QUrl::fromLocalFile(q(shownFile));
    const QUrl b = QUrl::fromLocalFile(q(fixtures::withoutTestPatternClip()));
    ASSERT_TRUE(finished(vm.loadVideo(a)));
    ASSERT_TRUE(finished(playlist.addFiles({b})));
    ASSERT_EQ(playlist.items().size(), 2u);
    const QUuid other = playlist.itemForURL(b)->id;
    scanner.found = {{1, 2}, {4, 5}};
    struct Case {
        const char* name;
        // Start and end of the segments present before the batch, the same for the open file and
        // for the other item.
        Spans user;
        Spans merged;
    };
    // The batch finds 1-2 and 4-5 s. In "touching", 1-2 joins 0.5-1 and 2-2.5 into 0.5-2.5, and
    // 4-5 joins 5-7 into 4-7. In "overlapping", 1-2 bridges two segments and 4-5 swallows 4.5-4.8.
    // In "covered already" both lie inside what is there, so neighbours that merely touch stay
    // separate. In "apart" the new ones are sorted in before 8-9.
    const Case cases[] = {
        {"covered already", {{0, 1}, {1, 2}, {2, 3}, {3, 6}, {6, 10}}, {{0, 1}, {1, 2}, {2, 3}, {3, 6}, {6, 10}}},
        {"touching", {{0.5, 1}, {2, 2.5}, {5, 7}}, {{0.5, 2.5}, {4, 7}}},
        {"overlapping", {{0.5, 1.5}, {1.2, 2.5}, {4.5, 4.8}}, {{0.5, 2.5}, {4, 5}}},
        {"apart", {{8, 9}}, {{1, 2}, {4, 5}, {8, 9}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TimeRange> ranges;
        std::vector<TrimSegment> userSegments;
        for (const auto& [start, end] : c.user) {
            ranges.push_back(TimeRange::fromStartEnd(sec(start), sec(end)));
            userSegments.push_back({.inPoint = sec(start), .outPoint = sec(end)});
        }
        // Replaces what the previous case left in the editor, and records an undo step named
        // "Detect All Shots" that the checks below count on.
        vm.replaceSegmentsWithDetectedShots(ranges);
        playlist.updateSegments(other, userSegments);
        const TrimSelection before = vm.editing.selection();
        // False just for "covered already", where the batch must leave no trace.
        const bool changes = c.merged != c.user;

        ASSERT_TRUE(finished(startVisual()));
        const TrimSelection after = vm.editing.selection();
        EXPECT_EQ(spans(after.segments), c.merged);
        EXPECT_EQ(spans(playlist.itemForURL(b)->segments), c.merged);
        // The open file's merged segments are aligned to its keyframes, the
        // other item's are not (its keyframes were never read).
        for (const auto& s : after.segments) EXPECT_TRUE(s.resolvedInPoint && s.resolvedOutPoint);
        for (const auto& s : playlist.itemForURL(b)->segments) EXPECT_FALSE(s.resolvedInPoint || s.resolvedOutPoint);
        if (!changes) {
            // Compares the whole selection and not just its spans, so a change in the other parts
            // of it would show as well.
            EXPECT_EQ(after, before);
            EXPECT_EQ(playlist.itemForURL(b)->segments, userSegments);
        }
        // The top of the undo stack tells whether the batch added a step: if it changed nothing,
        // the step made by the setup is still there.
        EXPECT_EQ(vm.editing.undoManager.undoActionName(), changes ? "Find Visually Similar" : "Detect All Shots");

        // The same batch again finds nothing new: no change, no undo step.
        const auto otherAfter = playlist.itemForURL(b)->segments;
        ASSERT_TRUE(finished(startVisual()));
        EXPECT_EQ(vm.editing.selection(), after);
        EXPECT_EQ(playlist.itemForURL(b)->segments, otherAfter);

        // A merged export of the open file shows each source frame once.
        QTemporaryDir out;
        const std::filesystem::path movie = std::filesystem::path(out.path().toStdString()) / "merged.mp4";
        std::vector<oracle::Range> shown;
        // The resolved ranges go to the oracle as well as to the exporter, since the export is cut
        // at the keyframe-aligned points.
        for (const auto& r : after.resolvedTimeRanges()) shown.push_back({r.start.seconds(), r.end().seconds()});
        VideoTrimExporter::exportMovie(*vm.source.asset(), after.resolvedTimeRanges(), std::nullopt, q(movie),
                                       OutputContainer::mpeg4);
        const oracle::Report report = oracle::checkExport(shownFile, shown, movie);
        EXPECT_TRUE(report.ok()) << report.text();

        // Without a batch step an undo would take back the setup itself, so there is nothing to
        // check here.
        if (!changes) continue;
        // One undo has to take back both found ranges, since the batch makes a single step of
        // them.
        vm.editing.undoManager.undo();
        EXPECT_EQ(vm.editing.selection(), before);
        EXPECT_EQ(vm.editing.undoManager.undoActionName(), "Detect All Shots");
        vm.editing.undoManager.redo();
        EXPECT_EQ(vm.editing.selection(), after);
        EXPECT_EQ(vm.editing.undoManager.undoActionName(), "Find Visually Similar");
    }
}

TEST_F(PlaylistViewModelBatchScan, TheRealScannerFindsTheReferenceShotInEachFile) {
    // Replaces the fake that the fixture installed, so from here on the clips are really read.
    playlist.setBatchScanServices(ScanServices::standard());
    const QString a = q(fixtures::returningShotClip(30));
    const QString b = q(fixtures::testPatternInTheMiddleClip());
    const QString c = q(fixtures::withoutTestPatternClip());
    ASSERT_TRUE(finished(playlist.addFiles(
        {QUrl::fromLocalFile(a), QUrl::fromLocalFile(b), QUrl::fromLocalFile(c)})));
    ASSERT_EQ(playlist.items().size(), 3u);
    const auto configuration = ShotDetectionSettings::similarShotScanConfiguration();

    // From A at 2 s: its shot in A (twice) and in B, nothing in C.
    const auto fromMovie = ReferenceFrameScanner::captureReference(a, sec(2), configuration);
    ASSERT_TRUE(finished(playlist.startBatchVisualScan(fromMovie, QUrl::fromLocalFile(a))));
    const auto& inA = item(0).segments;
    EXPECT_EQ(inA.size(), 2u) << ::testing::PrintToString(spans(inA));
    // The shot returns later in this clip, so 2 s and 12 s must fall into two different segments.
    EXPECT_EQ(holding(inA, 2), 1);
    EXPECT_EQ(holding(inA, 12), 1);
    const auto& inB = item(1).segments;
    EXPECT_EQ(inB.size(), 1u) << ::testing::PrintToString(spans(inB));
    EXPECT_EQ(holding(inB, 5), 1);
    EXPECT_TRUE(item(2).segments.empty()) << ::testing::PrintToString(spans(item(2).segments));

    // A picture shown nowhere: no file gets a segment, not even at its time.
    for (int i : {0, 1, 2}) playlist.updateSegments(item(i).id, {});
    const auto fromImage =
        ReferenceFrameScanner::captureReference(fixtures::loadShotFrame(5, 1.0, fixtures::ShotVariant::Plain), configuration);
    // The picture belongs to no file of the playlist, so there is no source to pass.
    ASSERT_TRUE(finished(playlist.startBatchVisualScan(fromImage, std::nullopt)));
    for (int i : {0, 1, 2}) EXPECT_TRUE(item(i).segments.empty()) << i;
}

TEST_F(PlaylistViewModelBatchScan, TheRealPersonScanFindsTheReferencePersonInEachFile) {
    ModelFolders models(embedderFolders());
    FixedSegments oneSecond;
    playlist.setBatchScanServices(ScanServices::standard());
    // The red person 0-2 s and 6-8 s, nobody and then the blue person between.
    const QString stretches = q(fixtures::personStretchesMovie());
    const QString blue = q(fixtures::stillMovie(fixtures::tintedPhoto(fixtures::Tint::blue), "face_blue.mp4"));
    const QString red = q(fixtures::stillMovie(fixtures::tintedPhoto(fixtures::Tint::red), "face_red.mp4"));
    ASSERT_TRUE(finished(playlist.addFiles(
        {QUrl::fromLocalFile(stretches), QUrl::fromLocalFile(blue), QUrl::fromLocalFile(red)})));
    ASSERT_EQ(playlist.items().size(), 3u);
    // Taken at 1 s, inside the first stretch that shows the red person.
    const auto reference =
        FaceScanner::capturePrimaryReference(stretches, sec(1), ShotDetectionSettings::faceScanConfiguration());
    LogCapture log;

    ASSERT_TRUE(finished(playlist.startBatchPersonScan(reference, QUrl::fromLocalFile(stretches))));

    // A 1 s clip around a match at 1.75 s would run to 2.25 s, past the stretch, so the centres
    // are compared and not the ends.
    EXPECT_TRUE(centresWithin(item(0).segments, {{0, 2}, {6, 8}}));
    EXPECT_EQ(holding(item(0).segments, 1), 1) << ::testing::PrintToString(spans(item(0).segments));
    // Where the clips fall in the second stretch depends on the matches, so one that covers 6 s or
    // 7 s is enough.
    EXPECT_GE(holding(item(0).segments, 6) + holding(item(0).segments, 7), 1);
    // The reference's own moment (1 s) is a candidate of its own file only.
    EXPECT_TRUE(item(1).segments.empty()) << ::testing::PrintToString(spans(item(1).segments));
    EXPECT_FALSE(item(2).segments.empty());
    // One line for three files: the reference's own frame is queued just for the movie it came
    // from.
    EXPECT_EQ(log.count("^Enqueued reference frame at "), 1);
    EXPECT_TRUE(log.contains("Starting face scan: duration=00:00:08.000  interval=0.25s  threshold=0.6  minConf=0.45  "
                             "minArea=0.0040  frameSize=960x960"));
    // The blue file, where nothing is found, completes like the other two.
    EXPECT_EQ(log.count("^Scan complete: "), 3);
    EXPECT_EQ(playlist.batchScanProgress(), 1.0);
}

TEST_F(PlaylistViewModelBatchScan, TheRealObjectScanFindsTheClassInEachFile) {
    ObjectModelFolders models({objectDetectorFolder("guitar")});
    FixedSegments oneSecond;
    playlist.setBatchScanServices(ScanServices::standard());
    // Red, and so a "guitar" to this detector, at 2-4 s and 6-8 s.
    const QString red = q(fixtures::redStretchesMovie());
    const QString blue = q(fixtures::stillMovie(fixtures::tintedPhoto(fixtures::Tint::blue), "face_blue.mp4"));
    ASSERT_TRUE(finished(playlist.addFiles({QUrl::fromLocalFile(red), QUrl::fromLocalFile(blue)})));
    ASSERT_EQ(playlist.items().size(), 2u);
    LogCapture log;

    // This detector labels class 145 "guitar", as the start line below shows.
    ASSERT_TRUE(finished(playlist.startBatchObjectScan(145)));

    EXPECT_TRUE(centresWithin(item(0).segments, {{2, 4}, {6, 8}}));
    EXPECT_GE(holding(item(0).segments, 2) + holding(item(0).segments, 3), 1);
    EXPECT_GE(holding(item(0).segments, 6) + holding(item(0).segments, 7), 1);
    EXPECT_TRUE(item(1).segments.empty()) << ::testing::PrintToString(spans(item(1).segments));
    EXPECT_TRUE(log.contains("Starting object scan: target=guitar  duration=00:00:08.000  interval=0.25s  confidence=0.4"));
    // A sample every 0.25 s over 8 s makes 32 steps, and with both ends 33 samples. The pattern
    // asks for nonzero counts, so the blue file's line does not match; the next check counts both
    // files.
    EXPECT_EQ(log.count("^Scan complete: sampled=33  candidates=[1-9]\\d*  segments=[1-9]\\d*  wallMs="), 1);
    EXPECT_EQ(log.count("^Scan complete: "), 2);
}

TEST(BatchScan, SegmentRangeForMatchUsesTheCandidatesOwnTime) {
    struct Case {
        const char* name;
        bool fixed;
        double halfLength;
        MediaTime duration;
        double match;
        // Empty when no segment can be made, which is expected for an invalid or zero duration.
        std::optional<std::pair<double, double>> range;
        std::vector<double> playheads;  // where the shot detector was asked
    };
    // A fixed clip is the match plus and minus the half length, cut to the movie: 3 ± 5 gives 0-8,
    // and 58 ± 5 gives 53-60. In shot mode a match at 70 s is moved back to the end, 60, before
    // the detector is asked. Where the detector finds no cut, 3 ± 2.5 gives 0.5-5.5.
    const Case cases[] = {
        {"fixed 10 s around 3 s", true, 5, sec(60), 3, {{0, 8}}, {}},
        {"fixed, cut at the end", true, 5, sec(60), 58, {{53, 60}}, {}},
        {"fixed, invalid duration", true, 5, MediaTime::invalid(), 3, std::nullopt, {}},
        {"shot around the match", false, 2.5, sec(60), 30, {{25, 35}}, {30}},
        {"shot, match beyond the end", false, 2.5, sec(60), 70, {{25, 35}}, {60}},
        {"shot, zero duration", false, 2.5, sec(0), 3, std::nullopt, {}},
        {"shot, no cut: the fixed clip", false, 2.5, sec(60), 3, {{0.5, 5.5}}, {3}},
    };
    for (const Case& c : cases) {
        std::vector<double> playheads;
        ShotDetector detector = [&](const QString&, const ShotBoundaryDetector::Configuration&, double playhead,
                                    double, std::stop_token) -> std::optional<TimeRange> {
            playheads.push_back(playhead);
            if (playhead < 10) return std::nullopt;
            return TimeRange::fromStartEnd(sec(25), sec(35));
        };
        // A new maker for each case, because a maker remembers the stretches it has searched.
        const auto maker = BatchScan::segmentRangeForMatch({"movie.mp4", c.duration, {}, c.fixed, c.halfLength}, detector);
        Candidate candidate;
        candidate.time = sec(c.match);
        // Anchors and the combine flag are not the batch's business.
        candidate.shotDetectionAnchorTimes = {sec(1), sec(50)};
        candidate.combinesAnchorShotRanges = true;
        const auto range = maker(candidate, {});
        ASSERT_EQ(range.has_value(), c.range.has_value()) << c.name;
        if (range) {
            EXPECT_DOUBLE_EQ(range->start.seconds(), c.range->first) << c.name;
            EXPECT_DOUBLE_EQ(range->end().seconds(), c.range->second) << c.name;
        }
        // An empty list also proves that the fixed mode and an unusable duration do not ask the
        // detector at all.
        EXPECT_EQ(playheads, c.playheads) << c.name;
    }
}

// Matches inside one long shot search for it once: the shot found, or the
// stretch searched without a cut (each match then takes its fixed clip),
// answers every later match inside it.
TEST(BatchScan, OneSearchPerShotNotPerMatch) {
    struct Case {
        const char* name;
        std::optional<std::pair<double, double>> shot;  // what a search finds
        // The playheads at which a new search is expected; the other matches have to be answered
        // from memory.
        std::vector<double> searchedAt;
    };
    // With a window of 20 s, the search at 1 s covers matches up to 21 s. The next match outside
    // is at 22, whose search reaches 42, and then comes 43, which reaches past the end. Had a shot
    // over 0-60 been found, the first search would have answered for the whole clip.
    const Case cases[] = {
        {"a shot over the whole clip", {{0, 60}}, {1}},
        {"no cut within 20 s of a match", std::nullopt, {1, 22, 43}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> playheads;
        ShotDetector detector = [&](const QString&, const ShotBoundaryDetector::Configuration&, double playhead,
                                    double, std::stop_token) -> std::optional<TimeRange> {
            playheads.push_back(playhead);
            if (!c.shot) return std::nullopt;
            return TimeRange::fromStartEnd(sec(c.shot->first), sec(c.shot->second));
        };
        ShotBoundaryDetector::Configuration configuration;
        configuration.searchWindow = 20;
        const auto maker = BatchScan::segmentRangeForMatch({"movie.mp4", sec(60), configuration, false, 2.5}, detector);
        // Twenty matches, from 1 s to 58 s in steps of 3.
        for (double t = 1; t < 60; t += 3) {
            Candidate candidate;
            candidate.time = sec(t);
            const auto range = maker(candidate, {});
            ASSERT_TRUE(range) << t;
            if (c.shot) {
                EXPECT_EQ(range->start.seconds(), c.shot->first);
            } else {
                // Sharing a search does not mean sharing a clip: each match keeps its own range
                // cut to the movie, so 1 s gives 0-3.5 and 58 s gives 55.5-60.
                EXPECT_EQ(range->start.seconds(), std::max(0.0, t - 2.5)) << t;
                EXPECT_EQ(range->end().seconds(), std::min(60.0, t + 2.5)) << t;
            }
        }
        EXPECT_EQ(playheads, c.searchedAt);
    }
}

// An item's share stays short of whole while matches wait for their segment.
TEST(BatchScan, ItemFractionWaitsForTheLastSegment) {
    // With no matches reported there is nothing to wait for, so the scan's own fraction passes
    // through unchanged.
    EXPECT_DOUBLE_EQ(BatchScan::itemFraction(0.4, 0, 0), 0.4);
    EXPECT_DOUBLE_EQ(BatchScan::itemFraction(1.0, 3, 3), 1.0);
    // The scan itself is through here, yet the share keeps growing as matches get their segment,
    // and reaches 1 with the last of them.
    EXPECT_LT(BatchScan::itemFraction(1.0, 0, 5), BatchScan::itemFraction(1.0, 4, 5));
    EXPECT_LT(BatchScan::itemFraction(1.0, 4, 5), 1.0);
}

TEST(PlaylistViewModel, BatchScanFractionCountsTheFileDone) {
    struct Case {
        const char* name;
        int index, count;
        double processed, total;
        double expected;
    };
    // The result is the finished files plus the current file's share, divided by the count: (1 +
    // 5/10) / 4 = 0.375. The share is kept within 0 and 1, so 15 of 10 gives 2/4 and -1 gives 0. A
    // total or a count of 0 must not lead to a division by zero.
    const Case cases[] = {
        {"half of the second of four", 1, 4, 5, 10, 0.375},
        {"beyond the total counts the whole file", 1, 4, 15, 10, 0.5},
        {"a total of 0 counts nothing", 2, 4, 5, 0, 0.5},
        {"a negative report counts nothing", 0, 2, -1, 10, 0},
        {"no files", 0, 0, 5, 10, 0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(PlaylistViewModel::batchScanFraction(c.index, c.count, {c.processed, c.total}), c.expected)
            << c.name;
}

TEST(PlaylistViewModel, SheetHeaderTextNamesTheFileItsLengthAndSize) {
    struct Case {
        double seconds;
        std::optional<QSizeF> size;
        const char* expected;
    };
    // Seconds are cut, not rounded: 65.9 shows as 01:05 and 59.99 as 00:59. The hour appears once
    // there is one, so 3723 = 3600 + 120 + 3 reads 1:02:03.
    const Case cases[] = {
        {65.9, std::nullopt, "clip  ·  01:05"},
        {3723, std::nullopt, "clip  ·  1:02:03"},
        {59.99, std::nullopt, "clip  ·  00:59"},
        {65.9, QSizeF(1920, 1080), "clip  ·  01:05  ·  1920×1080"},
    };
    for (const Case& c : cases) {
        PlaylistItem item = PlaylistItem::make(QUrl::fromLocalFile("/videos/clip.mov"), sec(c.seconds));
        item.pixelSize = c.size;
        // The separator dot and the multiplication sign lie outside ASCII, so the expected text is
        // decoded explicitly as UTF-8.
        EXPECT_EQ(PlaylistViewModel::sheetHeaderText(item), QString::fromUtf8(c.expected));
    }
}

TEST(RecognitionScanReports, LogLines) {
    FaceScanner::Configuration face;
    face.sampleInterval = 1;
    // As a float this is slightly more than 0.6, and the line must still print it as 0.6.
    face.faceSimilarityThreshold = 0.6f;
    face.minimumFaceConfidence = 0.45f;
    face.minimumFaceArea = 0.004;
    face.maximumFrameSize = QSizeF(960, 960);
    // 3723.5 s is 1 h, 2 min and 3.5 s, written with milliseconds. An interval of 1 still gets a
    // decimal, and the area is written with four.
    EXPECT_EQ(RecognitionScanReports::faceStartLine(3723.5, face),
              "Starting face scan: duration=01:02:03.500  interval=1.0s  threshold=0.6  minConf=0.45  "
              "minArea=0.0040  frameSize=960x960");
    // The summary's fields are the sampled, candidate and segment counts in that order, and
    // 1234.56 ms is rounded to one decimal.
    EXPECT_EQ(RecognitionScanReports::completionLine({120, 7, 3}, 1234.56),
              "Scan complete: sampled=120  candidates=7  segments=3  wallMs=1234.6");
    // Invalid and indefinite times have no number to print and share one text, while a zero length
    // is written as a number.
    EXPECT_EQ(RecognitionScanReports::skippedLine(MediaTime::invalid()), "Scan skipped: invalid duration");
    EXPECT_EQ(RecognitionScanReports::skippedLine(MediaTime::indefinite()), "Scan skipped: invalid duration");
    EXPECT_EQ(RecognitionScanReports::skippedLine(sec(0)), "Scan skipped: duration=0.0");

    ObjectScanner::Configuration object;
    object.sampleInterval = 0.25;
    object.confidenceThreshold = 0.4f;
    // The sixth label, then indices the detector has no label for.
    const std::pair<int, const char*> targets[] = {{5, "car"}, {250, "class 250"}, {-1, "class -1"}};
    // An index without a label, negative ones included, must produce a readable name and not reach
    // outside the label list.
    for (const auto& [index, target] : targets)
        EXPECT_EQ(RecognitionScanReports::objectStartLine(index, 65.25, object),
                  QString("Starting object scan: target=%1  duration=00:01:05.250  interval=0.25s  confidence=0.4")
                      .arg(target));
}
