/*
 * Exports contact sheets and face sheets through a real TrimViewModel and checks the image on
 * disk, the status lines and the alert. SheetWindow sets the model's source by hand, plugs in a
 * scripted set of system panels and records the status messages. A test first fills in the panel's
 * answer, then calls run, which starts the export and waits until it has ended. The expected
 * picture comes from the same layout function the generator offers, so cells are found by
 * calculation rather than by fixed pixel positions. Most face tests pass their own face collector;
 * the last one runs the real scanner.
 */
#include "core/TrimViewModel.h"
#include "support/TrimViewModelTestAccess.h"
#include "export/ContactSheetGenerator.h"
#include "fixtures/Fixtures.h"
#include "recognition/FaceTestSupport.h"
#include "platform/media/MediaAsset.h"
#include "platform/system/SystemLog.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace tessaly;
using namespace tessaly::ContactSheetGenerator;

namespace {

// Answers the model's system dialogs without showing anything. The save panel is the one that
// matters here: its request is kept before the answer is given, so a cancelled panel is counted
// too.
class SheetPanels : public DesktopServices {
public:
    // Path the user is taken to have chosen. While it is empty the save panel counts as cancelled,
    // which is the state a new SheetWindow starts in.
    std::optional<QString> answer;
    std::vector<SavePanel> shown;
    std::optional<SavePanelResult> runSavePanel(const SavePanel& panel) override {
        shown.push_back(panel);
        if (!answer) return std::nullopt;
        return SavePanelResult{*answer, -1};
    }
    std::optional<QString> runFolderPanel(const FolderPanel&) override { return std::nullopt; }
    std::optional<QStringList> runOpenPanel(const OpenPanel&) override { return std::nullopt; }
    bool confirmReplace(const QString&) override { return false; }
    void showWarningAlert(const QString&, const QString&) override {}
    void clearClipboard() override {}
    bool writeImageToClipboard(const QImage&) override { return true; }
};

// A model with a movie in place, its panels and a temporary folder for the output. The folder and
// its files go away with the object, so the written image has to be read while the window still
// exists.
struct SheetWindow {
    TrimViewModel model;
    std::shared_ptr<SheetPanels> panels = std::make_shared<SheetPanels>();
    QTemporaryDir dir;
    QStringList statusLines;

    // Sets the URL, duration and asset one by one instead of going through the model's own opening
    // code. An empty collectFaces is handed on as it is, so a test that needs invented faces must
    // pass a collector.
    explicit SheetWindow(const std::filesystem::path& movie, TrimViewModel::UniqueFaceCollector collectFaces = {})
        : model(nullptr, std::move(collectFaces)) {
        const QString path = QString::fromStdString(movie.string());
        model.desktopServices = panels;
        writable(model.source.sourceURL).set(QUrl::fromLocalFile(path));
        auto asset = std::make_shared<MediaAsset>(MediaAsset::probe(path));
        // A probe may give no usable duration. Zero takes its place, so the model holds a valid
        // time in either case.
        writable(model.source.duration).set(asset->duration().isValid() ? asset->duration() : MediaTime::zero());
        writable(model.source.asset).set(asset);
        // Records the messages and skips the moments when the status is cleared. The last entry is
        // therefore the last text shown, even if the line has been emptied since.
        QObject::connect(&model.presentation.statusMessage, &ObservableBase::changed, [this] {
            if (model.presentation.statusMessage()) statusLines << *model.presentation.statusMessage();
        });
    }

    // Starts one export and returns when it has ended, whether by success, failure or cancel. The
    // two checks at the end hold for all three, so each test also proves that the running flag and
    // the progress were reset.
    void run(const Configuration& configuration, bool faces = false, bool header = true,
             std::optional<double> interval = std::nullopt) {
        QFuture<void> future = model.exportContactSheet(configuration, faces, header, interval);
        // QTRY keeps processing events while it waits. Blocking on the future would stop work
        // queued for this thread, and the change signals would not get through in the meantime.
        QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 60000);
        EXPECT_FALSE(model.exporting.isExportingContactSheet());
        EXPECT_FALSE(model.exporting.contactSheetProgress().has_value());
    }
};

