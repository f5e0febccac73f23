/*
 * Checks the conversion of a still picture into a movie of a requested length. The tests build
 * real files, then open them again to compare size, duration, packets and pixels with what was
 * asked for. buildNow does the work in the calling thread and throws on failure, while build
 * returns a future that delivers either the path or the same error. The movie goes to the folder
 * passed in, or to the system's temporary folder when build is called without one, and a failed or
 * cancelled build must leave no file there.
 */
#include "core/StillImageVideoBuilder.h"
#include "support/Paths.h"

#include "fixtures/FrameFixtures.h"
#include "fixtures/ImageFixtures.h"
#include "platform/media/FFmpeg.h"
#include "platform/media/FrameGrabber.h"
#include "platform/media/FrameReader.h"
#include "platform/media/StillImageMovieWriter.h"
#include "platform/system/Cancellation.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tessaly;
using BuildError = StillImageVideoBuilder::BuildError;

namespace {

using tessaly::testing::q;

// Both sides are even and below 1920, so the picture reaches the movie at its own size, 64 by 48.
QString smallImage() { return q(fixtures::imageFile("still_small.png", fixtures::redBlueImage(64, 48))); }

// Packets are counted in the container and frame times come from decoding, so the two views of the
// same movie can be checked against each other.
struct MovieFacts {
    QSize size;
    MediaTime trackDuration;
    int64_t fileMicroseconds = 0;
    int packets = 0;
    int keyPackets = 0;
    std::vector<MediaTime> frameTimes;
};

// Reads the file twice: once packet by packet for the container's facts, then through FrameReader
// for the decoded times. If the file cannot be opened, the helper records a failure and returns
// zeroed facts, so the caller's own checks fail too instead of crashing on a null input.
MovieFacts inspectMovie(const QString& path) {
    MovieFacts facts;
    ff::InputPtr input = ff::openInput(path.toStdString());
    EXPECT_TRUE(input);
    if (!input) return facts;
    EXPECT_EQ(input->nb_streams, 1u);
    AVStream* stream = input->streams[0];
    facts.size = {stream->codecpar->width, stream->codecpar->height};
    // Using only the denominator as the timescale relies on a time base of the form 1/n.
    facts.trackDuration = MediaTime::make(stream->duration, stream->time_base.den);
    facts.fileMicroseconds = input->duration;
    ff::PacketPtr packet = ff::makePacket();
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        ++facts.packets;
        facts.keyPackets += (packet->flags & AV_PKT_FLAG_KEY) != 0;
        // av_read_frame hands over a new reference each time, so the packet must be released
        // before it is reused.
        av_packet_unref(packet.get());
    }
    FrameReader reader(path);
    FrameReader::Frame frame;
    while (reader.read(frame)) facts.frameTimes.push_back(frame.time);
    return facts;
}

QStringList stillMovies(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("still-image-*")}, QDir::Files | QDir::Hidden);
}

}  // namespace

TEST(StillImageVideoBuilder, SizesAndBitRate) {
    // The longer side is limited to 1920 and the other side is cut to a whole pixel: 1000 x 1920 /
    // 3001 is 639.8, giving 639. The render size then rounds odd sides up to even ones, so 639
    // becomes 640 and a single pixel becomes 2 by 2. Smaller pictures are not enlarged.
    struct Case { QSize image; QSize normalized; QSize render; } cases[] = {
        {{4000, 3000}, {1920, 1440}, {1920, 1440}},
        {{3001, 1000}, {1920, 639}, {1920, 640}},
        {{1921, 1081}, {1920, 1080}, {1920, 1080}},
        {{1000, 3001}, {639, 1920}, {640, 1920}},
        {{1, 1}, {1, 1}, {2, 2}},
        {{640, 481}, {640, 481}, {640, 482}},
        {{1920, 1920}, {1920, 1920}, {1920, 1920}},
    };
    for (const auto& c : cases) {
        QImage image(c.image, QImage::Format_RGB32);
        image.fill(Qt::gray);
        QImage normalized = StillImageVideoBuilder::normalizedImage(image);
        EXPECT_EQ(normalized.size(), c.normalized) << c.image.width() << "x" << c.image.height();
        EXPECT_EQ(StillImageVideoBuilder::renderSize(normalized.size()), c.render);
    }
    EXPECT_EQ(StillImageMovieWriter::averageBitRate(640, 480), 640 * 480 * 4);
    // Four bits per pixel would give 307200 here, so the lower limit of 800000 applies.
    EXPECT_EQ(StillImageMovieWriter::averageBitRate(320, 240), 800000);
}

