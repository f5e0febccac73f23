/*
 * Runs the playlist's batch contact sheet export on real clips and checks the images, alerts, log
 * lines and status texts it leaves behind. The fixture copies clips into a temporary folder, adds
 * them to the playlist, queues an answer for the folder panel and waits for the returned future.
 * Frame sheets are checked by reading frame indexes back out of their cells. Face sheets get their
 * faces from an injected collector that returns flat coloured images and can hold one file until
 * the run is cancelled. The panel's answer has to be queued before the export is started.
 */
#include "core/PlaylistViewModel.h"
#include "support/Paths.h"
#include "core/TrimViewModel.h"
#include "export/ContactSheetGenerator.h"
#include "export/FakeDesktopServices.h"
#include "fixtures/Fixtures.h"
#include "platform/system/Preferences.h"
#include "platform/system/SystemLog.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

using namespace tessaly;
using namespace tessaly::testing;
using namespace tessaly::ContactSheetGenerator;

namespace {

constexpr int kTimeout = 120000;

using tessaly::testing::q;

// Cell edges may be fractional, so the copy is rounded inwards and takes in nothing from outside
// the cell. A cell that starts at 10.4 and is 20.7 wide ends at 31.1; the copy starts at 11, is 19
// wide and ends at 30.
QImage cellImage(const QImage& sheet, const Layout& grid, int index) {
    const QRectF cell = grid.cellRect(index);
    return sheet.copy(QRect(int(std::ceil(cell.left())), int(std::ceil(cell.top())), int(cell.width()) - 1,
                            int(cell.height()) - 1));
}

// The tests below rely on the 4 by 3 grid: they walk 12 cells and read index 11 as the last one.
// Face sheets are expected to derive their grid from the number of faces, so columns and rows have
// no effect there.
Configuration sheetConfiguration(Configuration::ImageFormat format = Configuration::ImageFormat::jpeg) {
    return {.columns = 4, .rows = 3, .maxLongestDimension = 1920, .compressionQuality = 0.8, .format = format};
}

// Faces of distinct hues, `count` of them, for every file; a file named in
// `holdIn` waits there until the collection is stopped.
struct FakeFaces {
    // An entry of 0 is not the same as no entry: it makes the file yield no faces. Fill it before
    // the run, since the collector reads it without the lock.
    std::map<QString, int> counts;  // by file name; absent: 1
    QString holdIn;
    // Guards started, which the collector appends to while the test polls it, and is the mutex
    // that stopped waits on.
    std::mutex mutex;
    std::condition_variable stopped;
    QStringList started;

