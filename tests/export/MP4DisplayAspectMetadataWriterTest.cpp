/*
 * Checks how a movie gets a new display aspect: W::write first hands it to an ffmpeg found through
 * a ToolSearch, and patches the movie data itself when that tool is missing or fails, or when the
 * movie has edits in mid-track. Shell scripts posing as ffmpeg steer which route runs. The results
 * are then read back with the real tools, so ffprobe and ffmpeg must be installed in /usr/bin: the
 * first gives the stored aspects, the second a digest of the decoded streams. Outputs live in
 * temporary folders that vanish with their QTemporaryDir, so a path must not be used after it.
 */
#include "export/MP4DisplayAspectMetadataWriter.h"
#include "export/VideoTrimExporter.h"
#include "fixtures/PassthroughFixtures.h"
#include "support/Paths.h"
#include "fixtures/ExportFixtures.h"
#include "fixtures/Fixtures.h"
#include "platform/system/Cancellation.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <filesystem>

using namespace tessaly;
namespace W = tessaly::MP4DisplayAspectMetadataWriter;

namespace {

using tessaly::testing::q;

QByteArray readAll(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// "sample:display" aspect of the first video stream, as ffprobe reads it.
std::string probedAspects(const QString& path, int stream = 0) {
    // The number counts video streams only: "v:1" is the second video stream, wherever it stands
    // in the file.
    std::string out = fixtures::runTool("/usr/bin/ffprobe", {"-v", "error", "-select_streams", QString("v:%1").arg(stream),
                                        "-show_entries", "stream=sample_aspect_ratio,display_aspect_ratio",
                                        "-of", "csv=p=0", path});
    while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back()))) out.pop_back();
    return out;
}

// The MD5 covers the decoded data of every mapped stream and not the container's fields, so two
// files that differ only in their aspect give the same digest.
std::string decodedDigest(const QString& path) {
    return fixtures::runTool("/usr/bin/ffmpeg", {"-v", "error", "-i", path, "-map", "0", "-f", "md5", "-"});
}

// A folder holding an executable "ffmpeg" with the given shell body.
struct FakeTool {
    QTemporaryDir dir;
    explicit FakeTool(const QByteArray& body) {
        QFile file(QDir(dir.path()).filePath("ffmpeg"));
        file.open(QIODevice::WriteOnly);
        file.write("#!/bin/sh\n" + body + "\n");
        // Closing flushes the script and releases it: Linux refuses to execute a file that is
        // still open for writing.
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Names this folder alone, with no fallback folders, so an ffmpeg installed on the machine
    // cannot be picked instead.
    W::ToolSearch search() const { return {dir.path(), {}}; }
    QString path() const { return QDir(dir.path()).filePath("ffmpeg"); }
};

const W::ToolSearch kNoTool{"", {}};

std::string errorText(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    // Returned when nothing was thrown, so that a missing exception fails the text comparison and
    // shows up in its message.
    return "no error";
}

}  // namespace

TEST(MP4DisplayAspectMetadataWriter, FindsFFmpegInAbsoluteFoldersInOrder) {
    FakeTool fake("exit 0");
    QTemporaryDir empty;
    // An empty piece is skipped; /usr/bin comes first and holds the real tool.
    EXPECT_EQ(W::findFFmpeg({"/usr/bin::" + fake.dir.path(), {}}), QString("/usr/bin/ffmpeg"));
    // Both the fake and /usr/bin would match here: the folders of the search string win over the
    // fallback list.
    EXPECT_EQ(W::findFFmpeg({empty.path() + ":" + fake.dir.path(), {"/usr/bin"}}), fake.path());
    EXPECT_EQ(W::findFFmpeg({empty.path(), {}}), std::nullopt);

    // A relative entry is never searched, even when the current folder has one.
    const QString previous = QDir::currentPath();
    QDir::setCurrent(fake.dir.path());
    EXPECT_EQ(W::findFFmpeg({".:" + empty.path(), {}}), std::nullopt);
    // The current folder belongs to the whole process, so it is put back for later tests. The
    // checks above are EXPECT, not ASSERT, so this line runs even when they fail.
    QDir::setCurrent(previous);
}

TEST(MP4DisplayAspectMetadataWriter, RunsFFmpegWithExactArguments) {
    QTemporaryDir dir;
    const QString log = QDir(dir.path()).filePath("args");
    // printf repeats its format for each argument, giving one per line, so an argument split or
    // joined by mistake changes the list. The fake opens neither movie, so the paths need not
    // exist.
    FakeTool fake("printf '%s\\n' \"$@\" > '" + log.toUtf8() + "'");
    W::runFFmpeg(fake.path(), "/in/a.mp4", "/out/b.mp4", 16, 9);
    EXPECT_EQ(QString::fromUtf8(readAll(log)).split('\n', Qt::SkipEmptyParts),
              QStringList({"-hide_banner", "-loglevel", "error", "-y", "-i", "/in/a.mp4", "-map", "0", "-c", "copy",
                           "-aspect", "16:9", "/out/b.mp4"}));
}