// One keyframe per whole second, the last lasting the remainder: the movie is
// exactly as long as asked.
TEST(StillImageVideoBuilder, MovieLastsExactlyTheRequestedDuration) {
    QTemporaryDir folder;
    // The frame count is the duration rounded up: 2.5 s needs frames at 0, 1 and 2, the last
    // lasting 0.5 s. A whole 10 s gives exactly 10, with no empty frame at the end.
    struct Case { MediaTime duration; int frames; } cases[] = {
        {MediaTime::fromSeconds(0.4), 1}, {MediaTime::fromSeconds(2.5), 3}, {MediaTime::fromSeconds(7.5), 8},
        {MediaTime::make(10, 1), 10},    {MediaTime::fromSeconds(600), 600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.duration.debugText());
        QString movie = StillImageVideoBuilder::buildNow(smallImage(), c.duration, {}, folder.path());
        EXPECT_TRUE(QFileInfo(movie).fileName().startsWith("still-image-"));
        EXPECT_TRUE(movie.endsWith(".mov"));
        MovieFacts facts = inspectMovie(movie);
        EXPECT_EQ(facts.size, QSize(64, 48));
        EXPECT_EQ(facts.trackDuration, c.duration);
        EXPECT_EQ(facts.fileMicroseconds, std::llround(c.duration.seconds() * 1e6));
        EXPECT_EQ(facts.packets, c.frames);
        EXPECT_EQ(facts.keyPackets, c.frames);
        // Must stop the test on a mismatch, because the loop below indexes frameTimes up to the
        // expected count.
        ASSERT_EQ(facts.frameTimes.size(), size_t(c.frames));
        for (int k = 0; k < c.frames; ++k) EXPECT_EQ(facts.frameTimes[k], MediaTime::make(k, 1));
    }
}

// What the movie shows: transparency as black, photos upright, HEIC read,
// large pictures limited to 1920 pixels.
TEST(StillImageVideoBuilder, MovieShowsTheUprightImage) {
    QImage transparent(64, 32, QImage::Format_ARGB32);
    transparent.fill(Qt::transparent);
    for (int y = 0; y < 32; ++y) {
        for (int x = 32; x < 64; ++x) transparent.setPixel(x, y, qRgb(255, 255, 255));
    }
    QImage large = fixtures::redBlueImage(4000, 3000);
    // The source is red on the left and blue on the right. Orientation 6 asks for a quarter turn
    // clockwise, which brings the red half to the top, so both upper samples of the portrait photo
    // are red. Ignoring the tag would show blue on the right, and turning the wrong way would show
    // blue in both places.
    struct Case { std::string name; std::filesystem::path file; QSize size; QRgb left; QRgb right; } cases[] = {
        {"transparent png", fixtures::imageFile("still_transparent.png", transparent), {64, 32}, qRgb(0, 0, 0), qRgb(255, 255, 255)},
        {"portrait jpeg", fixtures::jpegWithOrientation("still_portrait.jpg", fixtures::redBlueImage(64, 32), 6), {32, 64}, qRgb(255, 0, 0), qRgb(255, 0, 0)},
        {"heic", fixtures::heicFile("still.heic", fixtures::redBlueImage(64, 32)), {64, 32}, qRgb(255, 0, 0), qRgb(0, 0, 255)},
        {"large png", fixtures::imageFile("still_large.png", large), {1920, 1440}, qRgb(255, 0, 0), qRgb(0, 0, 255)},
    };
    QTemporaryDir folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString movie = StillImageVideoBuilder::buildNow(q(c.file), MediaTime::make(1, 1), {}, folder.path());
        FrameGrabber grabber(movie);
        QImage frame = grabber.grab(MediaTime::zero()).image;
        ASSERT_EQ(frame.size(), c.size);
        // Sample the middle of the upper left and upper right quarters.
        for (auto [point, expected] : {std::pair{QPoint(c.size.width() / 4, c.size.height() / 4), c.left},
                                      std::pair{QPoint(3 * c.size.width() / 4, c.size.height() / 4), c.right}}) {
            QRgb got = frame.pixel(point);
            // The margin of 24 per channel absorbs the losses of video compression and colour
            // conversion.
            EXPECT_NEAR(qRed(got), qRed(expected), 24) << point.x() << "," << point.y();
            EXPECT_NEAR(qGreen(got), qGreen(expected), 24) << point.x() << "," << point.y();
            EXPECT_NEAR(qBlue(got), qBlue(expected), 24) << point.x() << "," << point.y();
        }
    }
}