    // The returned function keeps a pointer to this object instead of a copy, so counts and holdIn
    // still take effect when a test sets them after SetUp has installed the collector.
    UniqueFaceCollector collector() {
        return [this](const QString& path, double, const FaceScanner::Configuration&,
                      const FaceScanner::ProgressReport& progress, std::stop_token stop) {
            const QString name = QFileInfo(path).completeBaseName();
            {
                std::scoped_lock lock(mutex);
                started << name;
            }
            progress(0.5);
            if (name == holdIn) {
                // Registered before the lock is taken: a stop already
                // requested runs the callback here, and it takes the lock
                // so that its wake-up cannot fall between check and wait.
                std::stop_callback wake(stop, [this] {
                    std::scoped_lock inner(mutex);
                    stopped.notify_all();
                });
                // Declared after wake, so it is released first when the exception unwinds. The
                // other way round, destroying wake could block on a running callback that is
                // itself waiting for this mutex.
                std::unique_lock lock(mutex);
                stopped.wait(lock, [&] { return stop.stop_requested(); });
                throw CancelledError();
            }
            std::vector<FaceScanner::UniqueFace> faces;
            const int count = counts.count(name) ? counts[name] : 1;
            for (int i = 0; i < count; ++i) {
                QImage face(64, 80, QImage::Format_RGB32);
                // Steps of 36 degrees give ten distinct hues, 0 to 324. An eleventh face would ask
                // for hue 360, outside the range QColor accepts, so counts must stay at 10 or
                // below.
                face.fill(QColor::fromHsv(i * 36, 255, 255));
                faces.push_back({face, MediaTime::fromSeconds(i)});
            }
            return faces;
        };
    }
    // qWaitFor keeps processing events between polls, so work that needs the test's thread can go
    // on. The result is false if the file has not started within kTimeout milliseconds.
    bool waitUntilStarted(const QString& name) {
        return QTest::qWaitFor(
            [&] {
                std::scoped_lock lock(mutex);
                return started.contains(name);
            },
            kTimeout);
    }
};

// A window's playlist with fake panels, the source folders "in" and "other",
// the output folder "out", and the playlist's log lines.
class PlaylistViewModelContactSheets : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        for (const char* sub : {"in", "other", "out"}) QDir(dir.path()).mkpath(sub);
        vm.desktopServices = desktop;
        playlist.setUniqueFaceCollector(faces.collector());
        observer.emplace([this](SystemLog::Level level, const QString& category, const QString& message) {
            // logged() takes the same lock, so a line logged from another thread cannot race with
            // a test reading the list.
            std::scoped_lock hold(linesLock);
            if (category == "tessaly.Playlist") lines << QString(level == SystemLog::Level::Error ? "error: " : "") + message;
        });
        // Samples the status text at each change of the current file name, but only while the run
        // flag is set, so setting or clearing the name outside a run adds no line.
        QObject::connect(&playlist.batchContactSheetCurrentFileName, &ObservableBase::changed, [this] {
            if (playlist.isBatchExportingContactSheet()) statusLines << vm.statusLineText().value_or(QString());
        });
    }
    // The hook writes to lines, which is declared after observer and therefore destroyed before
    // it. Removing the hook here keeps a late log line from reaching a dead list.
    void TearDown() override { observer.reset(); }

    QString path(const QString& relative) const { return dir.filePath(relative); }

    // The wait is needed because adding is asynchronous. The size check proves that the file was
    // accepted; a failed ASSERT leaves only this helper, not the calling test.
    void add(const std::filesystem::path& source, const QString& relative) {
        const QString file = path(relative);
        ASSERT_TRUE(QFile::copy(q(source), file)) << file.toStdString();
        const size_t before = playlist.items().size();
        waitFor(playlist.addFiles({QUrl::fromLocalFile(file)}));
        ASSERT_EQ(playlist.items().size(), before + 1) << file.toStdString();
    }

    // Covers a run that goes through to its end, successful or not: in both cases the run flag and
    // the current file name must be cleared. The cancel test cannot use it, because it has to act
    // before the future finishes.
    void run(const Configuration& configuration, bool uniqueFaces, bool header = true) {
        desktop->folderAnswers.push_back(path("out"));
        waitFor(playlist.exportContactSheets(configuration, uniqueFaces, header, std::nullopt));
        EXPECT_FALSE(playlist.isBatchExportingContactSheet());
        EXPECT_FALSE(playlist.batchContactSheetCurrentFileName());
    }

    // Hidden files are listed too, so a leftover temporary dot file would make the comparisons
    // fail.
    QStringList files() const { return QDir(path("out")).entryList(QDir::Files | QDir::Hidden, QDir::Name); }
    QStringList logged() {
        std::scoped_lock hold(linesLock);
        return lines;
    }

    QTemporaryDir dir;
    TrimViewModel vm;
    PlaylistViewModel& playlist = vm.playlist;
    std::shared_ptr<FakeDesktopServices> desktop = std::make_shared<FakeDesktopServices>();
    FakeFaces faces;
    QStringList statusLines;
    std::mutex linesLock;
    std::optional<tessaly::testing::LogHook> observer;
    QStringList lines;
};

}  // namespace