TEST(MP4DisplayAspectMetadataWriter, FFmpegFailureTexts) {
    struct Row { QByteArray body; std::string text; };
    // The message is the tool's error output, trimmed: echo's newline is gone from the first text.
    // Output of nothing but white space counts as none, and so does a tool killed by a signal,
    // which prints nothing.
    const Row rows[] = {
        {"echo 'bad aspect' >&2; exit 1", "ffmpeg could not apply the aspect ratio: bad aspect"},
        {"printf '  \\n\\n' >&2; exit 2", "ffmpeg could not apply the aspect ratio: Unknown ffmpeg error."},
        {"kill -9 $$", "ffmpeg could not apply the aspect ratio: Unknown ffmpeg error."},
    };
    for (const Row& r : rows) {
        FakeTool fake(r.body);
        EXPECT_EQ(errorText([&] { W::runFFmpeg(fake.path(), "/in.mp4", "/out.mp4", 4, 3); }), r.text);
    }
}

TEST(MP4DisplayAspectMetadataWriter, FallsBackToPatcherWhenFFmpegFails) {
    const QString input = q(fixtures::anamorphicMovie(true));
    const QByteArray before = readAll(input);
    QTemporaryDir out;
    FakeTool failing("echo 'no luck' >&2; exit 1");
    struct Row { const char* name; W::ToolSearch search; };
    for (const Row& r : {Row{"failing tool", failing.search()}, Row{"no tool", kNoTool}}) {
        SCOPED_TRACE(r.name);
        const QString output = QDir(out.path()).filePath("out.mp4");
        // Both rows share one output name; without this the second could pass on the first one's
        // file.
        QFile::remove(output);
        W::write(input, output, 16, 9, {}, r.search);
        EXPECT_EQ(probedAspects(output), "4:3,16:9");
        // Each video track gets a sample aspect of its own, display divided by stored shape. The
        // first is stored 4:3, and 16:9 over 4:3 is 4:3; the second is stored 5:4, and 16:9 over
        // 5:4 is 64:45.
        EXPECT_EQ(probedAspects(output, 1), "64:45,16:9");
    }
    EXPECT_EQ(readAll(input), before);
}

// Exit status 0 means the tool wrote the output: the patcher does not run.
TEST(MP4DisplayAspectMetadataWriter, TrustsFFmpegSuccess) {
    FakeTool quiet("exit 0");
    QTemporaryDir out;
    const QString output = QDir(out.path()).filePath("out.mp4");
    W::write(q(fixtures::anamorphicMovie(true)), output, 16, 9, {}, quiet.search());
    // The fake writes nothing, so a file here could only have come from the patcher.
    EXPECT_FALSE(QFile::exists(output));
}

// A stream copy would keep one edit per track: a movie with edits at its
// joins is patched in place of being handed to the tool.
TEST(MP4DisplayAspectMetadataWriter, MidTrackEditsGoThroughThePatcher) {
    QTemporaryDir out;
    const QString movie = QDir(out.path()).filePath("joined.mp4");
    const MediaAsset source = MediaAsset::probe(q(fixtures::exportClip(fixtures::ExportClip::h264Bf3)));
    auto at = [](double s) { return MediaTime::fromSeconds(s, 600); };
    // Each range shows from its own keyframe's group of pictures: the second
    // is an edit of its own.
    VideoTrimExporter::exportMovie(source, {TimeRange::fromStartEnd(at(0.5), at(1.5)), TimeRange::fromStartEnd(at(2.3), at(3.3))},
                                   std::nullopt, movie, OutputContainer::mpeg4);
    FakeTool quiet("exit 0");  // would write nothing
    const QString output = QDir(out.path()).filePath("out.mp4");
    W::write(movie, output, 16, 9, {}, quiet.search());
    // With a tool that succeeds without writing, a readable output proves that the patcher made
    // it.
    EXPECT_EQ(probedAspects(output), "4:3,16:9");
    EXPECT_EQ(decodedDigest(output), decodedDigest(movie));
}

TEST(MP4DisplayAspectMetadataWriter, FFmpegRouteSetsAspect) {
    const QString input = q(fixtures::anamorphicMovie(false));
    QTemporaryDir out;
    const QString output = QDir(out.path()).filePath("out.mp4");
    W::write(input, output, 16, 9, {}, {"", {"/usr/bin"}});
    EXPECT_EQ(probedAspects(output), "4:3,16:9");
    EXPECT_EQ(decodedDigest(output), decodedDigest(input));
}

