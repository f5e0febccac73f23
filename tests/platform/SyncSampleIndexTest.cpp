#include "platform/media/SyncSampleIndex.h"
#include "support/Paths.h"

#include "fixtures/Fixtures.h"
#include "fixtures/InspectionFixtures.h"
#include "fixtures/PassthroughFixtures.h"
#include "fixtures/ViewFixtures.h"
#include "platform/system/Cancellation.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <functional>

using namespace tessaly;
namespace fx = tessaly::fixtures;

namespace {

using tessaly::testing::q;

// What ffprobe reports: the key packets of the first video stream, minus the
// container's start time, skipping packets marked to be discarded. In AVI,
// whose packets of H.264 with B-frames have a decode time only, a keyframe
// is at its decode time.
std::vector<double> ffprobeKeyframes(const std::filesystem::path& file) {
    QString path = q(file);
    std::string start = fx::runTool("/usr/bin/ffprobe", {"-v", "error", "-show_entries", "format=start_time", "-of",
                                                         "csv=p=0", path});
    double offset = QString::fromStdString(start).trimmed().toDouble();
    const bool avi = QString::fromStdString(fx::runTool("/usr/bin/ffprobe", {"-v", "error", "-show_entries",
                                                         "format=format_name", "-of", "csv=p=0", path}))
                         .trimmed() == "avi";
    std::string csv = fx::runTool("/usr/bin/ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                       "packet=pts_time,dts_time,flags", "-of", "csv=p=0", path});
    std::vector<double> times;
    for (const QString& line : QString::fromStdString(csv).split('\n', Qt::SkipEmptyParts)) {
        QStringList fields = line.trimmed().split(',');
        if (fields.size() < 3 || !fields[2].contains('K') || fields[2].contains('D')) continue;
        bool ok = false;
        double t = fields[0].toDouble(&ok);
        if (!ok && avi) t = fields[1].toDouble(&ok);
        if (ok) times.push_back(t - offset);
    }
    std::sort(times.begin(), times.end());
    return times;
}

void expectSameTimes(const std::vector<double>& actual, const std::vector<double>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-5) << "keyframe " << i;
}

struct Case {
    const char* name;
    std::function<std::filesystem::path()> file;
    bool answeredByTables;  // an MP4/QuickTime file the sample tables answer for
    bool answeredByBlocks;  // a Matroska file its block headers answer for
    bool answeredByAviIndex = false;  // an AVI file with an index
};

std::filesystem::path aviH264() { return fx::exportClip(fx::ExportClip::aviH264Mp3); }

const Case kVideoFiles[] = {
    {"mp4 with B-frames and two audio tracks", fx::mp4TwoAudioTracks, true, false},
    {"mov with rotation", fx::movRotated, true, false},
    {"mkv", fx::mkvClip, false, true},
    {"mp4 without extension", fx::mp4WithoutExtension, true, false},
    {"all-intra", fx::allIntraClip, true, false},
    {"long GOP", fx::longGopClip, true, false},
    {"mpeg-ts starting after zero", fx::tsClip, false, false},
    {"mpeg-ts with open GOPs", fx::tsOpenGopClip, false, false},
    {"mpeg-ts with HEVC", fx::tsHevcClip, false, false},
    {"webm with opus, starting before zero", fx::webmClip, false, true},
    {"mkv written as a live stream", fx::liveMkvClip, false, true},
    {"mkv cut short", fx::truncatedMkv, false, false},
    {"avi, H.264 with B-frames", aviH264, false, false, true},
    {"avi, MPEG-4 Part 2", [] { return fx::exportClip(fx::ExportClip::aviMp3); }, false, false, true},
    {"avi, Motion JPEG", [] { return fx::exportClip(fx::ExportClip::aviPcm); }, false, false, true},
};

}  // namespace