TEST_F(PlaylistViewModelContactSheets, ContactSheetsOfEveryItemWithTheirHeaders) {
    Preferences::shared().setValue("exportNaming.saveNextToOriginal", true);
    add(fixtures::frameCodedClip(), "in/first.mp4");
    add(fixtures::frameCodedClip({.width = 320, .height = 180}), "in/second.mp4");
    add(fixtures::frameCodedClip({.seconds = 6}), "in/third.mp4");
    run(sheetConfiguration(), false);

    ASSERT_EQ(desktop->folderPanels.size(), 1u);
    EXPECT_EQ(desktop->folderPanels[0].prompt, "Export Here");
    EXPECT_EQ(desktop->folderPanels[0].message, "Choose a folder for the contact sheet images.");
    EXPECT_EQ(desktop->folderPanels[0].directory, path("in"));
    EXPECT_EQ(files(), (QStringList{"first_contact.jpg", "second_contact.jpg", "third_contact.jpg"}));
    struct Expected {
        const char* name;
        double aspect, seconds;
    };
    // The aspect is that of the clip's picture, 320 by 180 being 16:9, and seconds is the clip's
    // length.
    for (const Expected& e : {Expected{"first", 4.0 / 3.0, 10}, Expected{"second", 16.0 / 9.0, 10},
                              Expected{"third", 4.0 / 3.0, 6}}) {
        SCOPED_TRACE(e.name);
        // An item's fileName carries no extension, so the item of first.mp4 is found as "first".
        const PlaylistItem& item = *std::find_if(playlist.items().begin(), playlist.items().end(),
                                                 [&](const PlaylistItem& i) { return i.fileName == e.name; });
        const QImage sheet(path(QString("out/%1_contact.jpg").arg(e.name)));
        ASSERT_FALSE(sheet.isNull());
        // The header's height depends on the item's own text, so the expected layout is worked out
        // per item. A different height would shift the cells and the frame indexes would be read
        // from the wrong place.
        const Layout grid = layout(4, 3, 1920, e.aspect, headerHeight(PlaylistViewModel::sheetHeaderText(item)));
        ASSERT_EQ(sheet.size(), QSize(grid.width, grid.height));
        for (int i = 0; i < 12; ++i) {
            // Each cell shows the middle of its twelfth of the clip, at 30 frames a second. For 10
            // s, cell 0 wants 0.5 / 12 * 300 = 12.5 and cell 11 wants 287.5.
            const double wanted = (i + 0.5) / 12 * e.seconds * 30;
            EXPECT_NEAR(fixtures::readFrameIndex(cellImage(sheet, grid, i)), wanted, 15.5) << i;
        }
    }
    EXPECT_EQ(playlist.batchContactSheetProgress(), 1.0);
    EXPECT_EQ(logged(), QStringList{"Batch contact sheet export complete"});
    EXPECT_TRUE(desktop->alerts.empty());
    ASSERT_EQ(statusLines.size(), 3);
    // The text is taken as the second file begins: one of three sheets is done, hence 33%.
    EXPECT_TRUE(statusLines[1].startsWith("Exporting contact sheets: 33%, second")) << statusLines[1].toStdString();
}

