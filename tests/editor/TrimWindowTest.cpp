/*
 * Drives an editor window the way a user or the command line would: URLs are dropped or passed in,
 * sheets are accepted or rejected, and the outcome is read from the view model, the widgets and
 * fake players that record their calls. The fixture holds the state its windows share and builds
 * them around it. Loading, layout and deletion finish later on the event loop, so tests wait for a
 * condition, or flush layout requests with settle(), before they look. Media files are made by
 * name, and asking for the same name again gives the URL to compare with.
 */
#include "editor/TrimWindow.h"
#include "support/Paths.h"
#include "support/TrimViewModelTestAccess.h"

#include "core/ActiveTrimWindowState.h"
#include "core/FakePlayer.h"
#include "core/TrimViewModel.h"
#include "editor/PlayerPreviewView.h"
#include "editor/StillImageDurationSheet.h"
#include "editor/TrimView.h"
#include "editor/WindowSheets.h"
#include "fixtures/Fixtures.h"
#include "fixtures/MediaFixtures.h"
#include "fixtures/PlaylistFixtures.h"
#include "widgets/ControlWidgets.h"
#include "widgets/WindowOpener.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QDropEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <atomic>
#include <gtest/gtest.h>

using namespace tessaly;
using tessaly::testing::FakePlayer;
using tessaly::testing::fileUrl;

namespace {

// Milliseconds, as QTest::qWaitFor takes them: one minute. It is an upper bound only, since a wait
// returns as soon as its condition holds.
constexpr int kTimeout = 60000;

// The number changes only the file name, not the picture, so movies are told apart by URL. Tests
// call this again to get the expected URL, so the same number has to give the same path. At 10
// frames a second for 2 s there are 20 frames, with a keyframe at least every 10, and no audio
// stream.
QUrl movie(int n) {
    return fileUrl(fixtures::generate("window_movie_" + std::to_string(n) + ".mp4",
                                      {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=2", "-c:v",
                                       "libx264", "-g", "10", "-pix_fmt", "yuv420p"}));
}

QUrl audioFile() { return fileUrl(fixtures::silenceClip({}, 3)); }

// The picture is the same whatever the name, so a test that needs two different images has to pass
// two names.
QUrl image(const std::string& name) {
    QImage picture(32, 24, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return fileUrl(fixtures::writeOnce(name, png));
}

// Opens nothing and only notes the identifiers in the order they are asked for, so a test sees
// repeated requests as well as missing ones.
struct RecordingOpener : WindowOpener {
    QStringList opened;
    void openWindow(const QString& identifier, TrimViewModel&) override { opened << identifier; }
};

// Windows are locals of the test body and are destroyed before the fixture's members. That order
// matters: a window is given activeWindow and opener, and its player factory captures the fixture
// to append to players.
class TrimWindowTest : public ::testing::Test {
protected:
    // A window over a view model whose players are fakes.
    std::unique_ptr<TrimWindow> makeWindow() {
        auto vm = std::make_unique<TrimViewModel>();
        // Set before the window is built around the model, so no real player gets made. The
        // fixture keeps its own reference to each fake, which leaves the recorded calls readable
        // after the model has let go of the player.
        vm->playerFactory = [this] {
            auto p = std::make_shared<FakePlayer>();
            p->autoCompleteSeeks = true;
            players.push_back(p);
            return p;
        };
        auto window = std::make_unique<TrimWindow>(activeWindow, &opener, std::move(vm));
        window->resize(900, 650);
        return window;
    }

    // Takes the text after the five characters of "load " from the recorded calls, player by
    // player. A file loaded twice appears twice, so the size of the list counts loads, and it
    // covers the windows of the whole test.
    QStringList loadedPaths() const {
        QStringList paths;
        for (const auto& p : players)
            for (const QString& call : p->calls)
                if (call.startsWith("load ")) paths << call.mid(5);
        return paths;
    }

    // Sends the enter event first, as a real drag does, but returns only whether the drop itself
    // was accepted. The mime data lives on this stack frame, so the window has to take the URLs
    // while it handles the event. An accepted drop does not mean a finished load; callers wait for
    // that.
    static bool drop(TrimWindow& window, const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &enter);
        QDropEvent event(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &event);
        return event.isAccepted();
    }

    // Keeps processing events while it waits, which is what lets queued results of background work
    // reach the view model.
    static bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, kTimeout); }

    ActiveTrimWindowState activeWindow;
    RecordingOpener opener;
    std::vector<std::shared_ptr<FakePlayer>> players;
};

}  // namespace