// PNG keeps the pixels exactly, which the tests need to read frame codes and compare colours. The
// limit applies to the longer side of the sheet.
Configuration pngSheet(int columns, int rows, int limit = 960) {
    return {.columns = columns, .rows = rows, .maxLongestDimension = limit, .compressionQuality = 1,
            .format = Configuration::ImageFormat::png};
}

QImage cellImage(const QImage& sheet, const Layout& grid, int index) {
    const QRectF cell = grid.cellRect(index);
    return sheet.copy(QRect(int(std::ceil(cell.left())), int(std::ceil(cell.top())), int(cell.width()) - 1,
                            int(cell.height()) - 1));
}

}  // namespace

TEST(TrimViewModelContactSheet, FramesComeFromTheMiddlesOfEqualParts) {
    SheetWindow window(fixtures::frameCodedClip());
    // The ratio is set by hand because the constructor leaves it alone. The layout worked out
    // further down has to use the same 4:3, or its cells would not match the sheet.
    writable(window.model.source.sourceDisplayAspectRatio).set(4.0 / 3.0);
    window.panels->answer = window.dir.filePath("sheet.png");
    window.run(pngSheet(4, 3));

    ASSERT_EQ(window.panels->shown.size(), 1u);
    const auto& panel = window.panels->shown[0];
    EXPECT_EQ(panel.allowedExtensions, QStringList{"png"});
    EXPECT_EQ(panel.proposedName, QString::fromStdString(fixtures::frameCodedClip().stem().string()) + "_contact.png");

    const QImage sheet(window.dir.filePath("sheet.png"));
    ASSERT_FALSE(sheet.isNull());
    // The header text decides the header height, and that shifts every cell down. It is therefore
    // taken from the model and not written out here.
    const QString header = window.model.contactSheetHeaderText(*window.model.source.sourceURL());
    EXPECT_TRUE(header.endsWith(QStringLiteral("  \u00B7  0:10"))) << header.toStdString();
    const Layout grid = layout(4, 3, 960, 4.0 / 3.0, headerHeight(header));
    ASSERT_EQ(sheet.size(), QSize(grid.width, grid.height));
    // For the first cell the wanted frame is 0.5 / 12 * 300 = 12.5, for the last 11.5 / 12 * 300 =
    // 287.5. Neighbouring cells are 25 frames apart, so a tolerance of 15.5 still rejects a
    // picture taken at the next cell's midpoint.
    for (int i = 0; i < 12; ++i) {
        // Each frame lies within half a second (15 frames) of (i + 0.5) / 12 of 10 s.
        const double wanted = (i + 0.5) / 12 * 10 * 30;
        EXPECT_NEAR(fixtures::readFrameIndex(cellImage(sheet, grid, i)), wanted, 15.5) << i;
    }
    EXPECT_TRUE(window.statusLines.contains(QStringLiteral("Generating contact sheet \u00B7 0%")));
    // One frame of twelve is 8.33 percent, shown as 8%.
    EXPECT_TRUE(window.statusLines.contains(QStringLiteral("Capturing frames \u00B7 8%")));
    EXPECT_TRUE(window.statusLines.contains(QStringLiteral("Capturing frames \u00B7 100%")));
    // The closing phases have no percentage and must come in this order, with nothing after the
    // final message.
    const QStringList tail = window.statusLines.mid(window.statusLines.size() - 3);
    EXPECT_EQ(tail, (QStringList{QStringLiteral("Composing grid\u2026"), QStringLiteral("Writing image\u2026"),
                                 QStringLiteral("Exported contact sheet")}));
    EXPECT_FALSE(window.model.presentation.showError());
}

