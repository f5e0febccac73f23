#include "platform/media/PassthroughWriter.h"
#include "support/Paths.h"
#include "support/MediaTimes.h"

#include "fixtures/PassthroughFixtures.h"
#include "fixtures/Fixtures.h"
#include "platform/media/FFmpeg.h"
#include "platform/system/Cancellation.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using fixtures::ExportClip;
using fixtures::ProbedPacket;

using tessaly::testing::sec;
using tessaly::testing::q;
constexpr double kFrame = 1.0 / 30;  // every fixture runs at 30 fps

// Every track of `path`, each range of it laid back to back.
Composition wholeFileComposition(const fs::path& path, const std::vector<TimeRange>& ranges) {
    Composition c;
    ff::InputPtr in = ff::openInput(path.string());
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        auto type = in->streams[i]->codecpar->codec_type;
        auto kind = type == AVMEDIA_TYPE_VIDEO   ? CompositionTrack::Kind::video
                    : type == AVMEDIA_TYPE_AUDIO ? CompositionTrack::Kind::audio
                                                 : CompositionTrack::Kind::other;
        int t = c.addTrack(kind);
        MediaTime at = MediaTime::zero();
        for (const auto& r : ranges) {
            EXPECT_TRUE(c.insert(t, q(path), ff::trackID(in.get(), static_cast<int>(i)), r, at));
            at += r.duration;
        }
    }
    return c;
}

std::vector<ProbedPacket> ofStream(const std::vector<ProbedPacket>& all, int stream) {
    std::vector<ProbedPacket> out;
    for (const auto& p : all) {
        if (p.stream == stream) out.push_back(p);
    }
    return out;
}

// The keyframe at or before t, else the first one.
double keyframeBefore(const std::vector<ProbedPacket>& video, double t) {
    double before = -1, first = 1e9;
    for (const auto& p : video) {
        if (p.key && p.pts <= t + 1e-6) before = std::max(before, p.pts);
        if (p.key) first = std::min(first, p.pts);
    }
    return before >= 0 ? before : first;
}

struct CutCase {
    const char* name;
    ExportClip clip;
    std::vector<std::pair<double, double>> ranges;  // start, end in seconds
    OutputContainer container;
    const char* extension;
};

class PassthroughCut : public ::testing::TestWithParam<CutCase> {};

