/*
 * Checks the contact sheet code from geometry to files on disk. The drawing tests render known
 * colours with compose(), call layout() with the same grid arguments, and sample pixels at
 * positions taken from cellRect(), so they rest on the geometry that the first test pins to worked
 * numbers. Where a header is drawn, headerHeight() supplies the band that layout() has to add for
 * both sizes to agree. The last two tests hand composed sheets to write() and read the results
 * back from a temporary directory.
 */
#include "export/ContactSheetGenerator.h"

#include "platform/system/SystemLog.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tessaly;
using namespace tessaly::ContactSheetGenerator;

namespace {

const QRgb kBackground = qRgb(20, 20, 20);

QImage solid(QColor color, int width = 160, int height = 90) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

CapturedFrame frame(QColor color, double seconds = 0) {
    return {solid(color), MediaTime::fromSeconds(seconds)};
}

// Truncates to the pixel containing the point, so x = 319.33 reads column 319. The point must lie
// inside the image.
QRgb at(const QImage& image, QPointF point) { return image.pixel(int(point.x()), int(point.y())); }

// The tolerance is inclusive and applies to each channel: at 6, a red of 249 matches 255 but 248
// does not. Alpha is ignored.
bool near(QRgb a, QColor b, int tolerance = 6) {
    return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance &&
           std::abs(qBlue(a) - b.blue()) <= tolerance;
}

}  // namespace

TEST(ContactSheetGenerator, LayoutFillsTheWidthOrTheHeight) {
    struct Case {
        int columns, rows, limit;
        double aspect, header;
        double cellWidth, cellHeight;
        int width, height;
    };
    // In the first row, five 2-pixel gaps leave 1910 of 1920 pixels, so four cells are 477.5 wide
    // and 268.59 high; three rows and four gaps make 813.78, cut to 813. The 2x8 grid is bound by
    // its height instead: (1920 - 18) / 8 = 237.75, which gives a width of 851.33, cut to 851.
    const std::vector<Case> cases{
        {4, 3, 1920, 16.0 / 9, 0, 477.5, 268.59375, 1920, 813},
        {2, 8, 1920, 16.0 / 9, 0, 422.6667, 237.75, 851, 1920},
        {3, 3, 1920, 1, 0, 637.3333, 637.3333, 1920, 1920},
        // Aspect ratios that are not positive lay cells out at 16:9.
        {4, 3, 1920, 0, 0, 477.5, 268.59375, 1920, 813},
        {4, 3, 1920, -2, 0, 477.5, 268.59375, 1920, 813},
        // The header band counts with the vertical gaps.
        {4, 3, 1920, 16.0 / 9, 25, 477.5, 268.59375, 1920, 838},
        {1, 8, 640, 1, 25, 74.625, 74.625, 78, 640},
        {1, 1, 640, 16.0 / 9, 0, 636, 357.75, 640, 361},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.columns << "x" << c.rows << " aspect " << c.aspect);
        const Layout grid = layout(c.columns, c.rows, c.limit, c.aspect, c.header);
        EXPECT_NEAR(grid.cellWidth, c.cellWidth, 1e-3);
        EXPECT_NEAR(grid.cellHeight, c.cellHeight, 1e-3);
        EXPECT_EQ(grid.width, c.width);
        EXPECT_EQ(grid.height, c.height);
        EXPECT_LE(std::max(grid.width, grid.height), c.limit);
        EXPECT_NEAR(grid.cellRect(0).top(), c.header + 2, 1e-9);
        // QRectF::right() is left plus width. The last cell ends 2 pixels before the untruncated
        // edge and truncation removes less than one, so at least a pixel of margin remains: 849.33
        // against 850 for 2x8.
        const QRectF last = grid.cellRect(c.columns * c.rows - 1);
        EXPECT_LE(last.right(), grid.width - 1 + 1e-9);
        EXPECT_LE(last.bottom(), grid.height - 1 + 1e-9);
    }
}