TEST(SyncSampleIndex, MatchesFfprobeKeyPacketsOnEveryContainer) {
    for (const Case& c : kVideoFiles) {
        SCOPED_TRACE(c.name);
        auto file = c.file();
        std::vector<double> expected = ffprobeKeyframes(file);
        ASSERT_FALSE(expected.empty());
        expectSameTimes(SyncSampleIndex::load(q(file)), expected);
        expectSameTimes(SyncSampleIndex::fromPackets(q(file)), expected);
        auto tables = SyncSampleIndex::fromSampleTables(q(file));
        EXPECT_EQ(tables.has_value(), c.answeredByTables);
        if (tables) expectSameTimes(*tables, expected);
        auto blocks = SyncSampleIndex::fromMatroskaBlocks(q(file));
        EXPECT_EQ(blocks.has_value(), c.answeredByBlocks);
        if (blocks) expectSameTimes(*blocks, expected);
        auto aviIndex = SyncSampleIndex::fromAviIndex(q(file));
        EXPECT_EQ(aviIndex.has_value(), c.answeredByAviIndex);
        if (aviIndex) expectSameTimes(*aviIndex, expected);
    }
}

// AVI stores no presentation times for H.264 with B-frames: its keyframes
// come from the index, at their place in the stream, as ffprobe marks them.
// Without the index (a recording stopped before writing it, here the index
// renamed away), or with part of it, the packets give the same.
TEST(SyncSampleIndex, AviKeyframesFromItsIndexOrItsPackets) {
    const std::vector<double> expected{0, 1, 2, 2.8, 3.8, 4.8, 5.8, 6.8, 7.8};
    expectSameTimes(ffprobeKeyframes(aviH264()), expected);
    expectSameTimes(SyncSampleIndex::load(q(aviH264())), expected);
    std::ifstream in(aviH264(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t index = bytes.rfind("idx1");
    ASSERT_NE(index, std::string::npos);
    bytes.replace(index, 4, "JUNK");
    const auto unindexed = fx::cacheDir() / ("avi-without-index-" + std::to_string(::getpid()) + ".avi");
    std::ofstream(unindexed, std::ios::binary | std::ios::trunc) << bytes;
    EXPECT_FALSE(SyncSampleIndex::fromAviIndex(q(unindexed)).has_value());
    expectSameTimes(SyncSampleIndex::load(q(unindexed)), expected);
    std::filesystem::remove(unindexed);
    // An index cut off with its file lists only the keyframes before the cut.
    const auto indexCut = fx::exportClip(fx::ExportClip::aviIndexCut);
    EXPECT_FALSE(SyncSampleIndex::fromAviIndex(q(indexCut)).has_value());
    expectSameTimes(SyncSampleIndex::load(q(indexCut)), expected);
}

// A program stream whose muxer gave the later keyframes no presentation
// time: the list holds every keyframe at the time ffmpeg's decoder shows it.
TEST(SyncSampleIndex, ProgramStreamKeyframesWithoutTheirOwnTime) {
    const auto file = fx::longGopProgramStreamClip();
    const double start = QString::fromStdString(fx::runTool("/usr/bin/ffprobe", {"-v", "error", "-show_entries",
                                                            "format=start_time", "-of", "csv=p=0", q(file)}))
                             .trimmed()
                             .toDouble();
    const std::string csv = fx::runTool("/usr/bin/ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                             "frame=key_frame,best_effort_timestamp_time", "-of",
                                                             "csv=p=0", q(file)});
    std::vector<double> expected;
    for (const QString& line : QString::fromStdString(csv).split('\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.trimmed().split(',');
        if (fields.size() >= 2 && fields[0] == "1") expected.push_back(fields[1].toDouble() - start);
    }
    ASSERT_EQ(expected.size(), 3u);
    ASSERT_EQ(ffprobeKeyframes(file).size(), 1u);  // the packets' own times
    expectSameTimes(SyncSampleIndex::load(q(file)), expected);
}

TEST(SyncSampleIndex, KnownKeyframeSpacing) {
    auto intra = SyncSampleIndex::load(q(fx::allIntraClip()));
    ASSERT_EQ(intra.size(), 50u);
    EXPECT_NEAR(intra[1] - intra[0], 0.04, 1e-9);
    auto longGop = SyncSampleIndex::load(q(fx::longGopClip()));
    ASSERT_EQ(longGop.size(), 5u);
    for (size_t i = 0; i < longGop.size(); ++i) EXPECT_NEAR(longGop[i], 2.0 * double(i), 1e-9);
}

// A copy cut off a keyframe ("-ss 1.5 -c copy") starts with an edit list
// hiding the frames from the keyframe before its first shown frame. That
// keyframe counts at zero, so a range can start at the file's first frame.
TEST(SyncSampleIndex, AKeyframeHiddenByAnEditListCountsAtZero) {
    auto file = fx::exportClip(fx::ExportClip::editListStart);
    std::vector<double> expected = ffprobeKeyframes(file);
    ASSERT_FALSE(expected.empty());
    ASSERT_GT(expected.front(), 0.1);
    expected.insert(expected.begin(), 0.0);
    expectSameTimes(SyncSampleIndex::load(q(file)), expected);
    expectSameTimes(SyncSampleIndex::fromPackets(q(file)), expected);
    auto tables = SyncSampleIndex::fromSampleTables(q(file));
    ASSERT_TRUE(tables.has_value());
    expectSameTimes(*tables, expected);
}

TEST(SyncSampleIndex, EmptyForFilesWithoutVideoOrUnreadable) {
    const std::pair<const char*, std::function<std::filesystem::path()>> files[] = {
        {"m4a with cover art", fx::m4aWithCover}, {"wav", fx::wavClip},
        {"truncated mp4", fx::truncatedMp4},      {"text named .mp4", fx::textFileNamedMp4},
        {"zero bytes", fx::zeroByteFile},         {"missing", fx::missingFile},
    };
    for (const auto& [name, make] : files) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(SyncSampleIndex::load(q(make())).empty());
    }
}

TEST(SyncSampleIndex, TablesDeclineFilesTheyCannotAnswerFor) {
    // A fragmented MP4 keeps its samples in movie fragments, not in the
    // sample tables of its movie box.
    auto fragmented = fx::generate("media_fragmented.mp4",
                                   {"-i", fx::mp4TwoAudioTracks().string(), "-c", "copy", "-movflags",
                                    "frag_keyframe+empty_moov"});
    EXPECT_FALSE(SyncSampleIndex::fromSampleTables(q(fragmented)).has_value());
    expectSameTimes(SyncSampleIndex::load(q(fragmented)), ffprobeKeyframes(fragmented));
    EXPECT_FALSE(SyncSampleIndex::fromSampleTables(q(fx::truncatedMp4())).has_value());
    EXPECT_FALSE(SyncSampleIndex::fromSampleTables(q(fx::textFileNamedMp4())).has_value());

    // A Matroska file cut short ends inside a cluster.
    EXPECT_FALSE(SyncSampleIndex::fromMatroskaBlocks(q(fx::truncatedMkv())).has_value());
    EXPECT_FALSE(SyncSampleIndex::fromMatroskaBlocks(q(fx::mp4TwoAudioTracks())).has_value());
}

TEST(SyncSampleIndex, CancelledReadThrows) {
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(SyncSampleIndex::fromPackets(q(fx::mkvClip()), stop.get_token()), CancelledError);
    auto future = SyncSampleIndex::loadAsync(q(fx::mkvClip()), stop.get_token());
    future.waitForFinished();
    EXPECT_TRUE(future.result().empty());
}

TEST(SyncSampleIndex, CorruptedHeadersNeverCrash) {
    // Bytes are overwritten all over the index of an MP4 (at its end) and the
    // heads of a Matroska file and an MPEG-TS file (tables and first PES
    // headers); each reader must stay inside its buffers and either answer
    // or decline.
    struct Target {
        std::filesystem::path file;
        bool indexAtEnd;
    };
    const Target targets[] = {{fx::mp4TwoAudioTracks(), true}, {fx::mkvClip(), false}, {fx::tsClip(), false}};
    const std::filesystem::path scratch = fx::cacheDir() / ("corrupt-" + std::to_string(::getpid()));
    for (const Target& t : targets) {
        std::ifstream in(t.file, std::ios::binary);
        const std::string original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t span = std::min<size_t>(original.size(), 6000);
        const size_t from = t.indexAtEnd ? original.size() - span : 0;
        for (size_t step = 0; step < 150; ++step) {
            std::string bytes = original;
            const size_t at = from + (step * 7919) % span;
            const char values[] = {'\0', '\xff', '\x7f', '\x01'};
            bytes[at] = values[step % 4];
            if (step % 5 == 0 && at + 4 < bytes.size()) bytes.replace(at, 4, "\xff\xff\xff\xff", 4);
            std::ofstream(scratch, std::ios::binary | std::ios::trunc) << bytes;
            auto tables = SyncSampleIndex::fromSampleTables(q(scratch));
            auto blocks = SyncSampleIndex::fromMatroskaBlocks(q(scratch));
            auto packets = SyncSampleIndex::fromTransportStream(q(scratch));
            for (const auto& list : {tables, blocks, packets}) {
                if (list) { EXPECT_TRUE(std::is_sorted(list->begin(), list->end())); }
            }
        }
    }
    std::filesystem::remove(scratch);
}

namespace {

std::string readFileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A changed copy of a fixture, private to this test program.
std::filesystem::path variant(const std::string& name, const std::string& bytes) {
    const auto out = fx::cacheDir() / (std::to_string(::getpid()) + "-" + name);
    std::ofstream(out, std::ios::binary | std::ios::trunc) << bytes;
    return out;
}

// The byte offset of the Matroska Cues element.
size_t cuesAt(const std::string& bytes) {
    const size_t at = bytes.rfind(std::string("\x1C\x53\xBB\x6B", 4));
    EXPECT_NE(at, std::string::npos);
    return at;
}

}  // namespace

TEST(SyncSampleIndex, MatroskaCuesAreCheckedAgainstTheClusters) {
    // Cues that leave out a keyframe, or point beside its block, must not
    // be taken for the list: the clusters answer instead.
    const std::string original = readFileText(fx::mkvClip());
    const std::vector<double> expected = ffprobeKeyframes(fx::mkvClip());
    ASSERT_GT(expected.size(), 2u);
    struct Damage {
        const char* name;
        std::string element;  // the first one after the cues' start is changed
        int valueDelta;       // added to its one-byte value
    };
    const Damage damages[] = {
        {"a cue names another track", std::string("\xF7\x81\x01", 3), 6},
        {"a cue points beside its block", std::string("\xF0\x81", 2), 1},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        std::string bytes = original;
        const size_t at = bytes.find(d.element, cuesAt(bytes));
        ASSERT_NE(at, std::string::npos);
        bytes[at + 2] = char(bytes[at + 2] + d.valueDelta);
        const auto file = variant("cues.mkv", bytes);
        auto blocks = SyncSampleIndex::fromMatroskaBlocks(q(file));
        ASSERT_TRUE(blocks.has_value());
        expectSameTimes(*blocks, expected);
        std::filesystem::remove(file);
    }
    // Cues the seek head does not name are passed over: the clusters,
    // read as they are met, answer once each.
    std::string bytes = original;
    const size_t named = bytes.find(std::string("\x53\xAB\x84\x1C\x53\xBB\x6B", 7));
    ASSERT_LT(named, cuesAt(bytes));
    bytes[named + 6] = '\x6C';
    const auto file = variant("unnamed-cues.mkv", bytes);
    auto blocks = SyncSampleIndex::fromMatroskaBlocks(q(file));
    ASSERT_TRUE(blocks.has_value());
    expectSameTimes(*blocks, expected);
    std::filesystem::remove(file);
}

TEST(SyncSampleIndex, TransportPacketsAnswerOrLeaveDamageToTheDemuxer) {
    // Clean files are read from their packets; a file cut inside a packet
    // or missing a video packet is left to the demuxer; every answer is
    // ffprobe's.
    for (const auto& make : {fx::tsClip, fx::tsOpenGopClip, fx::tsHevcClip}) {
        const auto file = make();
        SCOPED_TRACE(file.filename().string());
        auto packets = SyncSampleIndex::fromTransportStream(q(file));
        ASSERT_TRUE(packets.has_value());
        expectSameTimes(*packets, ffprobeKeyframes(file));
    }
    const std::string clean = readFileText(fx::tsClip());
    // The middle packet of the video (PID 0x100) that starts no PES.
    size_t lost = std::string::npos;
    for (size_t at = clean.size() / 2 / 188 * 188; at + 188 <= clean.size(); at += 188) {
        if ((uint8_t(clean[at + 1]) & 0x5F) == 0x01 && uint8_t(clean[at + 2]) == 0x00) {
            lost = at;
            break;
        }
    }
    ASSERT_NE(lost, std::string::npos);
    const std::pair<const char*, std::string> damaged[] = {
        {"cut inside a packet", clean.substr(0, clean.size() / 2 / 188 * 188 + 100)},
        {"a video packet lost", clean.substr(0, lost) + clean.substr(lost + 188)},
    };
    for (const auto& [name, bytes] : damaged) {
        SCOPED_TRACE(name);
        const auto file = variant("damaged.ts", bytes);
        EXPECT_FALSE(SyncSampleIndex::fromTransportStream(q(file)).has_value());
        expectSameTimes(SyncSampleIndex::load(q(file)), ffprobeKeyframes(file));
        std::filesystem::remove(file);
    }
    // A file cut at a packet boundary is whole as far as the packets go.
    const auto cut = variant("cut.ts", clean.substr(0, clean.size() / 2 / 188 * 188));
    expectSameTimes(SyncSampleIndex::load(q(cut)), ffprobeKeyframes(cut));
    std::filesystem::remove(cut);
    EXPECT_FALSE(SyncSampleIndex::fromTransportStream(q(fx::mkvClip())).has_value());
}

TEST(SyncSampleIndex, TransportStreamTablesGiveFfprobesStartOrLeaveItToFfmpeg) {
    // The file's own PAT, PMT and first PES headers name the video stream
    // and the start time (the least first PTS of any stream); a layout they
    // cannot vouch for is named by FFmpeg's probe and read the same way.
    const std::string clip = fx::tsClip().string();
    struct Row {
        const char* name;
        std::filesystem::path file;
        bool ownTables;
    };
    const Row rows[] = {
        {"video starting 1.5 s after the audio",
         fx::generate("media_ts_late_video.ts",
                      {"-itsoffset", "1.5", "-i", clip, "-i", clip, "-map", "0:v", "-map", "1:a", "-c", "copy"}),
         true},
        {"audio starting 1 s after the video",
         fx::generate("media_ts_late_audio.ts",
                      {"-i", clip, "-itsoffset", "1", "-i", clip, "-map", "0:v", "-map", "1:a", "-c", "copy"}),
         true},
        {"two programs",
         fx::generate("media_ts_two_programs.ts", {"-i", clip, "-map", "0", "-c", "copy", "-program",
                                                   "title=a:st=0:st=1", "-program", "title=b:st=1"}),
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<double> expected = ffprobeKeyframes(row.file);
        ASSERT_FALSE(expected.empty());
        auto own = SyncSampleIndex::fromOwnReaders(q(row.file));
        EXPECT_EQ(own.has_value(), row.ownTables);
        if (own) expectSameTimes(*own, expected);
        expectSameTimes(SyncSampleIndex::load(q(row.file)), expected);
    }
}