// The output holds exactly the source's packets of each range (video from the
// keyframe at or before the range start), audio keeps its offset to the video
// within half a packet at every boundary, and track properties survive.
TEST_P(PassthroughCut, CopiesTheKeptPacketsInSync) {
    const CutCase& c = GetParam();
    fs::path source = fixtures::exportClip(c.clip);
    ASSERT_TRUE(fs::exists(source));
    std::vector<TimeRange> ranges;
    for (auto [s, e] : c.ranges) ranges.push_back(TimeRange::fromStartEnd(sec(s), sec(e)));
    QTemporaryDir dir;
    fs::path out = fs::path(dir.path().toStdString()) / (std::string("cut.") + c.extension);
    PassthroughWriter::write(wholeFileComposition(source, ranges), q(out), c.container);

    auto srcStreams = fixtures::probeStreams(source);
    auto outStreams = fixtures::probeStreams(out);
    ASSERT_EQ(outStreams.size(), srcStreams.size());
    for (size_t i = 0; i < srcStreams.size(); ++i) {
        EXPECT_EQ(outStreams[i].type, srcStreams[i].type) << i;
        EXPECT_EQ(outStreams[i].codec, srcStreams[i].codec) << i;
        if (srcStreams[i].tag != "[0][0][0][0]") { EXPECT_EQ(outStreams[i].tag, srcStreams[i].tag) << i; }
        auto language = [](std::string l) { return l == "und" ? std::string() : l; };
        EXPECT_EQ(language(outStreams[i].language), language(srcStreams[i].language)) << i;
        EXPECT_EQ(outStreams[i].rotation, srcStreams[i].rotation) << i;
    }

    auto srcPackets = fixtures::probePackets(source);
    auto outPackets = fixtures::probePackets(out);
    auto srcVideo = ofStream(srcPackets, 0);
    auto outVideo = ofStream(outPackets, 0);

    // Where each range lands: the first starts exactly (earlier frames are
    // hidden by the edit list), later ones are widened to their keyframe.
    std::vector<double> keys, outStarts, lengths;
    double cursor = 0;
    for (size_t i = 0; i < c.ranges.size(); ++i) {
        auto [s, e] = c.ranges[i];
        double k = keyframeBefore(srcVideo, s + kFrame / 2 - 1e-6);
        keys.push_back(k);
        double start = i == 0 ? s : k;
        outStarts.push_back(cursor - (start - k));
        lengths.push_back(e - k);
        cursor += e - start;
    }
    EXPECT_NEAR(fixtures::probeDuration(out), cursor, 1.0 / 30 + 1e-3);

    // Per range, in decode order from its keyframe, the packets of the
    // frames before the end: an end off a keyframe may lose the frames of
    // one group of B-frames (the cut keeps only what decodes on its own),
    // and an HEVC join marks the next keyframe as a splice, which changes
    // that packet. The last range also keeps the
    // frames shown after its end that frames before it are decoded from
    // (the edit list hides them).
    std::vector<std::string> expected;
    for (size_t i = 0; i < c.ranges.size(); ++i) {
        bool started = false;
        double end = c.ranges[i].second - kFrame / 2;
        std::vector<ProbedPacket> run;
        for (const auto& p : srcVideo) {
            if (p.key && std::abs(p.pts - keys[i]) < 1e-6) started = true;
            if (started && p.key && p.pts >= end - 1e-6) break;
            if (started && p.pts >= keys[i] - 1e-6) run.push_back(p);
        }
        // Through the last frame shown before the end, with the frames it
        // is decoded from (those shown past the end are hidden by edits).
        size_t through = 0;
        for (size_t j = 0; j < run.size(); ++j)
            if (run[j].pts < end - 1e-6) through = j + 1;
        for (size_t j = 0; j < through; ++j) expected.push_back(run[j].hash);
    }
    size_t next = 0, foreign = 0;
    for (const auto& p : outVideo) {
        auto at = std::find(expected.begin() + next, expected.end(), p.hash);
        if (at == expected.end()) {
            ++foreign;
            continue;
        }
        next = at - expected.begin() + 1;
    }
    // HEVC joins: the next keyframe marked as a splice and, where an edit
    // hides frames there, a hidden copy of it that FFmpeg's reader reads
    // first, and the next open-GOP keyframe with a leading picture that the
    // segment before keeps past where the runs above stop.
    EXPECT_LE(foreign, c.clip == ExportClip::hevcAac ? 4 * (c.ranges.size() - 1) : 0)
        << "packets not in the source, in order";
    EXPECT_GE(outVideo.size() + 3 * c.ranges.size(), expected.size());

    for (size_t a = 1; a < srcStreams.size(); ++a) {
        auto srcAudio = ofStream(srcPackets, static_cast<int>(a));
        auto outAudio = ofStream(outPackets, static_cast<int>(a));
        std::map<std::string, double> sourcePts;
        for (const auto& p : srcAudio) sourcePts[p.hash] = p.pts;
        ASSERT_FALSE(outAudio.empty());
        double packet = outAudio.front().duration;
        for (size_t n = 0; n < outAudio.size(); ++n) {
            const auto& p = outAudio[n];
            ASSERT_TRUE(sourcePts.count(p.hash)) << "audio packet " << n << " is not a source packet";
            if (n > 0) {
                EXPECT_NEAR(p.pts, outAudio[n - 1].pts + outAudio[n - 1].duration, 1e-4) << n;
            }
            // Every fixture's audio is AAC: 1024 samples at 44.1 or 48 kHz
            // (the reader trims the last packet to the track's end).
            if (n + 1 < outAudio.size()) {
                EXPECT_TRUE(std::abs(p.duration - 1024.0 / 44100) < 1e-5 || std::abs(p.duration - 1024.0 / 48000) < 1e-5)
                << "packet " << n << " lasts " << p.duration;
            }
            if (p.pts + p.duration / 2 < 0) continue;  // priming hidden by the edit list
            size_t r = 0;
            while (r + 1 < outStarts.size() && p.pts + p.duration / 2 >= outStarts[r + 1]) ++r;
            double drift = (p.pts - outStarts[r]) - (sourcePts[p.hash] - keys[r]);
            EXPECT_LE(std::abs(drift), packet / 2 + 1e-4) << "packet " << n << " of range " << r;
        }
        double audioEnd = outAudio.back().pts + outAudio.back().duration;
        EXPECT_NEAR(audioEnd, cursor, packet / 2 + 1e-4);
    }
}