TEST(ContactSheetGenerator, HeaderHeightCountsLines) {
    EXPECT_EQ(headerHeight(std::nullopt), 0);
    EXPECT_EQ(headerHeight(QString()), 0);
    const double one = headerHeight(QStringLiteral("clip.mov  \u00B7  12.3 MB  \u00B7  1:15"));
    EXPECT_GE(one, 12 + 11);
    EXPECT_LE(one, 12 + 16);
    const double two = headerHeight(QStringLiteral("a\nb"));
    EXPECT_EQ(headerHeight(QStringLiteral("a\n")), two);  // a trailing line feed adds an empty line
    // The 12 pixels of padding count once, however many lines there are. With 14-pixel lines, one
    // is 26 and two is 40, within the bound of 2 * 26 - 12 + 1 = 41.
    EXPECT_GT(two, one + 10);
    EXPECT_LE(two, 2 * one - 12 + 1);
}

TEST(ContactSheetGenerator, FillsCellsLeftToRightThenTopToBottom) {
    const std::vector<QColor> colors{Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::magenta, Qt::cyan, Qt::white};
    struct Case {
        size_t frames;
        std::optional<QString> header;
    };
    // The cases leave a cell empty, supply one frame too many, and supply none at all, which must
    // still give a full-sized sheet.
    for (const Case& c : {Case{5, std::nullopt}, Case{7, QStringLiteral("clip.mov")}, Case{0, QStringLiteral("x")}}) {
        SCOPED_TRACE(c.frames);
        std::vector<CapturedFrame> frames;
        for (size_t i = 0; i < c.frames; ++i) frames.push_back(frame(colors[i]));
        const QImage sheet = compose(frames, 3, 2, 960, false, c.header, 16.0 / 9);
        const Layout grid = layout(3, 2, 960, 16.0 / 9, headerHeight(c.header));
        // Fatal on a mismatch, because the samples below take their coordinates from grid and
        // could fall outside a smaller sheet.
        ASSERT_EQ(sheet.size(), QSize(grid.width, grid.height));
        for (int i = 0; i < 6; ++i) {
            const QRectF cell = grid.cellRect(i);
            const QRgb centre = at(sheet, cell.center());
            // Frames beyond the grid's six cells are cut.
            if (size_t(i) < c.frames) {
                EXPECT_TRUE(near(centre, colors[i])) << i;
                EXPECT_TRUE(near(at(sheet, cell.topLeft() + QPointF(1, 1)), colors[i])) << i;
            } else {
                EXPECT_EQ(centre, kBackground) << i;
            }
        }
        // Gaps and margins stay background.
        EXPECT_EQ(at(sheet, {0, grid.height / 2.0}), kBackground);
        // Cells are 317.33 wide, so cell 0 ends at 319.33 and cell 1 starts at 321.33. Column 320
        // therefore lies wholly in the gap, clear of blended frame edges.
        EXPECT_EQ(sheet.pixel(int(grid.cellRect(0).right()) + 1, int(grid.cellRect(0).center().y())), kBackground);
        EXPECT_EQ(sheet.pixel(grid.width / 2, int(grid.headerHeight)), kBackground);
        // The header draws text in its band; no header, no band.
        bool headerInk = false;
        // Without a header the band has no rows, so the loop never runs and headerInk stays false.
        for (int y = 0; y < int(grid.headerHeight); ++y)
            for (int x = 0; x < 60; ++x) headerInk |= sheet.pixel(x, y) != kBackground;
        EXPECT_EQ(headerInk, c.header.has_value());
    }
}

TEST(ContactSheetGenerator, FramesFillTheirCellCentred) {
    // Wide: red | green | blue in quarters, half, quarter. A 16:9 cell shows
    // only the middle 44 %, all green. Tall: the same bands top to bottom.
    QImage wide(400, 100, QImage::Format_RGB32);
    wide.fill(Qt::green);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) {
            wide.setPixel(x, y, qRgb(255, 0, 0));
            wide.setPixel(300 + x, y, qRgb(0, 0, 255));
        }
    QTransform turn;
    turn.rotate(90);
    const QImage tall = wide.transformed(turn);
    for (const QImage& image : {wide, tall}) {
        // For the wide image the crop is 100 * 16 / 9 = 177.8 columns, about 111 to 289, inside
        // the green band of 100 to 299. Stretching would bring red or blue to the corners, and
        // letterboxing would show background. The invalid time keeps a label off the lower left
        // sample.
        const QImage sheet = compose({{image, MediaTime::invalid()}}, 2, 1, 800, true, std::nullopt,
                                     image.width() > image.height() ? 16.0 / 9 : 9.0 / 16);
        const QRectF cell = layout(2, 1, 800, image.width() > image.height() ? 16.0 / 9 : 9.0 / 16, 0).cellRect(0);
        for (QPointF p : {cell.topLeft() + QPointF(1, 1), cell.bottomRight() - QPointF(2, 2), cell.center(),
                          QPointF(cell.left() + 1, cell.bottom() - 4)})
            EXPECT_TRUE(near(at(sheet, p), Qt::green)) << p.x() << "," << p.y();
        // Nothing spills into the neighbouring cell or the margins.
        EXPECT_EQ(sheet.pixel(int(cell.right()) + 1, int(cell.center().y())), kBackground);
        EXPECT_EQ(sheet.pixel(int(cell.center().x()), 0), kBackground);
    }
}