TEST_F(TrimWindowTest, OnlyTheFirstDroppedFileOpens) {
    auto window = makeWindow();
    EXPECT_TRUE(drop(*window, {movie(1), movie(2), movie(3)}));
    ASSERT_TRUE(waitFor([&] { return window->viewModel().playback.player() != nullptr; }));
    EXPECT_EQ(window->viewModel().source.sourceURL(), movie(1));
    // Comparing the entire list, not just the source URL, shows that the second and third files
    // were not even loaded and then replaced.
    EXPECT_EQ(loadedPaths(), QStringList{movie(1).toLocalFile()});
    EXPECT_EQ(window->windowTitle(), "Tessaly - window_movie_1");
}

TEST_F(TrimWindowTest, AtItsMinimumSizeNoControlIsSqueezedAndThePlayerKeepsItsMinimum) {
    auto window = makeWindow();
    window->show();
    ASSERT_TRUE(drop(*window, {movie(1)}));
    ASSERT_TRUE(waitFor([&] { return window->viewModel().playback.player() != nullptr; }));
    // With a player the bar holds the most: the aspect toggles join it.
    for (int pass = 0; pass < 3; ++pass) {
        // Handling a layout request can raise the window's minimum and post further requests, so
        // the flush and the resize are repeated. Asking for 1 x 1 makes the window stop at
        // whatever its minimum is by then.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        window->resize(1, 1);
    }
    EXPECT_GE(window->width(), 700);
    EXPECT_GE(window->height(), 500);
    TrimView* view = window->view();
    EXPECT_GE(view->preview()->width(), TrimView::kMinimumPlayerSize.width());
    EXPECT_GE(view->preview()->height(), TrimView::kMinimumPlayerSize.height());
    int checked = 0;
    for (QAbstractButton* button : view->controlBarSlot()->findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(window.get())) continue;
        ++checked;
        EXPECT_GE(button->width(), button->sizeHint().width()) << button->objectName().toStdString();
        // The text is measured on its own as well, so a size hint that is itself too small for the
        // label would not pass.
        if (!button->text().isEmpty()) {
            EXPECT_GE(button->width(), button->fontMetrics().horizontalAdvance(button->text()))
                << button->objectName().toStdString();
        }
    }
    // Without a floor on the count, a bar whose buttons were hidden or not found would pass with
    // nothing checked.
    EXPECT_GT(checked, 10);
}

TEST_F(TrimWindowTest, AWebLinkIsRefusedAndATextFileAcceptedWithoutEffect) {
    auto window = makeWindow();
    EXPECT_FALSE(drop(*window, {QUrl("https://example.com/clip.mp4")}));
    // Paired with the web link, this shows that acceptance follows from the URL being a local file
    // and not from its contents: the text file is taken, yet no media, sheet or error results.
    EXPECT_TRUE(drop(*window, {fileUrl(fixtures::writeOnce("window_notes.txt", "words\n"))}));
    EXPECT_EQ(window->viewModel().source.loadedMediaKind(), TrimViewModel::LoadedMediaKind::none);
    EXPECT_FALSE(window->stillImageSheet());
    EXPECT_FALSE(window->viewModel().presentation.showError());
    // The command line's form of the same: only file URLs are opened.
    window->openURL(QUrl("https://example.com/clip.mp4"));
    EXPECT_EQ(window->viewModel().source.loadedMediaKind(), TrimViewModel::LoadedMediaKind::none);
}

TEST_F(TrimWindowTest, AnImageProposesTheAudioLengthInTheAudioOnlyStateAndTenSecondsBesideAMovie) {
    auto window = makeWindow();
    TrimViewModel& vm = window->viewModel();
    window->show();
    const QFuture<void> audio = vm.loadAudioOnly(audioFile(), false);
    ASSERT_TRUE(waitFor([&] { return audio.isFinished(); }));
    ASSERT_EQ(vm.source.loadedMediaKind(), TrimViewModel::LoadedMediaKind::audioOnly);

    EXPECT_TRUE(drop(*window, {image("window_still_a.png")}));
    ASSERT_TRUE(window->stillImageSheet());
    // The silent clip is 3 s long. Its length is measured from a file, hence the tolerance,
    // whereas the ten seconds further down are a fixed value and compared exactly.
    EXPECT_NEAR(window->stillImageSheet()->durationSeconds(), 3.0, 0.05);
    window->stillImageSheet()->reject();

    window->openIncomingURL(movie(1));
    ASSERT_TRUE(waitFor([&] { return vm.source.loadedMediaKind() == TrimViewModel::LoadedMediaKind::video; }));
    window->openIncomingURL(image("window_still_a.png"));
    ASSERT_TRUE(window->stillImageSheet());
    // The same image now gets another proposal. Ten seconds matches neither the 3 s clip nor the 2
    // s movie, so it cannot have been taken from either.
    EXPECT_DOUBLE_EQ(window->stillImageSheet()->durationSeconds(), 10.0);
}

