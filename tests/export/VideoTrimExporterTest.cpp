/*
 * Exercises cutting time ranges out of media files without re-encoding, from the disk space
 * estimate to the finished file. The size arithmetic is checked on plain figures; the export tests
 * probe fixture clips, run exportMovie or exportAudio into a temporary folder and read the result
 * back with the fixture probes. Packet hashes show that sound was copied and not encoded again.
 * The free space reader is shared state, so a test that replaces it has to put the default back
 * before it ends. Failure tests compare the error text and then look at what is left in the
 * folder.
 */
#include "export/VideoTrimExporter.h"
#include "support/MediaTimes.h"

#include "fixtures/PassthroughFixtures.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>

namespace tessaly {
namespace {

namespace VTE = VideoTrimExporter;
using fixtures::ExportClip;

// A new UUID on each call keeps two entries for the same track distinct. The argument is a track
// ID, not the stream index that the probe helpers take.
EditableAudioTrack own(int trackID) { return {QUuid::createUuid(), AudioTrackOrigin::sourceAsset(trackID)}; }
// Track 1 of the external clip is its stream 0 when the packets are compared later, so the two
// numbers must not be swapped.
EditableAudioTrack fromFile(const QString& path, int trackID) {
    return {QUuid::createUuid(), AudioTrackOrigin::externalFile(QUrl::fromLocalFile(path), trackID)};
}
using VTE::ExportError;

using tessaly::testing::sec;
using tessaly::testing::secRange;

MediaAsset probe(ExportClip clip) {
    return MediaAsset::probe(QString::fromStdString(fixtures::exportClip(clip).string()));
}
QString clipPath(ExportClip clip) { return QString::fromStdString(fixtures::exportClip(clip).string()); }

// The stream number is a zero-based index into the file, with video at 0 when the output has a
// picture.
std::vector<fixtures::ProbedPacket> packetsOf(const QString& file, int stream) {
    std::vector<fixtures::ProbedPacket> out;
    for (const auto& p : fixtures::probePackets(file.toStdString())) {
        if (p.stream == stream) out.push_back(p);
    }
    return out;
}

// Whether every output packet of a stream is a packet of the source stream.
bool packetsComeFrom(const QString& out, int outStream, const QString& source, int sourceStream) {
    // Matching by hash ignores timestamps, which change when a range is moved to a new place in
    // the output. A set also ignores order and repeats, so this proves where packets come from,
    // not that all the expected ones are there.
    std::set<std::string> hashes;
    for (const auto& p : packetsOf(source, sourceStream)) hashes.insert(p.hash);
    auto packets = packetsOf(out, outStream);
    // An output stream without packets counts as a failure; all_of alone would be true for it.
    return !packets.empty() && std::all_of(packets.begin(), packets.end(),
                                           [&](const auto& p) { return hashes.count(p.hash) > 0; });
}

// Reads the whole file. A file that cannot be opened gives an empty string, so a comparison with
// "old" also fails when the file has been deleted.
std::string readText(const QString& path) {
    std::ifstream in(path.toStdString());
    return {std::istreambuf_iterator<char>(in), {}};
}

// Makes the exporter see a fixed number of free bytes for the lifetime of the object. The
// destructor runs on early returns and exceptions too, so the figure cannot leak into the next
// test. It installs the default reader, not the one that was set before, so these objects should
// not be nested.
struct FreeSpace {
    explicit FreeSpace(int64_t bytes) {
        VTE::setFreeSpaceReaderForTesting([bytes](const QString&) { return std::optional<int64_t>(bytes); });
    }
    ~FreeSpace() { VTE::setFreeSpaceReaderForTesting({}); }
};

TEST(VideoTrimExporter, RequiredBytesFollowTheWorkedFigures) {
    struct Case {
        const char* name;
        VTE::SizeFigures figures;
        int64_t expected;
    };
    // Reading the first row: the rates give 15 × 8,000,000 / 8 + 15 × 128,000 / 8 = 15,240,000
    // bytes. The file's share of 150,000,000 is larger and is used instead. Ten percent of it is
    // 15,000,000, less than the 32 MiB margin, so 33,554,432 is added. In the audio row the same
    // ten percent is above the smaller audio margin and is what gets added.
    const Case cases[] = {
        {"movie: the file's share wins", {15, {8'000'000}, {{128'000, 15}}, 150'000'000, false}, 183'554'432},
        {"audio only: share, ten percent margin", {15, {}, {{128'000, 15}}, 150'000'000, true}, 165'000'000},
        {"movie: rates only", {15, {8'000'000}, {{128'000, 15}}, std::nullopt, false}, 15'240'000 + 33'554'432},
        {"no rates, no file", {15, {0}, {}, std::nullopt, false}, 34'603'008},
        {"audio, no rates, no file", {15, {}, {{0, 15}}, std::nullopt, true}, 8'650'752},
        {"negative rate counts as zero", {15, {-5}, {}, std::nullopt, false}, 34'603'008},
        {"nothing selected", {0, {8'000'000}, {}, 150'000'000, false}, 0},
    };
    // Without a usable rate or file share a fixed base remains: 34,603,008 is 1 MiB plus the 32
    // MiB margin, and 8,650,752 is 256 KiB plus an 8 MiB margin for audio. Zero selected seconds
    // gives 0, with no margin at all.
    for (const auto& c : cases) EXPECT_EQ(VTE::requiredBytes(c.figures), c.expected) << c.name;

    // Only 1 to 3 and 0 to 0.5 count, 2 + 0.5 = 2.5. Empty, reversed, invalid and endless ranges
    // each add zero, so a reversed range does not subtract its 2 seconds.
    EXPECT_DOUBLE_EQ(VTE::selectedSeconds({secRange(1, 3), secRange(5, 5), secRange(4, 2), {sec(1), MediaTime::invalid()},
                                           {sec(0), MediaTime::positiveInfinity()}, secRange(0, 0.5)}),
                     2.5);
}

TEST(VideoTrimExporter, EstimatesReadTheAssetAndItsAudio) {
    MediaAsset movie = probe(ExportClip::h264Aac);
    MediaAsset silent = probe(ExportClip::silentMp4);
    auto size = QFileInfo(movie.path()).size();
    int64_t movieEstimate = VTE::estimatedRequiredBytes(movie, {secRange(0, 3)}, std::nullopt);
    // Small files: the 32 MiB margin dominates, the share of the file is in it.
    EXPECT_GE(movieEstimate, 32 * 1024 * 1024 + size / 2);
    EXPECT_LE(movieEstimate, 32 * 1024 * 1024 + size);
    // An empty range needs no space, so the margin must not be added on its own.
    EXPECT_EQ(VTE::estimatedRequiredBytes(movie, {secRange(2, 2)}, std::nullopt), 0);

    // Turns the outcome into text so that each check is one comparison. Only ExportError is
    // caught; another exception type escapes and fails the test.
    auto throwsText = [](auto&& call) {
        try {
            call();
        } catch (const ExportError& e) {
            return e.description().toStdString();
        }
        return std::string("no error");
    };
    EXPECT_EQ(throwsText([&] { VTE::estimatedRequiredAudioBytes(silent, {secRange(0, 1)}, std::nullopt); }),
              "This file has no audio track to export.");
    // An empty list means that no audio is wanted, while nullopt stands for the file's own audio.
    // For an audio export the empty list therefore fails just like a silent file.
    EXPECT_EQ(throwsText([&] { VTE::estimatedRequiredAudioBytes(movie, {secRange(0, 1)}, std::vector<EditableAudioTrack>{}); }),
              "This file has no audio track to export.");
    // The silent clip has no audio either, so this text shows that the missing segments are
    // reported first.
    EXPECT_EQ(throwsText([&] { VTE::estimatedRequiredAudioBytes(silent, {}, std::nullopt); }), "No segments to export.");
    EXPECT_EQ(throwsText([&] { VTE::estimatedRequiredBytes(movie, {secRange(0, 1)}, std::vector{own(7)}); }),
              "Export failed: A selected source audio track could not be found.");
}

TEST(VideoTrimExporter, FreeSpaceIsReadAtTheNearestExistingFolder) {
    QTemporaryDir dir;
    QString root = dir.path();
    QString existing = root + "/old.mp4";
    // The 5000 bytes are far more than the 1000 reported as free, so counting the old file as
    // space to be regained would show up as 6000 below.
    std::ofstream(existing.toStdString()) << std::string(5000, 'x');
    QStringList asked;
    // The lambda refers to a local list, so it has to be replaced before the test returns.
    VTE::setFreeSpaceReaderForTesting([&](const QString& folder) {
        asked << folder;
        return std::optional<int64_t>(1000);
    });
    EXPECT_EQ(VTE::availableBytes(root + "/not/yet/there/out.mp4"), 1000);
    EXPECT_EQ(VTE::availableBytes(existing), 1000);  // the old file stays until the new one is complete
    EXPECT_EQ(VTE::availableBytes(root + "/"), 1000);  // a folder adds nothing
    // One entry per call above, in order. The missing folders were walked up to root, and the
    // trailing slash was passed on unchanged.
    EXPECT_EQ(asked, (QStringList{root, root, root + "/"}));
    // A negative reading becomes 0, which differs from the empty optional below: 0 means full,
    // empty means that nobody knows.
    VTE::setFreeSpaceReaderForTesting([](const QString&) { return std::optional<int64_t>(-5); });
    EXPECT_EQ(VTE::availableBytes(root + "/x.mp4"), 0);
    VTE::setFreeSpaceReaderForTesting([](const QString&) { return std::optional<int64_t>(); });
    EXPECT_FALSE(VTE::availableBytes(root + "/x.mp4"));  // unknown, not nothing
    // An empty function brings back the real reader. The next check compares an optional with 0,
    // so an unknown result fails it as well.
    VTE::setFreeSpaceReaderForTesting({});
    EXPECT_GT(VTE::availableBytes(root + "/x.mp4"), 0);

    const std::pair<QString, QString> nearest[] = {
        {root + "/not/yet/out.mp4", root},
        {"/surely-missing-folder-xyz/a/out.mp4", "/"},
        {root + "/", root + "/"},
        {"relative.mp4", "/"},
    };
    // A path with no existing parent ends at "/", and so does a bare file name with no folder in
    // it.
    for (const auto& [dest, folder] : nearest) EXPECT_EQ(VTE::nearestExistingFolderPath(dest), folder) << dest.toStdString();

    const std::pair<QString, QString> names[] = {
        {"/home/u/Exports/cut.mp4", "Exports"},
        {"/cut.mp4", "/"},
        {"/home/u/Movies/", "Movies"},
    };
    // The name shown to the user is the last folder of the path. A trailing slash marks the path
    // as a folder itself, so "Movies" is the answer and not "u".
    for (const auto& [dest, name] : names) EXPECT_EQ(VTE::destinationName(dest), name) << dest.toStdString();
}

TEST(VideoTrimExporter, NotEnoughSpaceKeepsTheOldFile) {
    QTemporaryDir dir;
    // The folder gets a fixed name because the error text quotes it; the temporary folder's own
    // name is random.
    QDir(dir.path()).mkdir("Movies");
    QString dest = dir.path() + "/Movies/cut.mp4";
    std::ofstream(dest.toStdString()) << "old";
    // 1000 bytes is below the 32 MiB margin alone, so the export is refused however small the clip
    // is.
    FreeSpace space(1000);
    try {
        VTE::exportMovie(probe(ExportClip::h264Aac), {secRange(0, 2)}, std::nullopt, dest, OutputContainer::mpeg4);
        FAIL() << "no error";
    } catch (const ExportError& e) {
        EXPECT_EQ(e.kind(), ExportError::Kind::insufficientDiskSpace);
        EXPECT_TRUE(e.description().startsWith("Not enough free space in \"Movies\". This export needs about "))
            << e.description().toStdString();
        EXPECT_TRUE(e.description().endsWith(" is available.")) << e.description().toStdString();
    }
    EXPECT_EQ(readText(dest), "old");
}

// The replacement is written beside the old file, so the old file's space is
// not free while it is written.
TEST(VideoTrimExporter, ReplacingAFileNeedsTheFullSize) {
    QTemporaryDir dir;
    const QString dest = dir.path() + "/cut.mp4";
    std::ofstream(dest.toStdString()) << std::string(64 * 1024, 'x');
    const MediaAsset movie = probe(ExportClip::h264Aac);
    // Uses the same ranges and audio choice as the export below, so both arrive at the same
    // requirement.
    const int64_t required = VTE::estimatedRequiredBytes(movie, {secRange(0, 2)}, std::nullopt);
    // The shortfall is 1000 bytes and the old file holds 65,536. If its size were credited, the
    // export would find enough space and no error would be thrown.
    FreeSpace space(required - 1000);
    try {
        VTE::exportMovie(movie, {secRange(0, 2)}, std::nullopt, dest, OutputContainer::mpeg4);
        FAIL() << "no error";
    } catch (const ExportError& e) {
        EXPECT_EQ(e.kind(), ExportError::Kind::insufficientDiskSpace);
        EXPECT_EQ(e.availableBytes(), required - 1000);
    }
    EXPECT_EQ(readText(dest).size(), 64 * 1024);
}

TEST(VideoTrimExporter, ExportsRangesWithTheChosenAudio) {
    QTemporaryDir dir;
    MediaAsset movie = probe(ExportClip::twoAudio);
    QString external = clipPath(ExportClip::externalM4a);
    struct Case {
        const char* name;
        std::vector<TimeRange> ranges;
        VTE::AudioTrackList audio;
        std::vector<std::pair<QString, int>> audioSources;  // file and stream of each output audio track
        double duration;
    };
    // The second row lists its ranges out of order and names one external track twice. The output
    // has to keep both entries as separate tracks in list order, and its length is 1 + 2 = 3
    // seconds. In the last row the empty list leaves a file with video only.
    const Case cases[] = {
        {"one secRange, own audio", {secRange(1, 3)}, std::nullopt, {{movie.path(), 1}, {movie.path(), 2}}, 2},
        {"two ranges, second language and an external file",
         {secRange(3, 4), secRange(0, 2)},
         std::vector{own(movie.tracks()[2].trackID),
                     fromFile(external, 1), fromFile(external, 1)},
         {{movie.path(), 2}, {external, 0}, {external, 0}},
         3},
        {"empty list: no audio", {secRange(0, 1), secRange(2, 3)}, std::vector<EditableAudioTrack>{}, {}, 2},
    };
    for (const auto& c : cases) {
        // Every row writes to the same path, so from the second row on an existing file is
        // replaced.
        QString dest = dir.path() + "/out.mov";
        VTE::exportMovie(movie, c.ranges, c.audio, dest, OutputContainer::quickTime);
        auto streams = fixtures::probeStreams(dest.toStdString());
        // Has to stop the test on a mismatch, since the lines below index the streams by position.
        ASSERT_EQ(streams.size(), 1 + c.audioSources.size()) << c.name;
        EXPECT_EQ(streams[0].type, "video") << c.name;
        // The video takes stream 0, so audio choice i is expected in stream i + 1.
        for (size_t i = 0; i < c.audioSources.size(); ++i) {
            EXPECT_TRUE(packetsComeFrom(dest, int(i) + 1, c.audioSources[i].first, c.audioSources[i].second))
                << c.name << ": audio track " << i;
        }
        EXPECT_NEAR(fixtures::probeDuration(dest.toStdString()), c.duration, 0.05) << c.name;
    }
    // Three exports to one path leave one file. Hidden files are listed too, so a leftover
    // temporary file would be counted.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST(VideoTrimExporter, FailuresLeaveNothingBehind) {
    QTemporaryDir dir;
    MediaAsset movie = probe(ExportClip::h264Aac);
    MediaAsset pcm = probe(ExportClip::pcmMov);
    QString dest = dir.path() + "/out.mp4";
    // A neighbouring file that no row names as its destination; it must still be there, with the
    // same text, after each failure.
    std::ofstream((dir.path() + "/keep.mp4").toStdString()) << "old";
    std::stop_source cancelled;
    // Stopped before the export starts, so the cancelled row does not depend on timing.
    cancelled.request_stop();
    struct Case {
        const char* name;
        std::function<void()> run;
        // Only the start is compared, because some messages go on with the detail of the
        // underlying failure after the colon.
        QString expectedStart;
    };
    const Case cases[] = {
        {"no ranges", [&] { VTE::exportMovie(movie, {}, std::nullopt, dest, OutputContainer::mpeg4); },
         "No segments to export."},
        {"missing source track",
         [&] { VTE::exportMovie(movie, {secRange(0, 1)}, std::vector{own(42)}, dest, OutputContainer::mpeg4); },
         "Export failed: A selected source audio track could not be found."},
        {"missing external file",
         [&] {
             // gone.m4a is never created. The message gives just the file name, not the temporary
             // folder.
             VTE::exportMovie(movie, {secRange(0, 1)}, std::vector{fromFile(dir.path() + "/gone.m4a", 1)},
                              dest, OutputContainer::mpeg4);
         },
         "Export failed: Failed to load duration from gone.m4a: "},
        {"external track gone",
         [&] {
             // The file exists but has no track 5, which must give a different message from a
             // missing file.
             VTE::exportMovie(movie, {secRange(0, 1)},
                              std::vector{fromFile(clipPath(ExportClip::externalM4a), 5)}, dest,
                              OutputContainer::mpeg4);
         },
         "Export failed: The selected external audio track from export_external.m4a is no longer available."},
        {"reversed range",
         [&] { VTE::exportMovie(movie, {secRange(0, 1), secRange(3, 2)}, std::nullopt, dest, OutputContainer::mpeg4); },
         "Export failed: Failed to insert segment: "},
        {"codec the container cannot hold",
         [&] { VTE::exportMovie(pcm, {secRange(0, 1)}, std::nullopt, dest, OutputContainer::mpeg4); },
         "This file format does not support passthrough export. The video cannot be trimmed without re-encoding."},
        {"FLAC into QuickTime",
         [&] { VTE::exportMovie(probe(ExportClip::mkvFlac), {secRange(0, 1)}, std::nullopt, dest, OutputContainer::quickTime); },
         "This file format does not support passthrough export. The video cannot be trimmed without re-encoding."},
        {"VP9 and Opus into QuickTime",
         [&] { VTE::exportMovie(probe(ExportClip::webmOpus), {secRange(0, 1)}, std::nullopt, dest, OutputContainer::quickTime); },
         "This file format does not support passthrough export. The video cannot be trimmed without re-encoding."},
        {"onto its own input",
         [&] { VTE::exportMovie(movie, {secRange(0, 1)}, std::nullopt, movie.path(), OutputContainer::mpeg4); },
         "Export failed: The destination export_h264_aac.mp4 is one of the files being exported."},
        {"cancelled",
         [&] { VTE::exportMovie(movie, {secRange(0, 1)}, std::nullopt, dest, OutputContainer::mpeg4, cancelled.get_token()); },
         "cancelled"},
        {"audio of a silent movie",
         [&] { VTE::exportAudio(probe(ExportClip::silentMp4), {secRange(0, 1)}, std::nullopt, dest); },
         "This file has no audio track to export."},
    };
    for (const auto& c : cases) {
        try {
            c.run();
            // Records the failure without leaving the test, so the folder checks below and the
            // remaining rows still run.
            ADD_FAILURE() << c.name << ": no error";
        } catch (const Error& e) {
            // A stop is a cancellation, never an export failure.
            const bool cancelled = dynamic_cast<const CancelledError*>(&e) != nullptr;
            EXPECT_EQ(cancelled, c.expectedStart == "cancelled") << c.name;
            // The two types exclude each other: the cancelled row must not raise an ExportError,
            // and each other row must raise one.
            EXPECT_EQ(cancelled, dynamic_cast<const ExportError*>(&e) == nullptr) << c.name;
            EXPECT_TRUE(e.text().startsWith(c.expectedStart)) << c.name << ": " << e.text().toStdString();
        }
        EXPECT_FALSE(QFile::exists(dest)) << c.name;
        // Hidden entries are included so that a partly written temporary file is found as well.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"keep.mp4"}) << c.name;
        EXPECT_EQ(readText(dir.path() + "/keep.mp4"), "old") << c.name;
    }
}

// A track the container cannot hold is refused with the fixed text, and the
// text goes on to name the track and codec the muxer refused; the log
// holds that cause too.
TEST(VideoTrimExporter, APassthroughRefusalNamesTheTrackTheContainerCannotHold) {
    QTemporaryDir dir;
    // The trailing space belongs to the text, as the cause is appended directly to it.
    const QString fixed =
        "This file format does not support passthrough export. The video cannot be trimmed without re-encoding. ";
    struct Row {
        const char* name;
        ExportClip clip;
        OutputContainer container;  // m4a: the audio-only export
        QString cause;
    };
    // One AVI clip is used twice, and only the container name in the cause changes. In the last
    // row the clip's video is refused, so the message names track 1 and does not mention the Opus
    // sound.
    const Row rows[] = {
        {"Motion JPEG and PCM in AVI", ExportClip::aviPcm, OutputContainer::mpeg4,
         "The sound (track 2, 16-bit PCM) cannot be stored in an MP4 file."},
        {"their sound alone", ExportClip::aviPcm, OutputContainer::m4a,
         "The sound (track 2, 16-bit PCM) cannot be stored in an M4A file."},
        {"PCM in QuickTime, to M4V", ExportClip::pcmMov, OutputContainer::m4v,
         "The sound (track 2, 16-bit PCM) cannot be stored in an M4V file."},
        {"FLAC into QuickTime", ExportClip::mkvFlac, OutputContainer::quickTime,
         "The sound (track 2, FLAC) cannot be stored in a QuickTime movie."},
        {"VP9 and Opus into QuickTime", ExportClip::webmOpus, OutputContainer::quickTime,
         "The video (track 1, Google VP9) cannot be stored in a QuickTime movie."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new capture for each row, so a cause logged for an earlier row cannot satisfy the
        // check below.
        testing::LogCapture log;
        // The name has no extension, so the format can only come from the container argument or
        // from calling exportAudio.
        const QString dest = dir.path() + "/out";
        try {
            // exportAudio takes no container, so m4a in the table serves as the switch between the
            // two calls.
            if (row.container == OutputContainer::m4a) {
                VTE::exportAudio(probe(row.clip), {secRange(0, 1), secRange(2, 3)}, std::nullopt, dest);
            } else {
                VTE::exportMovie(probe(row.clip), {secRange(0, 1)}, std::nullopt, dest, row.container);
            }
            ADD_FAILURE() << "no error";
        } catch (const ExportError& e) {
            EXPECT_EQ(e.kind(), ExportError::Kind::passthroughNotSupported);
            EXPECT_EQ(e.description().toStdString(), (fixed + row.cause).toStdString());
        }
        EXPECT_TRUE(log.contains(row.cause));
        EXPECT_TRUE(QDir(dir.path()).isEmpty());
    }
}

// MPEG-4's FLAC mapping is published and read by players, though the muxer
// calls it experimental: the sound is copied, not refused.
// The length an export reports is the file's, the keyframe widening of its
// later ranges included: the status line compares it with what was marked.
TEST(VideoTrimExporter, ReportsTheLengthItWrote) {
    QTemporaryDir dir;
    MediaAsset movie = probe(ExportClip::tenSecondGops);  // keyframes at 0, 10 and 20 s
    struct Case {
        const char* name;
        std::vector<TimeRange> ranges;
        double written;
    };
    // In the first row 1 to 3 gives 2 seconds, and 15 to 17 is widened back to the keyframe at 10,
    // giving 7, so 9 in total instead of the 4 that were marked. In the second row 10 is a
    // keyframe, so 2 + 1 = 3. The last row shows that the first range is not widened: it starts at
    // 1 although the keyframe is at 0.
    const Case cases[] = {
        {"a later range widened back to its keyframe", {secRange(1, 3), secRange(15, 17)}, 9.0},
        {"ranges on keyframes", {secRange(0, 2), secRange(10, 11)}, 3.0},
        {"one range off a keyframe starts exactly", {secRange(1, 3)}, 2.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString dest = dir.path() + "/out.mp4";
        const VTE::WrittenOutput written = VTE::exportMovie(movie, c.ranges, std::nullopt, dest, OutputContainer::mpeg4);
        EXPECT_NEAR(written.seconds, c.written, 0.04);
        // Compares the file with the reported length, not with the table, so the report itself is
        // tested against what was written.
        EXPECT_NEAR(fixtures::probeDuration(dest.toStdString()), written.seconds, 0.04);
    }
}

// The same clip is refused for QuickTime in the tests above, so here the container alone makes the
// difference. Equal packet hashes show that the sound was copied.
TEST(VideoTrimExporter, CopiesFlacSoundIntoMpeg4) {
    QTemporaryDir dir;
    MediaAsset movie = probe(ExportClip::mkvFlac);
    QString dest = dir.path() + "/out.mp4";
    VTE::exportMovie(movie, {secRange(1, 3)}, std::nullopt, dest, OutputContainer::mpeg4);
    auto streams = fixtures::probeStreams(dest.toStdString());
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[1].codec, "flac");
    EXPECT_TRUE(packetsComeFrom(dest, 1, movie.path(), 1));
    EXPECT_NEAR(fixtures::probeDuration(dest.toStdString()), 2.0, 0.05);
}

TEST(VideoTrimExporter, ExportsAudioOnlyAsM4a) {
    QTemporaryDir dir;
    MediaAsset movie = probe(ExportClip::h264Aac);
    QString external = clipPath(ExportClip::externalM4a);
    QString dest = dir.path() + "/sound.m4a";

    VTE::exportAudio(movie, {secRange(1, 3)}, std::nullopt, dest);
    auto streams = fixtures::probeStreams(dest.toStdString());
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].type, "audio");
    // Without a video stream the sound moves from stream 1 in the source to stream 0 in the
    // output.
    EXPECT_TRUE(packetsComeFrom(dest, 0, movie.path(), 1));
    EXPECT_NEAR(fixtures::probeDuration(dest.toStdString()), 2.0, 0.03);
    // The brand is four characters long, and the space at the end is part of it.
    EXPECT_EQ(fixtures::probeMajorBrand(dest.toStdString()), "M4A ");

    // Replaces the file from the first export. Two choices give two separate tracks, not a mix,
    // and the length is 1 + 1.5 = 2.5 seconds.
    VTE::exportAudio(movie, {secRange(0, 1), secRange(4, 5.5)},
                     std::vector{own(movie.tracks()[1].trackID),
                                 fromFile(external, 1)},
                     dest);
    streams = fixtures::probeStreams(dest.toStdString());
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_TRUE(packetsComeFrom(dest, 1, external, 0));
    EXPECT_NEAR(fixtures::probeDuration(dest.toStdString()), 2.5, 0.03);
}

}  // namespace
}  // namespace tessaly
