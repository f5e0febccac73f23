#include "platform/media/SyncSampleIndex.h"

#include "fixtures/Fixtures.h"
#include "fixtures/InspectionFixtures.h"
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

QString q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// What ffprobe reports: the key packets of the first video stream, minus the
// container's start time, skipping packets marked to be discarded.
std::vector<double> ffprobeKeyframes(const std::filesystem::path& file) {
    QString path = q(file);
    std::string start = fx::runTool("/usr/bin/ffprobe", {"-v", "error", "-show_entries", "format=start_time", "-of",
                                                         "csv=p=0", path});
    double offset = QString::fromStdString(start).trimmed().toDouble();
    std::string csv = fx::runTool("/usr/bin/ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                       "packet=pts_time,flags", "-of", "csv=p=0", path});
    std::vector<double> times;
    for (const QString& line : QString::fromStdString(csv).split('\n', Qt::SkipEmptyParts)) {
        QStringList fields = line.trimmed().split(',');
        if (fields.size() < 2 || !fields[1].contains('K') || fields[1].contains('D')) continue;
        bool ok = false;
        double t = fields[0].toDouble(&ok);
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
};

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
    }
}

TEST(SyncSampleIndex, KnownKeyframeSpacing) {
    auto intra = SyncSampleIndex::load(q(fx::allIntraClip()));
    ASSERT_EQ(intra.size(), 50u);
    EXPECT_NEAR(intra[1] - intra[0], 0.04, 1e-9);
    auto longGop = SyncSampleIndex::load(q(fx::longGopClip()));
    ASSERT_EQ(longGop.size(), 5u);
    for (size_t i = 0; i < longGop.size(); ++i) EXPECT_NEAR(longGop[i], 2.0 * double(i), 1e-9);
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
    // head of a Matroska file; each reader must stay inside its buffers and
    // either answer or decline.
    struct Target {
        std::filesystem::path file;
        bool indexAtEnd;
    };
    const Target targets[] = {{fx::mp4TwoAudioTracks(), true}, {fx::mkvClip(), false}};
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
            for (const auto& list : {tables, blocks}) {
                if (list) EXPECT_TRUE(std::is_sorted(list->begin(), list->end()));
            }
        }
    }
    std::filesystem::remove(scratch);
}