// The grid has the square root of the face count, rounded up, as columns, and as many rows as that
// needs: 5 faces give 3 columns and 2 rows, 10 give 4 and 3. A file without faces gets no sheet
// and does not end the run.
TEST_F(PlaylistViewModelContactSheets, FaceSheetsAreSquareGridsOfTheFacesFound) {
    struct Case {
        const char* name;
        int faces, columns, rows;
    };
    const Case cases[] = {{"one", 1, 1, 1}, {"none", 0, 0, 0}, {"three", 3, 2, 2}, {"five", 5, 3, 2}, {"ten", 10, 4, 3}};
    for (const Case& c : cases) {
        add(fixtures::frameCodedClip({.seconds = 2}), QString("in/%1.mp4").arg(c.name));
        faces.counts[c.name] = c.faces;
    }
    run(sheetConfiguration(Configuration::ImageFormat::png), true, false);

    EXPECT_EQ(files(), (QStringList{"five_faces.png", "one_faces.png", "ten_faces.png", "three_faces.png"}));
    EXPECT_EQ(faces.started.size(), 5);
    for (const Case& c : cases) {
        if (c.faces == 0) continue;
        SCOPED_TRACE(c.name);
        const QImage sheet(path(QString("out/%1_faces.png").arg(c.name)));
        const Layout grid = layout(c.columns, c.rows, 1920, 1, 0);
        ASSERT_EQ(sheet.size(), QSize(grid.width, grid.height));
        EXPECT_NEAR(grid.cellWidth, grid.cellHeight, 1e-9);
        for (int i = 0; i < c.faces; ++i) {
            // Samples a sixth of the cell's height below its top edge, on the cell's middle line.
            // Hues are compared in bands of ten degrees, so 36 and 39 both count as 3 and small
            // colour shifts pass.
            const QRgb top = sheet.pixel(grid.cellRect(i).center().toPoint() - QPoint(0, int(grid.cellHeight / 3)));
            EXPECT_EQ(QColor(top).hue() / 10, QColor::fromHsv(i * 36, 255, 255).hue() / 10) << i;
        }
    }
    EXPECT_TRUE(playlist.batchContactSheetUniqueFaces());
    EXPECT_EQ(playlist.batchContactSheetProgress(), 1.0);
    EXPECT_TRUE(desktop->alerts.empty());
}

TEST_F(PlaylistViewModelContactSheets, AFileWithoutFramesStopsTheRunAndEarlierSheetsStay) {
    add(fixtures::frameCodedClip({.seconds = 2}), "in/good.mp4");
    add(fixtures::frameCodedClip({.seconds = 2}), "in/empty.mp4");
    add(fixtures::frameCodedClip({.seconds = 2}), "in/later.mp4");
    // The media file stays intact; only the item's duration becomes zero, which leaves the run
    // without a frame to capture. The list is edited as a copy and set back as a whole.
    auto items = playlist.items();
    items[1].duration = MediaTime::zero();
    playlist.items.set(items);
    run(sheetConfiguration(), false);

    EXPECT_EQ(files(), QStringList{"good_contact.jpg"});
    ASSERT_EQ(desktop->alerts.size(), 1u);
    EXPECT_EQ(desktop->alerts[0].title, "Export Failed");
    EXPECT_EQ(desktop->alerts[0].informativeText, "No frames could be captured from the video.");
    // The "error: " part is added by the fixture's log hook; the playlist's own line starts at
    // "Batch".
    EXPECT_EQ(logged(), QStringList{"error: Batch contact sheet failed: No frames could be captured from the video."});
}

TEST_F(PlaylistViewModelContactSheets, SameNamesOfOneRunStayApartAndASecondRunReplacesThem) {
    add(fixtures::frameCodedClip({.seconds = 2}), "in/Clip.mp4");
    add(fixtures::frameCodedClip({.seconds = 3}), "other/Clip.mp4");
    run(sheetConfiguration(), false, false);
    EXPECT_EQ(files(), (QStringList{"Clip_contact.jpg", "Clip_contact_2.jpg"}));
    const QImage first(path("out/Clip_contact.jpg"));
    const QImage second(path("out/Clip_contact_2.jpg"));
    // The 2 s file's last cell shows an earlier frame than the 3 s file's.
    const Layout grid = layout(4, 3, 1920, 4.0 / 3.0, 0);
    // By the cell midpoints the frames are about 57.5 of 60 and 86.25 of 90, so this also shows
    // which source went into which file.
    EXPECT_LT(fixtures::readFrameIndex(cellImage(first, grid, 11)), fixtures::readFrameIndex(cellImage(second, grid, 11)));

    // Leaves one output missing and one filled with text that is no image. A second run that
    // avoided existing files would write _2 and _3 next to the old one; it has to reuse both names
    // instead.
    QFile::remove(path("out/Clip_contact_2.jpg"));
    QFile marker(path("out/Clip_contact.jpg"));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly | QIODevice::Truncate));
    marker.write("old");
    marker.close();
    run(sheetConfiguration(), false, false);
    EXPECT_EQ(files(), (QStringList{"Clip_contact.jpg", "Clip_contact_2.jpg"}));
    EXPECT_FALSE(QImage(path("out/Clip_contact.jpg")).isNull());
}

