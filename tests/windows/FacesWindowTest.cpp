#include "windows/FacesWindow.h"

#include "WindowTestSupport.h"
#include "scans/ScanTestSupport.h"
#include "widgets/ContentUnavailableView.h"

#include <QAction>
#include <QMenu>

using namespace tessaly;
using namespace tessaly::testing;

namespace {

using Entry = TrimViewModel::DetectedFaceEntry;

// The two flags choose the card's state: no picture leaves it loading, and no reference leaves
// Find Shots disabled. The reference is default constructed, because its presence alone is enough
// for the menu.
Entry entry(double time, bool withThumbnail, bool withReference) {
    Entry e;
    e.time = seconds(time);
    if (withThumbnail) {
        QImage picture(320, 180, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        e.thumbnail = picture;
    }
    if (withReference) e.faceReference = FaceScanner::CapturedFaceReference{};
    return e;
}

class FacesWindowTest : public LoadedViewModelTest {
protected:
    // Replaces the whole list through the observable, so a window that is already open follows the
    // change.
    void setFaces(std::vector<Entry> entries) { writable(vm.faces.detectedFaces).set(std::move(entries)); }

    static bool findShotsEnabled(FacesWindow& window, int row) {
        // The menu is made without a parent, so the unique_ptr is its owner and deletes it on
        // return.
        std::unique_ptr<QMenu> menu(window.makeCardMenu(row, nullptr));
        const QList<QAction*> actions = menu->actions();
        EXPECT_EQ(actions.size(), 1);
        EXPECT_EQ(actions.at(0)->text(), "Find Shots");
        return actions.at(0)->isEnabled();
    }
};

}  // namespace

TEST_F(FacesWindowTest, CardsShowTheirPictureTimeAndWhetherShotsCanBeFound) {
    Entry failed = entry(2, false, false);
    // This flag is all that separates the failed card from the loading one, since neither has a
    // picture.
    failed.thumbnailFailed = true;
    // The times are deliberately out of order: the titles count list positions, so 1.25 s is Face
    // 1 and 0.5 s is Face 2. The value 3725.5 is 3600 + 2 * 60 + 5.5, which reads 01:02:05.500.
    setFaces({entry(1.25, true, true), entry(0.5, false, false), entry(3725.5, true, false), failed});
    FacesWindow window(activeWindow);
    ASSERT_FALSE(window.showsEmptyState());
    const auto* model = window.model();
    using State = DetectedFacesModel::ThumbnailState;
    const struct {
        QString title, time, toolTip;
        State state;
        bool findShots;
    } cases[] = {
        {"Face 1", "00:00:01.250", "Jump to 00:00:01.250", State::shown, true},
        {"Face 2", "00:00:00.500", "Jump to 00:00:00.500", State::loading, false},
        {"Face 3", "01:02:05.500", "Jump to 01:02:05.500", State::shown, false},
        {"Face 4", "00:00:02.000", "Jump to 00:00:02.000", State::failed, false},
    };
    ASSERT_EQ(model->rowCount(), 4);
    for (int row = 0; row < 4; ++row) {
        const QModelIndex index = model->index(row);
        EXPECT_EQ(index.data(Qt::DisplayRole).toString(), cases[row].title);
        EXPECT_EQ(index.data(DetectedFacesModel::timeTextRole).toString(), cases[row].time);
        EXPECT_EQ(index.data(Qt::ToolTipRole).toString(), cases[row].toolTip);
        EXPECT_EQ(State(index.data(DetectedFacesModel::thumbnailStateRole).toInt()), cases[row].state);
        EXPECT_EQ(findShotsEnabled(window, row), cases[row].findShots) << row;
    }
    EXPECT_TRUE(window.clearAllAction()->isEnabled());

    // A thumbnail filled in later replaces the spinner in place.
    auto faces = vm.faces.detectedFaces();
    // Row 1 was loading. The model pointer taken before the change is used again afterwards, so
    // the window has to update the same model and not swap in another.
    faces[1].thumbnail = *faces[0].thumbnail;
    setFaces(faces);
    EXPECT_EQ(State(model->index(1).data(DetectedFacesModel::thumbnailStateRole).toInt()), State::shown);
}

TEST_F(FacesWindowTest, AClickSeeksThePlayerExactlyToTheFace) {
    setFaces({entry(0.25, true, false), entry(1.25, false, false)});
    FacesWindow window(activeWindow);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.resize(520, 480);
    // A resize may reach the viewport later, so the card positions are read only after it has
    // grown wide enough.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.grid()->viewport()->width() > 460; }));
    // Two adaptive columns side by side, each wider than the minimum.
    const QRect first = window.grid()->visualRect(window.model()->index(0));
    const QRect second = window.grid()->visualRect(window.model()->index(1));
    EXPECT_EQ(first.top(), second.top());
    EXPECT_GT(first.width(), FacesWindow::minimumColumnWidth);
    // visualRect gives viewport coordinates, so the click has to go to the viewport and not to the
    // grid itself.
    QTest::mouseClick(window.grid()->viewport(), Qt::LeftButton, {}, second.center());
    // Comparing the whole list also proves that the click caused a single player call. Both
    // tolerances are zero, which asks for the exact time.
    EXPECT_EQ(player->calls, QStringList{"seek 1.25 tol 0/0"});
    EXPECT_EQ(vm.playback.pendingTimelineScrubFraction(), std::nullopt);
}

TEST_F(FacesWindowTest, ClearAllEmptiesTheGridWithoutAnUndoStep) {
    vm.toggleAudioSolo(vm.audio.audioTracks().front().id);
    // Both baselines are taken after the solo toggle, so anything that edit recorded is already
    // counted and a difference later can come only from the faces.
    const int steps = undoSteps();
    const int count = vm.editing.undoManager.stack().count();
    setFaces({entry(0.25, true, true), entry(0.5, false, false)});
    FacesWindow window(activeWindow);
    window.clearAllAction()->trigger();
    EXPECT_TRUE(vm.faces.detectedFaces().empty());
    EXPECT_TRUE(window.showsEmptyState());
    EXPECT_EQ(window.emptyState()->title(), "No Faces Detected");
    EXPECT_FALSE(window.clearAllAction()->isEnabled());
    EXPECT_EQ(undoSteps(), steps);
    EXPECT_EQ(vm.editing.undoManager.stack().count(), count);
}

TEST_F(FacesWindowTest, WithoutAMainWindowTheEmptyStateShows) {
    setFaces({entry(0.25, true, true)});
    // The face stays in vm while no view model is active. Setting vm again below must bring it
    // back in the same window, without a new setFaces call.
    activeWindow.activeViewModel.set(nullptr);
    FacesWindow window(activeWindow);
    EXPECT_TRUE(window.showsEmptyState());
    EXPECT_FALSE(window.clearAllAction()->isEnabled());
    activeWindow.activeViewModel.set(&vm);
    EXPECT_FALSE(window.showsEmptyState());
    EXPECT_TRUE(window.clearAllAction()->isEnabled());
}

TEST_F(FacesWindowTest, FindShotsEmptiesTheGridBeforeTheScansMatchesArrive) {
    // A person scan whose engine waits for the test, then matches at 0.5 s.
    Gate gate;
    std::optional<FaceScanner::CapturedFaceReference> searched;
    ScanServices engines;
    // This engine stands in for the face scanner. It records the reference it was given, stops at
    // the gate, and then passes one candidate at 0.5 s through the real callbacks.
    engines.scanFaces = [&](const QString&, double, const FaceScanner::CapturedFaceReference& reference,
                            const FaceScanner::Configuration&, int, const FaceScanner::ProgressHandler&,
                            const PipelineCallbacks& callbacks, std::stop_token stop) {
        // Stored before the gate, so the test can read it as soon as it has seen the gate reached.
        searched = reference;
        // A false result means the scan was stopped while waiting, and an empty summary ends it
        // without matches.
        if (!gate.wait(stop)) return FaceScanner::Summary{};
        const auto summary = runCandidates({candidateAt(0.5)}, callbacks, stop);
        return FaceScanner::Summary{summary.sampledFrameCount, summary.candidateCount, summary.detectedSegmentCount};
    };
    // Turns any playhead into a half-second shot without reading the video, so 0.5 gives the range
    // 0.5 to 1.0.
    engines.detectShot = [](const QString&, const ShotBoundaryDetector::Configuration&, double playhead, double,
                            std::stop_token) -> std::optional<TimeRange> {
        return TimeRange::fromStartEnd(seconds(playhead), seconds(playhead + 0.5));
    };
    vm.scanServices = std::make_shared<const ScanServices>(engines);
    Entry person = entry(1.25, true, true);
    person.faceReference->time = seconds(1.25);
    person.faceReference->prototypeEmbedding = {1, 0, 0};
    // The person sits in row 1 behind another face with a reference, so a menu that used the wrong
    // row would search for the wrong time.
    setFaces({entry(0.25, true, true), person});
    FacesWindow window(activeWindow);

    std::unique_ptr<QMenu> menu(window.makeCardMenu(1, nullptr));
    menu->actions().at(0)->trigger();
    ASSERT_TRUE(gate.reached());
    EXPECT_EQ(player->calls.first(), "seek 1.25 tol 0/0");
    ASSERT_TRUE(searched);
    EXPECT_EQ(searched->time, seconds(1.25));
    EXPECT_EQ(searched->prototypeEmbedding, person.faceReference->prototypeEmbedding);
    // The engine is still held at the gate, so the empty grid can't be the result of the scan. The
    // old faces were cleared when it started.
    EXPECT_TRUE(window.showsEmptyState());
    EXPECT_EQ(window.model()->rowCount(), 0);

    gate.open();
    // No active scan kind means the scan has ended, so the rows read below are final apart from
    // their pictures.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !vm.scan.activeScanKind(); }, kScanTimeout));
    ASSERT_FALSE(window.showsEmptyState());
    ASSERT_EQ(window.model()->rowCount(), 1);
    EXPECT_EQ(window.model()->index(0).data(DetectedFacesModel::timeTextRole).toString(), "00:00:00.500");
    // The match's own picture comes later, made from the open clip.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.model()->anyLoading(); }, kScanTimeout));
    EXPECT_EQ(DetectedFacesModel::ThumbnailState(
                  window.model()->index(0).data(DetectedFacesModel::thumbnailStateRole).toInt()),
              DetectedFacesModel::ThumbnailState::shown);
}
