/*
 * Checks small helpers for trimming, image files, titles and preferences. Segment removal and
 * inversion work on lists of TrimSegment; writePNG and loadReferenceImage are tested as a pair and
 * report failures by throwing. Most tests run a table of inputs and wanted results. The
 * sensitivity test changes the process-wide Preferences and clears them before each case.
 */
#include "core/MediaHelpers.h"

#include "core/ShotDetectionSettings.h"
#include "fixtures/ImageFixtures.h"
#include "platform/system/PreferenceKeys.h"
#include "platform/system/Preferences.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tessaly;
using namespace tessaly::MediaHelpers;

namespace {

MediaTime sec(double s, int32_t timescale = 600) { return MediaTime::fromSeconds(s, timescale); }

TrimSegment segment(double in, double out) { return TrimSegment{.inPoint = sec(in), .outPoint = sec(out)}; }

// Reduces segments to plain seconds, since the gaps carry new ids and could not be compared with
// prepared segments.
std::vector<std::pair<double, double>> bounds(const std::vector<TrimSegment>& segments) {
    std::vector<std::pair<double, double>> out;
    for (const TrimSegment& s : segments) out.emplace_back(s.inPoint.seconds(), s.outPoint.seconds());
    return out;
}

// The single blue pixel sits off centre, so a mirrored or shifted copy would not compare equal to
// this one.
QImage testImage() {
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(Qt::red);
    image.setPixel(1, 1, qRgb(0, 0, 255));
    return image;
}

// ASSERT_TRUE leaves just this helper when it fails, and it needs a void return type to compile.
// The bytes are flushed when f goes out of scope.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

}  // namespace

TEST(MediaHelpers, RemoveSegmentsWithIDs) {
    std::vector<TrimSegment> four{segment(0, 1), segment(1, 2), segment(2, 3), segment(3, 4)};
    std::vector<TrimSegment> list = four;
    // The random id matches no segment and is ignored; the two survivors keep their order.
    removeSegmentsWithIDs(list, {four[0].id, four[2].id, QUuid::createUuid()});
    EXPECT_EQ(list, (std::vector<TrimSegment>{four[1], four[3]}));
    removeSegmentsWithIDs(list, {});
    EXPECT_EQ(list.size(), 2u);
}