TEST_F(TrimWindowTest, ASecondImageReplacesTheOpenRequest) {
    auto window = makeWindow();
    window->show();
    window->openIncomingURL(image("window_still_a.png"));
    // Replacing the request may delete the first sheet, so it is held by a QPointer, and the check
    // below accepts a deleted sheet as well as a hidden one.
    QPointer<StillImageDurationSheet> first = window->stillImageSheet();
    ASSERT_TRUE(first);
    window->openIncomingURL(image("window_still_b.png"));
    StillImageDurationSheet* second = window->stillImageSheet();
    ASSERT_TRUE(second);
    EXPECT_NE(second, first.data());
    EXPECT_TRUE(!first || !first->isVisible());
    EXPECT_TRUE(second->isVisible());

    // Accepting starts the load of the second image and ends the sheet, so the raw pointer is not
    // used after this.
    second->accept();
    TrimViewModel& vm = window->viewModel();
    ASSERT_TRUE(waitFor([&] { return vm.source.loadedMediaKind() == TrimViewModel::LoadedMediaKind::stillImage; }));
    EXPECT_EQ(vm.source.projectDisplayURL(), image("window_still_b.png"));
    EXPECT_FALSE(window->stillImageSheet());
}

TEST_F(TrimWindowTest, ClosingRecordsOnlyTheActiveWindowsResignation) {
    auto first = makeWindow();
    auto second = makeWindow();
    first->show();
    second->show();
    // The window shown last is the active one. Closing the other must leave this record alone, and
    // closing this one clears it without handing it back to the first.
    ASSERT_EQ(activeWindow.activeViewModel().data(), &second->viewModel());

    first->close();
    EXPECT_EQ(activeWindow.activeViewModel().data(), &second->viewModel());
    second->close();
    EXPECT_EQ(activeWindow.activeViewModel().data(), nullptr);
    EXPECT_FALSE(second->viewModel().desktopServices);
}

TEST_F(TrimWindowTest, ChoosingThePlaylistItemAlreadyOpenDoesNotReloadIt) {
    auto window = makeWindow();
    TrimViewModel& vm = window->viewModel();
    for (int n : {1, 2}) {
        const QFuture<void> load = vm.loadVideo(movie(n));
        ASSERT_TRUE(waitFor([&] { return load.isFinished(); }));
    }
    ASSERT_EQ(loadedPaths().size(), 2);
    ASSERT_TRUE(vm.playlist.itemForURL(movie(1)) && vm.playlist.itemForURL(movie(2)));
    const QUuid first = vm.playlist.itemForURL(movie(1))->id;
    const QUuid second = vm.playlist.itemForURL(movie(2))->id;
    ASSERT_EQ(vm.playlist.activeItemID(), second);

    // Clearing the item first makes choosing it again a real change of value. The load count still
    // stays at two, because that item's movie is already the source.
    vm.playlist.activeItemID.set(std::nullopt);
    vm.playlist.activeItemID.set(second);
    EXPECT_EQ(loadedPaths().size(), 2);

    // The first movie was loaded before but is no longer the source, so choosing it does load it
    // again: the third load.
    vm.playlist.activeItemID.set(first);
    ASSERT_TRUE(waitFor([&] { return vm.source.sourceURL() == movie(1) && loadedPaths().size() == 3; }));
}