// The grid follows the number of faces and not the configuration. The columns are the square root
// rounded up and the rows are as many as needed: 5 faces give 3 columns and 2 rows, 10 give 4 and
// 3. Spare cells stay empty.
TEST(TrimViewModelContactSheet, FaceSheetsAreSquareGridsOfTheFacesFound) {
    struct Case {
        int faces, columns, rows;
    };
    for (const Case& c : {Case{1, 1, 1}, Case{3, 2, 2}, Case{5, 3, 2}, Case{10, 4, 3}}) {
        SCOPED_TRACE(c.faces);
        double seenInterval = 0;
        // Takes the place of the scan. It checks the duration it is given, notes the sample
        // interval and reports half progress once, which must show up as the 50% status line.
        auto collect = [&](const QString&, double duration, const FaceScanner::Configuration& config,
                           const FaceScanner::ProgressReport& progress, std::stop_token) {
            EXPECT_NEAR(duration, 10, 0.05);
            seenInterval = config.sampleInterval;
            progress(0.5);
            std::vector<FaceScanner::UniqueFace> faces;
            for (int i = 0; i < c.faces; ++i) {
                QImage face(64, 80, QImage::Format_RGB32);
                // Hues 36 degrees apart give up to ten faces distinct colours, from 0 to 324, so a
                // face in the wrong cell is noticed.
                face.fill(QColor::fromHsv(i * 36, 255, 255));
                faces.push_back({face, MediaTime::fromSeconds(i)});
            }
            return faces;
        };
        SheetWindow window(fixtures::frameCodedClip(), collect);
        window.panels->answer = window.dir.filePath("faces.png");
        // The 8 by 8 grid asked for here must have no effect. The header is switched off, hence
        // the header height of 0 in the layout below.
        window.run(pngSheet(8, 8, 640), true, false, 2.0);
        EXPECT_EQ(seenInterval, 2.0);
        EXPECT_EQ(window.panels->shown.at(0).proposedName.right(10), "_faces.png");
        const QImage sheet(window.dir.filePath("faces.png"));
        const Layout grid = layout(c.columns, c.rows, 640, 1, 0);
        ASSERT_EQ(sheet.size(), QSize(grid.width, grid.height));
        EXPECT_NEAR(grid.cellWidth, grid.cellHeight, 1e-9);
        for (int i = 0; i < c.columns * c.rows; ++i) {
            // Samples a point one sixth of the cell height below its top edge. The picture is
            // taller than wide and the cell is square, so the point lies on the face even when the
            // picture is fitted whole into the cell.
            const QRgb top = sheet.pixel(grid.cellRect(i).center().toPoint() - QPoint(0, int(grid.cellHeight / 3)));
            if (i < c.faces) {
                // Dividing by ten leaves room for small colour rounding: an expected hue of 36
                // accepts 30 to 39.
                EXPECT_EQ(QColor(top).hue() / 10, QColor::fromHsv(i * 36, 255, 255).hue() / 10) << i;
            } else {
                EXPECT_EQ(top, qRgb(20, 20, 20)) << i;
            }
        }
        EXPECT_TRUE(window.statusLines.contains(QStringLiteral("Scanning faces \u00B7 0%")));
        EXPECT_TRUE(window.statusLines.contains(QStringLiteral("Scanning faces \u00B7 50%")));
        EXPECT_EQ(window.statusLines.last(), "Exported face sheet");
    }
}

TEST(TrimViewModelContactSheet, FaceSheetLogsItsScanSettings) {
    // This collector finds nothing and logs nothing, so the one line expected in the log has to be
    // written by the code that calls it.
    SheetWindow window(fixtures::frameCodedClip(), [](auto&&...) { return std::vector<FaceScanner::UniqueFace>{}; });
    window.panels->answer = window.dir.filePath("faces.jpg");
    QStringList logged;
    tessaly::testing::LogHook observer([&](SystemLog::Level, const QString& category, const QString& message) {
        if (category == "tessaly.FaceScanner") logged << message;
    });
    window.run(Configuration{}, true, true, 2.0);
    // The hook writes into a local list. It is taken off before that list is examined, so later
    // log messages cannot change it.
    observer.remove();
    ASSERT_EQ(logged.size(), 1);
    EXPECT_EQ(logged[0], "Collecting unique faces: duration=00:00:10.000  interval=2.0s  threshold=0.6");
    // An empty scan is an error and not an empty sheet: the alert is set, the status line is
    // cleared and no file appears.
    EXPECT_EQ(window.model.presentation.errorMessage(), "No faces were found in the video.");
    EXPECT_TRUE(window.model.presentation.showError());
    EXPECT_FALSE(window.model.presentation.statusMessage().has_value());
    EXPECT_FALSE(QFile::exists(window.dir.filePath("faces.jpg")));
}