// The streamed patch equals the in-memory patch of the whole file, keeps every
// decoded frame and sample, and leaves the input alone.
TEST(MP4DisplayAspectMetadataWriter, PatchedFilesMatchInMemoryPatch) {
    QTemporaryDir out;
    // Covers the moov atom before and after the media data, and the mov extension. The two mp4
    // rows write to the same output, so the second also replaces a file.
    for (auto [moovFirst, ext] : {std::pair{true, "mp4"}, {false, "mp4"}, {true, "mov"}}) {
        const QString input = q(fixtures::anamorphicMovie(moovFirst, ext));
        SCOPED_TRACE(input.toStdString());
        const QByteArray before = readAll(input);
        const QString output = QDir(out.path()).filePath(QString("out.") + ext);
        W::write(input, output, 4, 3, {}, kNoTool);

        const W::Bytes whole(before.begin(), before.end());
        const W::Bytes expected = W::patchMovieData(whole, 4, 3);
        const QByteArray written = readAll(output);
        EXPECT_TRUE(written == QByteArray(reinterpret_cast<const char*>(expected.data()), qsizetype(expected.size())));
        // The stored picture is 4:3 already, so a 4:3 display needs square samples.
        EXPECT_EQ(probedAspects(output), "1:1,4:3");
        EXPECT_EQ(decodedDigest(output), decodedDigest(input));
        EXPECT_EQ(readAll(input), before);
    }
}

TEST(MP4DisplayAspectMetadataWriter, ReportsFailures) {
    const QString movie = q(fixtures::anamorphicMovie(true));
    QTemporaryDir dir;
    const QDir d(dir.path());
    QFile png(d.filePath("still.png"));
    png.open(QIODevice::WriteOnly);
    // A PNG signature and 64 zero bytes: the file can be read but holds no moov atom, so the
    // failure comes from parsing and not from reading.
    png.write(QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(64, '\0'));
    png.close();
    FakeTool failing("echo 'no luck' >&2; exit 1");
    const QString missingFolder = d.filePath("missing/out.mp4");

    struct Row { const char* name; QString input, output; W::ToolSearch search; std::string text; };
    // After a failed tool, an unsupported input reports the patcher's error alone, while an output
    // that cannot be written reports both failures in one text.
    const Row rows[] = {
        {"png", png.fileName(), d.filePath("a.mp4"), kNoTool, "No moov atom found \u2014 not a supported MP4."},
        {"png after ffmpeg", png.fileName(), d.filePath("a.mp4"), failing.search(), "No moov atom found \u2014 not a supported MP4."},
        {"missing input", d.filePath("none.mp4"), d.filePath("a.mp4"), kNoTool, "Could not read file: No such file or directory"},
        {"unwritable", movie, missingFolder, kNoTool, "Could not write file: No such file or directory"},
        {"unwritable after ffmpeg", movie, missingFolder, failing.search(),
         "Could not write file: ffmpeg could not apply the aspect ratio: no luck. Fallback writer also failed: No such file or directory"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(errorText([&] { W::write(r.input, r.output, 16, 9, {}, r.search); }), r.text) << r.name;
        EXPECT_FALSE(QFile::exists(r.output)) << r.name;
    }
    // The one file left is still.png. Hidden files are listed too, so a leftover with a dot name
    // would be counted.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1) << "a temporary file was left";
}

TEST(MP4DisplayAspectMetadataWriter, ReplacesExistingOutput) {
    const QString input = q(fixtures::anamorphicMovie(true));
    QTemporaryDir dir;
    const QString output = QDir(dir.path()).filePath("out.mp4");
    QFile old(output);
    old.open(QIODevice::WriteOnly);
    old.write("old");
    old.close();
    W::write(input, output, 16, 9, {}, kNoTool);
    EXPECT_EQ(probedAspects(output), "4:3,16:9");

    // A folder in the way cannot be removed: its error comes out unchanged.
    const QString folder = QDir(dir.path()).filePath("busy");
    // The inner folder matters: an empty folder could simply be removed, a filled one cannot.
    QDir(dir.path()).mkpath("busy/inner");
    EXPECT_THROW(W::write(input, folder, 16, 9, {}, kNoTool), std::filesystem::filesystem_error);
}

TEST(MP4DisplayAspectMetadataWriter, WriteAsyncReportsCancellation) {
    const QString input = q(fixtures::anamorphicMovie(true));
    QTemporaryDir dir;
    const QString output = QDir(dir.path()).filePath("out.mp4");
    std::stop_source stop;
    // Stopping before the call makes the cancellation certain, with no race against a short write.
    stop.request_stop();
    auto future = W::writeAsync(input, output, 16, 9, stop.get_token(), kNoTool);
    // QFuture keeps the exception thrown in its task and rethrows it here, in the waiting thread.
    EXPECT_THROW(future.waitForFinished(), CancelledError);
    EXPECT_FALSE(QFile::exists(output));

    // The same call with a token that can never be stopped succeeds, so the failure above came
    // from the token.
    W::writeAsync(input, output, 16, 9, {}, kNoTool).waitForFinished();
    EXPECT_EQ(probedAspects(output), "4:3,16:9");
}