TEST_F(TrimWindowTest, ARaisedCounterAsksTheOpenerOnce) {
    auto window = makeWindow();
    TrimViewModel& vm = window->viewModel();
    // Writing 1 a second time is no new request, so "faces-window" is expected once in the list
    // although the counter is written twice.
    writable(vm.faces.facesWindowOpenRequest).set(1);
    writable(vm.faces.facesWindowOpenRequest).set(1);
    (void)vm.loadAudioOnly(audioFile(), true);
    ASSERT_TRUE(waitFor([&] { return vm.audio.audioTracksWindowOpenRequest() == 1; }));
    EXPECT_EQ(opener.opened, (QStringList{"faces-window", "audio-tracks-window"}));
}

TEST_F(TrimWindowTest, TheErrorAlertShowsTheMessageAndItsOkLowersTheFlag) {
    auto window = makeWindow();
    window->show();
    TrimViewModel& vm = window->viewModel();
    (void)vm.loadVideo(fileUrl(fixtures::cacheDir() / "window_missing.mov"));
    ASSERT_TRUE(waitFor([&] { return vm.presentation.showError(); }));
    // The index is the alert's place in the window's list of sheet bindings, so reordering that
    // list means changing the number here.
    auto* alert = qobject_cast<QMessageBox*>(window->sheets()->dialog(1));
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->windowTitle(), "Error");
    EXPECT_EQ(alert->informativeText(), *vm.presentation.errorMessage());
    EXPECT_TRUE(alert->isVisible());
    alert->buttons().first()->click();
    EXPECT_FALSE(vm.presentation.showError());
    EXPECT_FALSE(window->sheets()->dialog(1));

    // Without a message the alert says so.
    writable(vm.presentation.errorMessage).set(std::nullopt);
    // The message is cleared before the flag goes up, since the alert is read straight after this
    // line and has to be built from the message as it stands then.
    writable(vm.presentation.showError).set(true);
    alert = qobject_cast<QMessageBox*>(window->sheets()->dialog(1));
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->informativeText(), "Unknown error");
}

// A binding joins three functions: one picks the model's flag, one builds the dialog, one runs on
// dismissal. The first returns a reference, so it yields the model's own property and not a copy.
// dialog() takes the index of the binding.
TEST(WindowSheets, LoweringByTheModelClosesWithoutDismissingAndUnbuiltSheetsShowNothing) {
    TrimViewModel vm;
    QWidget window;
    int dismissals = 0;
    const std::vector<SheetBinding> bindings{
        {[](const TrimViewModel& m) -> auto& { return m.presentation.isContactSheetPresented; },
         [](const SheetContext& c) -> QDialog* { return new QDialog(c.window); },
         [&](TrimViewModel&) { ++dismissals; }},
        {[](const TrimViewModel& m) -> auto& { return m.presentation.isFaceSheetPresented; }, nullptr,
         [&](TrimViewModel&) { ++dismissals; }},
    };
    WindowSheets sheets({vm, &window, {}}, bindings);

    writable(vm.presentation.isContactSheetPresented).set(true);
    QPointer<QDialog> dialog = sheets.dialog(0);
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    writable(vm.presentation.isContactSheetPresented).set(false);
    EXPECT_FALSE(sheets.dialog(0));
    EXPECT_TRUE(!dialog || !dialog->isVisible());

    writable(vm.presentation.isContactSheetPresented).set(true);
    sheets.dialog(0)->reject();  // the user closes it
    // One dismissal in total, from the reject alone: the earlier lowering of the flag by the model
    // closed the dialog without adding to the count.
    EXPECT_EQ(dismissals, 1);

    writable(vm.presentation.isFaceSheetPresented).set(true);
    // This binding has no builder, so raising its flag gives no dialog, and its dismissal function
    // is not run either.
    EXPECT_FALSE(sheets.dialog(1));
    EXPECT_EQ(dismissals, 1);
}

TEST_F(TrimWindowTest, AClosedWindowKeepsItsViewModelUntilItsExportEnds) {
    auto window = makeWindow();
    QPointer<TrimViewModel> vm = &window->viewModel();
    // The job runs on another thread while the test goes on to close the window, and it uses both
    // flags by reference. They are atomic for that reason, and the test has to wait for the job
    // before these locals go out of scope.
    std::atomic<bool> release = false;
    std::atomic<bool> stopAsked = false;
    (void)startJob(internals(*vm).exportJob(), vm.data(),
                   [&](const JobControl& control) {
                       while (!release) QThread::msleep(5);
                       // Read only after release is set, by which time the window is closed and
                       // destroyed, so a stop requested by either step would be seen.
                       stopAsked = control.stop().stop_requested();
                   },
                   [](JobOutcome<std::monostate>) {});
    window->show();
    window->close();
    window.reset();

    // The window is gone, yet its model lives on in the list of models finishing work. Once the
    // job ends the model is deleted and leaves the list.
    ASSERT_TRUE(vm);
    EXPECT_TRUE(TrimWindow::viewModelsFinishingWork().contains(vm.data()));
    release = true;
    EXPECT_TRUE(waitFor([&] { return vm.isNull(); }));
    EXPECT_FALSE(stopAsked) << "the export ran to its end";
    EXPECT_TRUE(TrimWindow::viewModelsFinishingWork().isEmpty());
}