INSTANTIATE_TEST_SUITE_P(
    PassthroughWriter, PassthroughCut,
    ::testing::Values(
        CutCase{"OneAlignedRange", ExportClip::h264Aac, {{1, 4}}, OutputContainer::mpeg4, "mp4"},
        CutCase{"WholeFile", ExportClip::h264Aac, {{0, 6}}, OutputContainer::quickTime, "mov"},
        CutCase{"RangesOutOfOrderAndOverlapping", ExportClip::h264Aac, {{3, 5}, {0, 2}, {1, 2}},
                OutputContainer::mpeg4, "mp4"},
        CutCase{"UnalignedStarts", ExportClip::h264Aac, {{1.5, 3}, {4.4, 5}}, OutputContainer::mpeg4, "mp4"},
        CutCase{"HevcKeepsItsTag", ExportClip::hevcAac, {{0, 1}, {2, 4}}, OutputContainer::m4v, "m4v"},
        CutCase{"TwoLanguages", ExportClip::twoAudio, {{1, 2}, {3, 4}}, OutputContainer::quickTime, "mov"},
        CutCase{"Rotated", ExportClip::rotatedMov, {{1, 3}}, OutputContainer::quickTime, "mov"},
        CutCase{"MatroskaToMpeg4", ExportClip::mkvH264Aac, {{0, 1}, {2, 4}}, OutputContainer::mpeg4, "mp4"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PassthroughWriter, WritesBrandsForM4vAndM4a) {
    fs::path source = fixtures::exportClip(ExportClip::externalM4a);
    QTemporaryDir dir;
    fs::path m4a = fs::path(dir.path().toStdString()) / "a.m4a";
    PassthroughWriter::write(wholeFileComposition(source, {TimeRange::fromStartEnd(sec(1), sec(3))}), q(m4a),
                             OutputContainer::m4a);
    EXPECT_EQ(fixtures::probeMajorBrand(m4a), "M4A ");
    EXPECT_NEAR(fixtures::probeDuration(m4a), 2.0, 0.03);
}

TEST(PassthroughWriter, ExternalAudioBecomesItsOwnTrack) {
    fs::path movie = fixtures::exportClip(ExportClip::silentMp4);
    fs::path music = fixtures::exportClip(ExportClip::externalM4a);
    Composition c;
    int v = c.addTrack(CompositionTrack::Kind::video);
    int a = c.addTrack(CompositionTrack::Kind::audio);
    c.insert(v, q(movie), 1, TimeRange::fromStartEnd(sec(0), sec(2)), sec(0));
    c.insert(a, q(music), 1, TimeRange::fromStartEnd(sec(0), sec(2)), sec(0));
    QTemporaryDir dir;
    fs::path out = fs::path(dir.path().toStdString()) / "out.mp4";
    PassthroughWriter::write(c, q(out), OutputContainer::mpeg4);
    auto streams = fixtures::probeStreams(out);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[1].type, "audio");
    auto musicHashes = ofStream(fixtures::probePackets(music), 0);
    auto outAudio = ofStream(fixtures::probePackets(out), 1);
    ASSERT_GT(outAudio.size(), 80u);
    EXPECT_EQ(outAudio[1].hash, musicHashes[1].hash);
}

TEST(PassthroughWriter, KeepsTheTimecodeTrackFromTheFirstFrameWritten) {
    fs::path source = fixtures::exportClip(ExportClip::timecodeMov);
    QTemporaryDir dir;
    fs::path out = fs::path(dir.path().toStdString()) / "tc.mov";
    PassthroughWriter::write(wholeFileComposition(source, {TimeRange::fromStartEnd(sec(1), sec(3))}), q(out),
                             OutputContainer::quickTime);
    std::string tags = fixtures::runTool("/usr/bin/ffprobe", {"-v", "error", "-show_entries", "stream_tags=timecode",
                                                              "-of", "csv=p=0", QString::fromStdString(out.string())});
    EXPECT_NE(tags.find("01:00:01:00"), std::string::npos) << tags;
}

// Failures leave neither a partial file nor a changed destination.
TEST(PassthroughWriter, FailuresLeaveTheDestinationAlone) {
    fs::path movie = fixtures::exportClip(ExportClip::h264Aac);
    fs::path pcm = fixtures::exportClip(ExportClip::pcmMov);
    QTemporaryDir dir;
    fs::path folder = dir.path().toStdString();
    fs::path dest = folder / "old.mp4";
    std::ofstream(dest) << "old contents";
    auto range = TimeRange::fromStartEnd(sec(0), sec(2));

    auto missingTrack = wholeFileComposition(movie, {range});
    Composition bad;
    bad.insert(bad.addTrack(CompositionTrack::Kind::audio), q(movie), 99, range, sec(0));

    std::stop_source stopped;
    stopped.request_stop();
    std::stop_source midway;
    int packets = 0;
    auto stopAfterTen = [&] {
        if (++packets == 10) midway.request_stop();
    };

    EXPECT_THROW(PassthroughWriter::write(wholeFileComposition(pcm, {range}), q(dest), OutputContainer::mpeg4),
                 PassthroughWriter::UnsupportedStream);
    EXPECT_THROW(PassthroughWriter::write(bad, q(dest), OutputContainer::mpeg4), PassthroughWriter::Failure);
    EXPECT_THROW(PassthroughWriter::write(missingTrack, q(dest), OutputContainer::mpeg4, stopped.get_token()),
                 CancelledError);
    EXPECT_THROW(PassthroughWriter::write(missingTrack, q(dest), OutputContainer::mpeg4, midway.get_token(), stopAfterTen),
                 CancelledError);
    EXPECT_EQ(packets, 10);
    Composition missingFile;
    missingFile.insert(missingFile.addTrack(CompositionTrack::Kind::audio), q(folder / "gone.m4a"), 1, range,
                       sec(0));
    EXPECT_THROW(PassthroughWriter::write(missingFile, q(dest), OutputContainer::mpeg4), PassthroughWriter::Failure);

    std::ifstream in(dest);
    std::string contents((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(contents, "old contents");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST(PassthroughWriter, ReplacesTheDestinationOnlyWhenDone) {
    fs::path movie = fixtures::exportClip(ExportClip::h264Aac);
    QTemporaryDir dir;
    fs::path dest = fs::path(dir.path().toStdString()) / "old.mp4";
    std::ofstream(dest) << "old contents";
    PassthroughWriter::write(wholeFileComposition(movie, {TimeRange::fromStartEnd(sec(0), sec(1))}), q(dest),
                             OutputContainer::mpeg4);
    EXPECT_NEAR(fixtures::probeDuration(dest), 1.0, 0.04);
    EXPECT_EQ(std::distance(fs::directory_iterator(dest.parent_path()), fs::directory_iterator()), 1);
}

TEST(PassthroughWriter, RefusesToWriteOntoAnInput) {
    QTemporaryDir dir;
    fs::path copy = fs::path(dir.path().toStdString()) / "in.mp4";
    fs::copy_file(fixtures::exportClip(ExportClip::h264Aac), copy);
    auto size = fs::file_size(copy);
    fs::path alias = fs::path(dir.path().toStdString()) / "sub" / ".." / "in.mp4";
    fs::create_directory(alias.parent_path().parent_path());
    EXPECT_THROW(PassthroughWriter::write(wholeFileComposition(copy, {TimeRange::fromStartEnd(sec(0), sec(1))}),
                                          q(alias), OutputContainer::mpeg4),
                 PassthroughWriter::DestinationIsInput);
    EXPECT_EQ(fs::file_size(copy), size);
}

}  // namespace
}  // namespace tessaly