TEST(MediaHelpers, InvertedSegmentsTable) {
    using Bounds = std::vector<std::pair<double, double>>;
    struct Case {
        const char* name;
        TrimSelection selection;
        double duration;
        Bounds want;
    };
    // The wanted lists are the unmarked stretches between 0 and the duration. Segments may come
    // unsorted: 4 to 6 and 2 to 4 join into 2 to 6, with no empty gap at 4. A contained segment
    // must not pull the end back, so 1 to 9 with 2 to 3 leaves the last gap starting at 9. A
    // segment whose end precedes its start counts as nothing. An in point without an out point
    // marks up to the video's duration.
    const Case cases[] = {
        {"nothing marked", {}, 10, {{0, 10}}},
        {"everything kept", {.segments = {segment(0, 10)}}, 10, {}},
        {"zero duration", {.segments = {segment(2, 4)}}, 0, {}},
        {"touching", {.segments = {segment(4, 6), segment(2, 4)}}, 10, {{0, 2}, {6, 10}}},
        {"overlapping", {.segments = {segment(1, 5), segment(3, 7)}}, 10, {{0, 1}, {7, 10}}},
        {"past the end", {.segments = {segment(8, 12)}}, 10, {{0, 8}}},
        {"wholly outside", {.segments = {segment(11, 12), segment(-3, -1)}}, 10, {{0, 10}}},
        {"inverted segment", {.segments = {segment(6, 3)}}, 10, {{0, 10}}},
        {"contained", {.segments = {segment(1, 9), segment(2, 3)}}, 10, {{0, 1}, {9, 10}}},
        {"pending to the duration", {.inPoint = sec(5), .videoDuration = sec(10)}, 10, {{0, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TrimSegment> gaps = invertedSegments(c.selection, sec(c.duration));
        EXPECT_EQ(bounds(gaps), c.want);
        for (const TrimSegment& g : gaps) {
            // Gaps are segments in their own right: they carry no resolved points and share no id
            // with a marked segment.
            EXPECT_FALSE(g.resolvedInPoint || g.resolvedOutPoint);
            for (const TrimSegment& s : c.selection.segments) EXPECT_NE(g.id, s.id);
        }
    }
}

TEST(MediaHelpers, WritePNGRoundTripsAndReportsFailures) {
    QTemporaryDir dir;
    const QString path = dir.filePath("shot.png");
    writePNG(testImage(), path);
    QImage back = loadReferenceImage(path);
    // Loading may return another pixel format, so both sides are brought to RGB32 before
    // comparing.
    EXPECT_EQ(back.convertToFormat(QImage::Format_RGB32), testImage());

    try {
        // The parent folders do not exist and writePNG does not create them, so the error concerns
        // the destination.
        writePNG(testImage(), dir.filePath("missing/folder/shot.png"));
        FAIL() << "expected an error";
    } catch (const ScreenshotError& e) {
        EXPECT_EQ(e.kind(), ScreenshotError::Kind::couldNotCreateDestination);
        EXPECT_STREQ(e.what(), "Could not create the screenshot file.");
    }

    // A failed write leaves the earlier file as it was.
    try {
        // A null image with a usable path fails at the writing stage, with a different message
        // from the one for a bad folder.
        writePNG(QImage(), path);
        FAIL() << "expected an error";
    } catch (const ScreenshotError& e) {
        EXPECT_STREQ(e.what(), "Could not write the screenshot image.");
    }
    EXPECT_EQ(loadReferenceImage(path).convertToFormat(QImage::Format_RGB32), testImage());
}

TEST(MediaHelpers, LoadReferenceImageErrors) {
    QTemporaryDir dir;
    const QString text = dir.filePath("notes.png");
    writeFile(text, "this is not an image\n");
    const QString empty = dir.filePath("empty.jpg");
    writeFile(empty, "");
    const QString full = dir.filePath("full.png");
    writePNG(testImage(), full);
    QFile f(full);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString truncated = dir.filePath("truncated.png");
    // Half of a valid PNG still begins like one, so the loader has to notice the missing end
    // instead of returning a partly filled picture.
    writeFile(truncated, f.read(f.size() / 2));

    // Two failures are kept apart: a file that cannot be opened, and one that opens but holds no
    // complete image. The empty file belongs to the second kind.
    const std::pair<QString, const char*> cases[] = {
        {dir.filePath("absent.png"), "Could not open the image file."},
        {text, "Could not read image data from the file."},
        {empty, "Could not read image data from the file."},
        {truncated, "Could not read image data from the file."},
    };
    for (const auto& [path, want] : cases) {
        try {
            loadReferenceImage(path);
            // Records the failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << "no error for " << path.toStdString();
        } catch (const ReferenceImageFileError& e) {
            EXPECT_STREQ(e.what(), want) << path.toStdString();
        }
    }
}

// HEIC photos and EXIF-rotated JPEGs are accepted reference images, upright.
TEST(MediaHelpers, LoadReferenceImageReadsHeicAndOrientation) {
    QImage source = fixtures::redBlueImage(64, 32);
    auto heic = fixtures::heicFile("reference.heic", source);
    EXPECT_EQ(loadReferenceImage(QString::fromStdString(heic.string())).size(), QSize(64, 32));
    auto portrait = fixtures::jpegWithOrientation("reference_portrait.jpg", source, 6);
    // Orientation 6 asks for a quarter turn, so the stored 64x32 picture comes back as 32x64.
    EXPECT_EQ(loadReferenceImage(QString::fromStdString(portrait.string())).size(), QSize(32, 64));
}

TEST(MediaHelpers, DisplayAspectIndexForRatio) {
    const double declared[] = {16.0 / 9.0, 4.0 / 3.0};
    // The lower neighbours count too: 1.76 is 0.018 below 16:9 and matches, while 1.3 is 0.033
    // below 4:3 and does not. A missing, zero or negative ratio matches nothing.
    const std::pair<std::optional<double>, std::optional<size_t>> cases[] = {
        {1.79, 0},  {1.76, 0}, {1.80, std::nullopt}, {1.35, 1}, {1.32, 1}, {1.3, std::nullopt},
        {std::nullopt, std::nullopt}, {0.0, std::nullopt}, {-1.78, std::nullopt}, {2.39, std::nullopt},
    };
    for (const auto& [ratio, want] : cases)
        EXPECT_EQ(displayAspectIndexForRatio(ratio, declared), want) << ratio.value_or(-99);
}

TEST(MediaHelpers, JoinTitleParts) {
    // The text is cut at hyphens, the parts are trimmed, empty ones are dropped and the rest is
    // joined with " - ". So "a--b" loses its empty middle part, and "-intro-" has one part left
    // and gets no separator.
    const std::pair<QString, QString> cases[] = {
        {"a-b", "a - b"},
        {"a--b", "a - b"},
        {"clip  -  take 2", "clip - take 2"},
        {"--", "--"},
        {"  - \n - ", "- \n -"},  // nothing remains: the trimmed text
        {"a\u2013b", "a\u2013b"},  // an en dash does not split
        {"  holiday \n", "holiday"},
        {"-intro-", "intro"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(joinTitleParts(text), want) << text.toStdString();
}

TEST(MediaHelpers, StepSensitivityPercent) {
    namespace Keys = PreferenceKeys;
    struct Case {
        std::optional<double> stored;
        double change, want;
    };
    // Without a stored value the step starts from 0.5. The stored value is brought into 0.1 to 0.9
    // before the step and the result again after it: 0.05 counts as 0.1 and becomes 0.2, not 0.15,
    // while 0.7 + 0.5 stops at 0.9.
    const Case cases[] = {
        {std::nullopt, 0.1, 0.6}, {0.7, 0.5, 0.9}, {0.7, -1, 0.1}, {0.05, 0.1, 0.2}, {0.95, -0.1, 0.8},
    };
    for (const Case& c : cases) {
        Preferences& p = Preferences::shared();
        p.removeAll();
        // With no stored value the key stays absent, which is how the starting value of 0.5 gets
        // exercised.
        if (c.stored) p.setValue(Keys::ShotDetection::sensitivityPercent, *c.stored);
        stepSensitivityPercent(c.change);
        EXPECT_NEAR(p.doubleValue(Keys::ShotDetection::sensitivityPercent), c.want, 1e-12) << c.stored.value_or(-1);
    }
}