namespace {

// Two segments of the loaded movie: two export ranges, so Export becomes the
// split button.
TrimSelection twoSegmentsOf(const TrimViewModel& vm) {
    // Adds to a copy of the current selection, so the result holds two segments only if the movie
    // was loaded without any. They run from 0.2 to 0.7 s and from 1.0 to 1.5 s, inside the 2 s
    // movie and with a gap between them.
    TrimSelection two = vm.editing.selection();
    for (double start : {0.2, 1.0}) {
        TrimSegment segment;
        segment.inPoint = MediaTime::fromSeconds(start, 600);
        segment.outPoint = MediaTime::fromSeconds(start + 0.5, 600);
        two.segments.push_back(segment);
    }
    return two;
}

// Delivers pending layout requests for all widgets and leaves other queued events alone. A layout
// that changes can ask its parent to lay out again, hence several passes.
void settle() {
    for (int pass = 0; pass < 3; ++pass) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

// Every shown control of the bottom area lies inside the window, keeps the
// width its content asks for, and overlaps no other shown control.
void expectNothingClippedOrOverlapping(TrimWindow& window, const std::string& state) {
    SCOPED_TRACE(state);
    QWidget* bottom = window.view()->bottomArea();
    const QRect inside = bottom->rect();
    std::vector<std::pair<QWidget*, QRect>> placed;
    for (QWidget* control : bottom->findChildren<QWidget*>()) {
        const bool isControl = qobject_cast<QAbstractButton*>(control) || qobject_cast<QLabel*>(control) ||
                               qobject_cast<QSlider*>(control) || qobject_cast<QProgressBar*>(control);
        if (!isControl || !control->isVisibleTo(&window)) continue;
        // Parts drawn inside a button belong to it.
        if (qobject_cast<QAbstractButton*>(control->parentWidget())) continue;
        // Controls sit at different depths, so their positions are mapped to the bottom area
        // before they are compared with its rectangle and with one another.
        const QRect rect(control->mapTo(bottom, QPoint(0, 0)), control->size());
        const std::string name = control->objectName().toStdString() + " " + control->metaObject()->className();
        EXPECT_TRUE(inside.contains(rect)) << name;
        // A minimum width of 0 means none was set, and the widget's own minimum hint is used in
        // its place.
        const int least = control->minimumWidth() > 0 ? control->minimumWidth() : control->minimumSizeHint().width();
        EXPECT_GE(control->width(), least) << name;
        // Comparing with the controls placed so far covers each pair once. Neighbours that merely
        // touch pass: pixels 0 to 49 and 50 to 99 share none.
        for (const auto& [other, otherRect] : placed)
            EXPECT_FALSE(rect.intersects(otherRect)) << name << " overlaps " << other->objectName().toStdString();
        placed.emplace_back(control, rect);
    }
    EXPECT_GT(placed.size(), 10u);
}

}  // namespace

// Nothing the window shows changes its size: not loading a file, not the
// split Export button of two segments, not a hint, a scan's status or an
// export. At its minimum of 700 points wide, every control still fits.
TEST_F(TrimWindowTest, KeepsItsSizeWhateverItShows) {
    auto window = makeWindow();
    window->show();
    window->resize(1, 1);
    settle();
    EXPECT_EQ(window->minimumSize().width(), TrimView::kMinimumSize.width());
    EXPECT_EQ(window->width(), TrimView::kMinimumSize.width());
    EXPECT_GE(window->height(), TrimView::kMinimumSize.height());
    // Taken from the empty window at its minimum and compared after each state below, so a state
    // that widens the minimum fails even if the window itself has not grown.
    const QSize size = window->size();
    const QSize minimum = window->minimumSize();
    TrimViewModel& vm = window->viewModel();
    const auto expectUnchanged = [&](const std::string& state) {
        settle();
        EXPECT_EQ(window->size(), size) << state;
        EXPECT_EQ(window->minimumSize(), minimum) << state;
        expectNothingClippedOrOverlapping(*window, state);
    };
    expectUnchanged("empty");

    ASSERT_TRUE(drop(*window, {movie(1)}));
    ASSERT_TRUE(waitFor([&] { return vm.playback.player() != nullptr && vm.source.asset(); }));
    expectUnchanged("loaded");
    EXPECT_GE(window->view()->preview()->height(), TrimView::kMinimumPlayerSize.height());

    writable(vm.editing.selection).set(twoSegmentsOf(vm));
    expectUnchanged("two segments");

    writable(vm.source.transientGopHint)
        .set(QStringLiteral("Long GOP — lossless cuts snap to keyframes (10.0s apart)  •  Long video — try a ±10 min "
                            "search window, 2 s scan interval, and lower sensitivity (see Settings)"));
    expectUnchanged("hints");
    // Read whole, on more lines, at the narrowest.
    auto* hint = window->findChild<ElidingLabel*>("gopHint");
    ASSERT_TRUE(hint);
    // Not elided and taller than one line of its font: the hint has wrapped instead of being cut.
    EXPECT_FALSE(hint->isElided());
    EXPECT_GT(hint->height(), hint->fontMetrics().height());

    // An hour keeps the status from lapsing while the layout is checked. The hint set above is
    // still shown, so the scan status is tested with the two sharing the room.
    vm.showStatus(QStringLiteral("Finding visually similar shots across the whole file…"), std::chrono::hours(1));
    writable(vm.scan.activeScanKind).set(TrimViewModel::ScanKind::similarShot);
    writable(vm.scan.scanProgress).set(0.42);
    writable(vm.scan.scanCandidateCount).set(1234);
    expectUnchanged("scan status");
    writable(vm.scan.activeScanKind).set(std::nullopt);

    writable(vm.faces.isFindingAllPersons).set(true);
    expectUnchanged("finding all persons");
    writable(vm.faces.isFindingAllPersons).set(false);

    writable(vm.exporting.isExporting).set(true);
    vm.showStatus(QStringLiteral("Exported 2 files to a folder with a rather long name that goes on and on"),
                  std::chrono::hours(1));
    expectUnchanged("export status");
    // The hint goes first, because the status below is expected to be shown whole and needs the
    // room the hint took.
    writable(vm.source.transientGopHint).set(std::nullopt);
    vm.showStatus(QStringLiteral("Export complete (12 segments) \u00B7 23.0 s written for 10.4 s marked \u00B7 "
                                 "subtitles not copied \u00B7 16:9"),
                  std::chrono::hours(1));
    expectUnchanged("long export status");
    auto* statusText = window->findChild<QWidget*>("statusLine")->findChild<ElidingLabel*>();
    ASSERT_TRUE(statusText);
    EXPECT_FALSE(statusText->isElided());
    writable(vm.exporting.isExporting).set(false);
    expectUnchanged("export done");
}

namespace {

// Answers the open panel with one file.
struct OneFilePanel : DesktopServices {
    // To be set before the panel is run. The other panels answer as if cancelled and a replacement
    // is refused, so only the open panel leads anywhere.
    QString path;
    std::optional<SavePanelResult> runSavePanel(const SavePanel&) override { return std::nullopt; }
    std::optional<QString> runFolderPanel(const FolderPanel&) override { return std::nullopt; }
    std::optional<QStringList> runOpenPanel(const OpenPanel&) override { return QStringList{path}; }
    bool confirmReplace(const QString&) override { return false; }
    void showWarningAlert(const QString&, const QString&) override {}
    void clearClipboard() override {}
    bool writeImageToClipboard(const QImage&) override { return false; }
};

}  // namespace

// Adding the sound of a silent file whose name is one word of 129
// characters reports it in the status line: read whole on up to three
// lines, the name broken at the line's end, and where even that is short
// of room, whole in the tooltip, which shows on hovering while another
// window (Audio Tracks) is the active one.
TEST_F(TrimWindowTest, ALongStatusIsReadWholeOnThreeLinesOrInItsTooltip) {
    QTemporaryDir dir;
    // The piece has 30 characters; five make 150, cut to 125, and the four of ".mp4" bring the
    // name to 129.
    const QString name = QStringLiteral("Sommerfest_am_See_Kamera_zwei_").repeated(5).left(125) + ".mp4";
    ASSERT_EQ(name.size(), 129);
    ASSERT_TRUE(QFile::copy(movie(1).toLocalFile(), dir.filePath(name)));
    auto window = makeWindow();
    window->show();
    TrimViewModel& vm = window->viewModel();
    ASSERT_TRUE(drop(*window, {movie(1)}));
    ASSERT_TRUE(waitFor([&] { return vm.playback.player() != nullptr && vm.source.asset(); }));
    auto panel = std::make_shared<OneFilePanel>();
    panel->path = dir.filePath(name);
    // Has to be in place before the next call, which asks these services for the file to add.
    vm.desktopServices = panel;
    vm.addAudioTracksFromFile();
    const QString text = "No audio tracks found in " + name;
    ASSERT_TRUE(waitFor([&] { return vm.presentation.statusMessage() == text; }));
    vm.showStatus(text, std::chrono::hours(1));  // held while the test looks

    QWidget other;
    other.resize(200, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    auto* status = window->findChild<QWidget*>("statusLine")->findChild<ElidingLabel*>();
    ASSERT_TRUE(status);
    const QString hint = QStringLiteral("Long GOP — lossless cuts snap to keyframes (10.0s apart)  •  Long video — try a "
                                        "±10 min search window, 2 s scan interval, and lower sensitivity (see Settings)");
    struct Case {
        int width;
        bool withHint;  // the keyframe hint takes room from the status line
        bool cut;       // three lines cannot hold it all
    };
    // Both widths are tried with and without the hint. The hint decides whether the text is cut,
    // even at 900, where the window is wider than in the first case.
    for (const Case c : {Case{700, false, false}, Case{900, false, false}, Case{700, true, true}, Case{900, true, true}}) {
        SCOPED_TRACE(std::to_string(c.width) + (c.withHint ? " with the hint" : ""));
        // A tooltip left from the previous case would satisfy the wait for a visible one further
        // down, so it has to be gone first.
        QToolTip::hideText();
        ASSERT_TRUE(waitFor([] { return !QToolTip::isVisible(); }));
        writable(vm.source.transientGopHint).set(c.withHint ? std::optional(hint) : std::nullopt);
        window->resize(c.width, 650);
        settle();
        EXPECT_EQ(window->width(), c.width);
        expectNothingClippedOrOverlapping(*window, "long status");
        const QStringList lines = status->shownLines();
        ASSERT_EQ(lines.size(), 3);
        EXPECT_EQ(lines[0], "No audio tracks found in");
        // Every glyph of the last line, the name's underscores too, lies
        // inside the label.
        const QFontMetrics metrics = status->fontMetrics();
        // Two line spacings lead to the third line, its ascent to the baseline, and the ink below
        // that to the last row; the 1 turns an inclusive bottom into a height. With a spacing of
        // 16, an ascent of 12 and a bottom of 2, that is 32 + 12 + 2 + 1 = 47.
        EXPECT_GE(status->contentsRect().height(),
                  2 * metrics.lineSpacing() + metrics.ascent() + metrics.boundingRect(lines[2]).bottom() + 1);
        // The name runs on from line to line, each line full; only the last
        // may be cut.
        QString shown = lines[1] + lines[2];
        if (shown.endsWith(QStringLiteral("…"))) shown.chop(1);
        EXPECT_TRUE(name.startsWith(shown)) << shown.toStdString();
        // A line counts as full when the space left is smaller than the font's widest character.
        // In a label 300 wide with a widest character of 20, the line has to be wider than 280.
        EXPECT_GT(status->fontMetrics().horizontalAdvance(lines[1]),
                  status->contentsRect().width() - status->fontMetrics().maxWidth());
        EXPECT_EQ(status->isElided(), c.cut);
        EXPECT_EQ(shown == name, !c.cut);
        if (!c.cut) continue;
        // The pointer may already rest at the centre from an earlier case, so it goes one pixel
        // aside first to make the second call a real move.
        QTest::mouseMove(status, status->rect().center() - QPoint(1, 0));
        QTest::mouseMove(status, status->rect().center());
        EXPECT_TRUE(waitFor([&] { return QToolTip::isVisible(); }));
        EXPECT_EQ(QToolTip::text(), text);
        EXPECT_FALSE(window->isActiveWindow());
    }
    QToolTip::hideText();
}