TEST(ContactSheetGenerator, TimeLabelSitsInTheLowerLeftCornerClippedToTheCell) {
    struct Case {
        int columns, limit;
        double seconds;
        bool labelled;
    };
    // 27-pixel cells are narrower than "1:02:05": the label is cut at the cell's edge.
    for (const Case& c : {Case{2, 960, 75, true}, Case{2, 60, 3725, true}, Case{2, 960, NAN, false}}) {
        SCOPED_TRACE(c.limit);
        // NAN in the table stands for a frame without a time. Both cells get the same frame, so
        // the second label can be checked against the right margin.
        const std::vector<CapturedFrame> frames(2, {solid(QColor(0, 0, 200)), std::isnan(c.seconds)
                                                                                     ? MediaTime::invalid()
                                                                                     : MediaTime::fromSeconds(c.seconds)});
        const QImage sheet = compose(frames, c.columns, 1, c.limit, true, std::nullopt, 1);
        const Layout grid = layout(c.columns, 1, c.limit, 1, 0);
        const QRectF cell = grid.cellRect(0);
        int white = 0, dimmed = 0;
        for (int y = int(cell.top()); y < int(cell.bottom()); ++y)
            for (int x = int(cell.left()); x < int(cell.right()); ++x) {
                const QRgb p = sheet.pixel(x, y);
                if (qRed(p) > 200 && qGreen(p) > 200) {
                    ++white;
                    EXPECT_GT(y, cell.bottom() - 3 - 20);
                    EXPECT_LT(y, cell.bottom() - 3);
                    EXPECT_GT(x, cell.left() + 3);
                }
                // Counts frame pixels darkened by the label box: the plain frame has a blue of
                // 200, the background 20, and white text fails the red limit.
                if (qBlue(p) > 40 && qBlue(p) < 120 && qRed(p) < 20) ++dimmed;
            }
        EXPECT_EQ(white > 0, c.labelled);
        EXPECT_EQ(dimmed > 0, c.labelled);
        // The label box is dark blue over the frame at its corner, untouched at the top right.
        EXPECT_TRUE(near(at(sheet, cell.topLeft() + QPointF(cell.width() - 2, 1)), QColor(0, 0, 200)));
        // At limit 60, cell 0 ends at 29 and cell 1 starts at 31, so column 30 must stay
        // background over the full height. The sheet's last column does the same for the second
        // label.
        for (int y = 0; y < sheet.height(); ++y) {
            EXPECT_EQ(sheet.pixel(int(cell.right()) + 1, y), kBackground);
            EXPECT_EQ(sheet.pixel(sheet.width() - 1, y), kBackground);
        }
    }
}

TEST(ContactSheetGenerator, RefusesAnEmptyCanvas) {
    struct Case {
        int columns, rows, limit;
    };
    // A limit of 1 cannot hold two 2-pixel margins: 1 - 4 leaves -3 for the cell. A zero count is
    // refused even with 1920 pixels available.
    for (const Case& c : {Case{1, 1, 1}, Case{1, 1, 0}, Case{0, 3, 1920}, Case{4, 0, 1920}}) {
        try {
            compose({frame(Qt::red)}, c.columns, c.rows, c.limit, true, std::nullopt, 16.0 / 9);
            ADD_FAILURE() << c.columns << "x" << c.rows << " at " << c.limit;
        } catch (const ContactSheetError& error) {
            EXPECT_EQ(error.kind(), ContactSheetError::Kind::imageCompositionFailed);
            EXPECT_EQ(error.description(), "Failed to compose the contact sheet image.");
        }
    }
}