TEST(TrimViewModelContactSheet, FailuresEndInTheAlert) {
    // A movie with sound only, so there is a duration but no picture to capture.
    const auto silent = fixtures::generate("sheet_audio_only.m4a",
                                           {"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a", "aac"});
    // Each row breaks the export at one point: no video, no length, no faces, a folder that does
    // not exist, or a scan that throws. The text of a thrown exception must reach the alert
    // unchanged.
    struct Case {
        std::filesystem::path movie;
        bool faces;
        bool unwritable;
        bool zeroDuration;
        bool scanThrows;
        QString alert;
    };
    const QString noFrames = "No frames could be captured from the video.";
    const std::vector<Case> cases{
        {silent, false, false, false, false, noFrames},
        {fixtures::frameCodedClip(), false, false, true, false, noFrames},
        {fixtures::frameCodedClip(), true, false, true, false, "No faces were found in the video."},
        {fixtures::frameCodedClip(), false, true, false, false, "Failed to write the contact sheet image to disk."},
        {fixtures::frameCodedClip(), true, false, false, true, "The scan broke."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alert.toStdString());
        SheetWindow window(c.movie, [&](auto&&...) -> std::vector<FaceScanner::UniqueFace> {
            if (c.scanThrows) throw std::runtime_error("The scan broke.");
            return {};
        });
        // Done after the constructor, which has already stored the probed duration.
        if (c.zeroDuration) writable(window.model.source.duration).set(MediaTime::zero());
        window.panels->answer =
            c.unwritable ? window.dir.filePath("missing/sheet.jpg") : window.dir.filePath("sheet.jpg");
        window.run(Configuration{.columns = 2, .rows = 2}, c.faces);
        EXPECT_EQ(window.model.presentation.errorMessage(), c.alert);
        EXPECT_TRUE(window.model.presentation.showError());
        EXPECT_FALSE(window.model.presentation.statusMessage().has_value());
        // Hidden files are listed as well, so a temporary file left behind by a failed write would
        // be found.
        EXPECT_EQ(QDir(window.dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{});
    }
}

TEST(TrimViewModelContactSheet, CancelledPanelChangesNothing) {
    SheetWindow window(fixtures::frameCodedClip());
    // Counts changes of the running flag. Looking at its value afterwards would miss an export
    // that started and stopped again.
    QSignalSpy exporting(&window.model.exporting.isExportingContactSheet, &ObservableBase::changed);
    window.run(Configuration{});
    EXPECT_EQ(window.panels->shown.size(), 1u);
    EXPECT_EQ(window.panels->shown[0].allowedExtensions, (QStringList{"jpg", "jpeg"}));
    EXPECT_EQ(exporting.count(), 0);
    EXPECT_TRUE(window.statusLines.isEmpty());
    EXPECT_FALSE(window.model.presentation.showError());

    // Without an asset the export ends before the panel, so the count of panels stays at one.
    writable(window.model.source.asset).set(nullptr);
    window.run(Configuration{});
    EXPECT_EQ(window.panels->shown.size(), 1u);
}

TEST(TrimViewModelContactSheet, HeaderTextNamesSizeAndDuration) {
    struct Case {
        double seconds;
        std::optional<int64_t> size;
        QString expected;
    };
    // Sizes use decimal units, 12,300,000 bytes being 12.3 MB. Seconds are cut off and not rounded
    // (75.5 becomes 1:15), and hours appear only when needed: 3725 s is 1:02:05. An unknown size
    // or a zero duration drops its part together with the separator.
    const std::vector<Case> cases{
        {75.5, 12'300'000, "Holiday.mov  \u00B7  12.3 MB  \u00B7  1:15"},
        {3725, 12'300'000, "Holiday.mov  \u00B7  12.3 MB  \u00B7  1:02:05"},
        {75.5, std::nullopt, "Holiday.mov  \u00B7  1:15"},
        {0, 532, "Holiday.mov  \u00B7  532 bytes"},
    };
    for (const Case& c : cases) {
        TrimViewModel model;
        writable(model.source.duration).set(MediaTime::fromSeconds(c.seconds));
        if (c.size) {
            FileDetails details;
            details.fileSizeBytes = c.size;
            writable(model.source.fileDetails).set(details);
        }
        EXPECT_EQ(model.contactSheetHeaderText(QUrl::fromLocalFile("/videos/Holiday.mov")), c.expected);
    }
}

TEST(TrimViewModelContactSheet, StatusLineShowsBatchAndFaceWorkFirst) {
    struct Case {
        bool batch, faces;
        std::optional<QString> file;
        bool finding;
        std::optional<double> progress;
        std::optional<QString> expected;
    };
    // The rows go down in priority: the batch wins over a running face scan, and the scan wins
    // over the phase message set for every row. A progress of 0.125 is 12.5 percent and is shown
    // as 13%. A contact sheet's progress does not replace the phase text when no scan is running.
    const std::vector<Case> cases{
        {true, false, std::nullopt, true, 0.5, "Exporting contact sheets: 13%"},
        {true, true, "Holiday", false, std::nullopt, "Exporting face sheets: 13%, Holiday"},
        {false, false, std::nullopt, true, std::nullopt, "Scanning faces"},
        {false, false, std::nullopt, true, 0.125, "Scanning faces: 13%"},
        {false, false, std::nullopt, false, 0.5, "Writing image\u2026"},
    };
    for (const Case& c : cases) {
        TrimViewModel model;
        model.playlist.isBatchExportingContactSheet.set(c.batch);
        model.playlist.batchContactSheetProgress.set(0.125);
        model.playlist.batchContactSheetUniqueFaces.set(c.faces);
        model.playlist.batchContactSheetCurrentFileName.set(c.file);
        writable(model.faces.isFindingAllPersons).set(c.finding);
        writable(model.exporting.contactSheetProgress).set(c.progress);
        model.showContactSheetPhase("Writing image", std::nullopt);
        EXPECT_EQ(model.statusLineText(), c.expected);
    }
}

TEST(TrimViewModelContactSheet, AFaceSheetOfAMoviePicturesEachPersonOnce) {
    // No collector is passed in this test, so the scan uses the real models from these folders.
    // The object is declared before the window and so outlives it.
    tessaly::testing::ModelFolders models(tessaly::testing::embedderFolders());
    SheetWindow window(fixtures::personStretchesMovie());
    window.panels->answer = window.dir.filePath("faces.png");
    QStringList logged;
    tessaly::testing::LogHook observer([&](SystemLog::Level, const QString& category, const QString& message) {
        if (category == "tessaly.FaceScanner") logged << message;
    });
    window.run(pngSheet(8, 8, 640), true, false, 1.0);
    observer.remove();
    EXPECT_FALSE(window.model.presentation.showError())
        << window.model.presentation.errorMessage().value_or(QString()).toStdString();
    EXPECT_EQ(window.statusLines.last(), "Exported face sheet");
    EXPECT_FALSE(QImage(window.dir.filePath("faces.png")).isNull());
    // The sheet alone does not tell how many people were found, so the log line is checked: seven
    // detections have to be merged into two identities.
    EXPECT_TRUE(logged.contains("Unique face collection complete: 2 identities from 9 samples (7 total detections)"));
}