// Every failure carries its text and leaves no movie behind.
TEST(StillImageVideoBuilder, FailuresLeaveNothingBehind) {
    QTemporaryDir folder;
    QString missingFolder = folder.filePath("no/such/folder");
    QString empty = folder.filePath("empty.png");
    // Opening for writing creates the file with no content, which makes this case different from
    // the missing file below.
    QFile(empty).open(QIODevice::WriteOnly);
    struct Case { std::string name; QString image; MediaTime duration; QString where; QString text; } cases[] = {
        {"zero", smallImage(), MediaTime::zero(), folder.path(), "The still image video duration must be longer than zero."},
        {"negative", smallImage(), MediaTime::make(-1, 1), folder.path(), "The still image video duration must be longer than zero."},
        {"infinite", smallImage(), MediaTime::positiveInfinity(), folder.path(), "The still image video duration must be longer than zero."},
        {"invalid", smallImage(), MediaTime::invalid(), folder.path(), "The still image video duration must be longer than zero."},
        {"not an image", q(fixtures::notMediaFile()), MediaTime::make(2, 1), folder.path(), "The dropped image could not be read."},
        {"a movie", q(fixtures::frameCodedClip({.seconds = 1.0, .gop = 10})), MediaTime::make(2, 1), folder.path(), "The dropped image could not be read."},
        {"empty file", empty, MediaTime::make(2, 1), folder.path(), "The dropped image could not be read."},
        {"missing", folder.filePath("missing.png"), MediaTime::make(2, 1), folder.path(), "The dropped image could not be read."},
        {"unwritable", smallImage(), MediaTime::make(2, 1), missingFolder, "The temporary still image video could not be created."},
    };
    for (const auto& c : cases) {
        // The text has to be compared, so the error is caught by hand. An exception of another
        // type is not caught here and fails the test.
        try {
            StillImageVideoBuilder::buildNow(c.image, c.duration, {}, c.where);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const BuildError& e) {
            EXPECT_EQ(e.description(), c.text) << c.name;
        }
        EXPECT_TRUE(stillMovies(folder.path()).isEmpty()) << c.name;
    }
    // The table does not provoke these two kinds, so their texts are checked on errors made
    // directly. The export error appends the detail it is given.
    EXPECT_EQ(BuildError(BuildError::Kind::exportFailed, "disk full").description(),
              "The still image video could not be generated: disk full");
    EXPECT_EQ(BuildError(BuildError::Kind::couldNotCreatePixelBuffer).description(),
              "The image could not be prepared for video export.");
}

TEST(StillImageVideoBuilder, CancelledBuildRemovesPartialMovie) {
    QTemporaryDir folder;
    std::stop_source stop;
    // The stop is requested before the build starts, so the token is already set on entry.
    // Cancelling is reported as CancelledError, not as a BuildError.
    stop.request_stop();
    EXPECT_THROW(StillImageVideoBuilder::buildNow(smallImage(), MediaTime::make(30, 1), stop.get_token(), folder.path()),
                 CancelledError);
    EXPECT_TRUE(stillMovies(folder.path()).isEmpty());
}

TEST(StillImageVideoBuilder, BuildRunsOnWriterQueue) {
    // No folder is passed, so the movie lands in the system's temporary folder and the test has to
    // delete it itself. result() blocks until the build is done.
    QFuture<QString> built = StillImageVideoBuilder::build(smallImage(), MediaTime::make(2, 1));
    QString movie = built.result();
    EXPECT_TRUE(QFileInfo(movie).absolutePath() == QFileInfo(QDir::tempPath()).absoluteFilePath());
    EXPECT_EQ(inspectMovie(movie).packets, 2);
    QFile::remove(movie);

    // The call itself does not throw. The error is stored in the future and rethrown by
    // waitForFinished with its own type, which the catch below depends on.
    QFuture<QString> failed = StillImageVideoBuilder::build(smallImage(), MediaTime::zero());
    try {
        failed.waitForFinished();
        ADD_FAILURE() << "no error";
    } catch (const BuildError& e) {
        EXPECT_EQ(e.kind(), BuildError::Kind::invalidDuration);
    }
}