TEST(ContactSheetGenerator, WritesJPEGWithItsQualityAndPNGWithout) {
    QTemporaryDir dir;
    std::vector<CapturedFrame> frames;
    for (int i = 0; i < 4; ++i) {
        // Varied pixels give the JPEG encoder detail to discard. Solid frames would compress well
        // at either quality and blur the size comparison.
        QImage noise(160, 90, QImage::Format_RGB32);
        for (int y = 0; y < 90; ++y)
            for (int x = 0; x < 160; ++x) noise.setPixel(x, y, qRgb((x * 7 + y * 13 + i) % 256, (x * y) % 256, y * 2));
        frames.push_back({noise, MediaTime::fromSeconds(i * 10)});
    }
    const QImage sheet = compose(frames, 2, 2, 640, true, QStringLiteral("clip.mov"), 16.0 / 9);
    QStringList logged;
    // Other categories are filtered out so that the count below covers contact sheet messages
    // alone, one for each call of size().
    tessaly::testing::LogHook observer([&](SystemLog::Level, const QString& category, const QString& message) {
        if (category == "tessaly.ContactSheet") logged << message;
    });
    auto size = [&](const QString& name, Configuration::ImageFormat format, double quality) {
        write(sheet, dir.filePath(name), format, quality);
        return QFileInfo(dir.filePath(name)).size();
    };
    const auto low = size("low.jpg", Configuration::ImageFormat::jpeg, 0.1);
    const auto high = size("high.jpg", Configuration::ImageFormat::jpeg, 1.0);
    EXPECT_LT(low * 2, high);
    EXPECT_EQ(size("a.png", Configuration::ImageFormat::png, 0.1), size("b.png", Configuration::ImageFormat::png, 1.0));
    observer.remove();
    EXPECT_EQ(logged.size(), 4);
    // The low-quality file is written in the first statement, so its message comes first. value(0)
    // yields an empty string if nothing was logged, since the size check above does not end the
    // test.
    EXPECT_EQ(logged.value(0), "Contact sheet written to low.jpg");

    QImageReader jpeg(dir.filePath("high.jpg"));
    EXPECT_EQ(jpeg.format(), "jpeg");
    EXPECT_EQ(jpeg.size(), sheet.size());
    const QImage png(dir.filePath("a.png"));
    // The PNG reader may pick another pixel format than the sheet's, so both are converted before
    // the lossless comparison.
    EXPECT_EQ(png.convertToFormat(QImage::Format_RGB32), sheet.convertToFormat(QImage::Format_RGB32));
    EXPECT_FALSE(png.hasAlphaChannel());
}

TEST(ContactSheetGenerator, WriteReplacesAnExistingFileOrFailsWithoutTouchingIt) {
    QTemporaryDir dir;
    const QString path = dir.filePath("sheet.png");
    {
        // The inner scope closes the file, so the old text is on disk before write() runs.
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old contents");
    }
    const QImage sheet = compose({frame(Qt::red)}, 1, 1, 640, true, std::nullopt, 0);
    write(sheet, path, Configuration::ImageFormat::png, 1);
    // The old text does not decode as an image, so a matching size shows that it was replaced.
    EXPECT_EQ(QImage(path).size(), sheet.size());

    // One path uses a regular file as a directory, the other a directory that does not exist.
    for (const QString& bad : {path + "/inside-a-file.png", dir.filePath("missing/sheet.jpg")}) {
        try {
            write(sheet, bad, Configuration::ImageFormat::jpeg, 0.8);
            ADD_FAILURE() << bad.toStdString();
        } catch (const ContactSheetError& error) {
            EXPECT_EQ(error.kind(), ContactSheetError::Kind::imageWriteFailed);
            EXPECT_EQ(error.description(), "Failed to write the contact sheet image to disk.");
        }
    }
    EXPECT_EQ(QImage(path).size(), sheet.size());
    // The exact list also rules out partial output left beside the sheet.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"sheet.png"});
}