TEST_F(PlaylistViewModelContactSheets, ACancelDuringTheSecondItemEndsSilently) {
    add(fixtures::frameCodedClip({.seconds = 2}), "in/A.mp4");
    add(fixtures::frameCodedClip({.seconds = 2}), "in/B.mp4");
    add(fixtures::frameCodedClip({.seconds = 2}), "in/C.mp4");
    faces.holdIn = "B";
    desktop->folderAnswers.push_back(path("out"));
    // Started without run(), which would block until the end, while B is held until the cancel
    // arrives.
    const QFuture<void> run = playlist.exportContactSheets(sheetConfiguration(), true, true, 1.0);
    ASSERT_TRUE(faces.waitUntilStarted("B"));
    EXPECT_TRUE(vm.statusLineText()->startsWith("Exporting face sheets: ")) << vm.statusLineText()->toStdString();
    playlist.cancelBatchExports();
    waitFor(run);

    EXPECT_FALSE(playlist.isBatchExportingContactSheet());
    EXPECT_FALSE(playlist.batchContactSheetCurrentFileName());
    EXPECT_TRUE(desktop->alerts.empty());
    // Neither the completion line nor an error may appear after a cancel. A's finished sheet stays
    // and C is never scanned.
    EXPECT_TRUE(logged().isEmpty()) << logged().join('\n').toStdString();
    EXPECT_EQ(files(), QStringList{"A_faces.jpg"});
    EXPECT_FALSE(faces.started.contains("C"));
}

TEST_F(PlaylistViewModelContactSheets, PanelEmptyPlaylistAndUnwritableFolder) {
    // A cancelled panel only forgets the current file name.
    add(fixtures::frameCodedClip({.seconds = 2}), "in/A.mp4");
    // Values left over from an imagined earlier run, to show which of them a cancelled panel
    // resets. No folder answer is queued for the call below.
    playlist.batchContactSheetCurrentFileName.set("A");
    playlist.batchContactSheetProgress.set(0.5);
    waitFor(playlist.exportContactSheets(sheetConfiguration(), true, true, std::nullopt));
    EXPECT_FALSE(playlist.batchContactSheetCurrentFileName());
    EXPECT_EQ(playlist.batchContactSheetProgress(), 0.5);
    EXPECT_FALSE(playlist.batchContactSheetUniqueFaces());

    // A folder that cannot be written ends in the write failure.
    desktop->folderAnswers.push_back(path("gone"));
    waitFor(playlist.exportContactSheets(sheetConfiguration(), false, true, std::nullopt));
    ASSERT_EQ(desktop->alerts.size(), 1u);
    EXPECT_EQ(desktop->alerts[0].informativeText, "Failed to write the contact sheet image to disk.");

    // An empty playlist still runs and says so.
    playlist.removeItem(playlist.items().front().id);
    std::vector<bool> flags;
    QObject::connect(&playlist.isBatchExportingContactSheet, &ObservableBase::changed,
                     [&] { flags.push_back(playlist.isBatchExportingContactSheet()); });
    run(sheetConfiguration(), false);
    EXPECT_EQ(flags, (std::vector<bool>{true, false}));
    // Only the last line is compared, because the write failure above has already logged one.
    EXPECT_EQ(logged().last(), "Batch contact sheet export complete");
    EXPECT_TRUE(files().isEmpty());
}
