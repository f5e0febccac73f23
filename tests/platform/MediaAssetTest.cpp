#include "platform/media/MediaAsset.h"
#include "platform/media/FFmpeg.h"
#include "support/LogCapture.h"
#include "support/Paths.h"

#include "fixtures/Fixtures.h"
#include "fixtures/InspectionFixtures.h"
#include "fixtures/PassthroughFixtures.h"
#include "fixtures/ViewFixtures.h"
#include "platform/system/Cancellation.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <map>

extern "C" {
#include <libavcodec/codec_id.h>
}

using namespace tessaly;
namespace fx = tessaly::fixtures;

namespace {

using tessaly::testing::q;

// Where each stream's last packet ends, from the file's start, as ffprobe
// reads the packets.
std::map<int, double> packetEnds(const std::filesystem::path& file) {
    double start = QString::fromStdString(fx::runTool("/usr/bin/ffprobe", {"-v", "error", "-show_entries",
                                                                           "format=start_time", "-of", "csv=p=0", q(file)}))
                       .trimmed()
                       .toDouble();
    std::map<int, double> ends;
    for (const auto& p : fx::probePackets(file)) ends[p.stream] = std::max(ends[p.stream], p.pts + p.duration - start);
    return ends;
}

// The format's start time and stated length and each stream's start, as
// ffprobe reads them.
struct ProbedTimes {
    double start = 0;
    double duration = 0;
    std::vector<double> streamStarts;
};

ProbedTimes probedTimes(const std::filesystem::path& file) {
    const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(fx::runTool(
        "/usr/bin/ffprobe", {"-v", "error", "-show_entries", "format=start_time,duration:stream=start_time", "-of",
                             "json", q(file)}))).object();
    ProbedTimes times{root["format"].toObject()["start_time"].toString().toDouble(),
                      root["format"].toObject()["duration"].toString().toDouble(), {}};
    for (const auto& stream : root["streams"].toArray())
        times.streamStarts.push_back(stream.toObject()["start_time"].toString().toDouble());
    return times;
}

std::filesystem::path viewClass(const std::string& name) {
    for (const auto& c : fx::viewFixtureClasses())
        if (c.name == name) return c.make();
    return {};
}

}  // namespace

// A file's duration runs from its start (its first frame or sample) to the
// end of its longest track: MP4 and Matroska state their length from the
// container's zero, so streams that all start late must not add the gap
// before them; streams that start apart or a clock that starts late keep it.
TEST(MediaAsset, DurationRunsFromTheFileStartToTheLongestTrackEnd) {
    for (const char* extension : {"mp4", "mkv"}) {
        SCOPED_TRACE(extension);
        const ProbedTimes late = probedTimes(fx::offsetViewClip(extension));
        EXPECT_NEAR(late.start, 2.0, 0.025);
        EXPECT_NEAR(late.duration, 5.0, 0.025);
        ASSERT_EQ(late.streamStarts.size(), 2u);
        EXPECT_NEAR(late.streamStarts[0], 2.0, 0.02);
        EXPECT_NEAR(late.streamStarts[1], 2.0, 0.025);
    }
    EXPECT_NEAR(probedTimes(fx::audioAfterVideoClip()).streamStarts.at(1), 1.5, 0.025);

    const std::pair<const char*, std::filesystem::path> files[] = {
        {"streams from 2 s, mp4", fx::offsetViewClip("mp4")},
        {"streams from 2 s, mkv", fx::offsetViewClip("mkv")},
        {"audio before video", fx::audioBeforeVideoClip()},
        {"audio after video", fx::audioAfterVideoClip()},
        {"mpeg-ts from 1.4 s", viewClass("mpegts_from_1_4s")},
        {"b-frames without edit list", fx::bFramesWithoutEditListClip()},
        {"streams from 0", fx::exportClip(fx::ExportClip::h264Aac)},
    };
    for (const auto& [name, file] : files) {
        SCOPED_TRACE(name);
        const MediaAsset asset = MediaAsset::probe(q(file));
        double longest = 0;
        for (const auto& [stream, end] : packetEnds(file)) longest = std::max(longest, end);
        // Within a frame: a stated length may leave out the last one.
        EXPECT_NEAR(asset.duration().seconds(), longest, 0.035);
        EXPECT_GE(asset.mediaEnd(), asset.duration());
        EXPECT_NEAR(asset.mediaEnd().seconds(), longest, 0.035);
    }

    // A WebM whose Opus sound starts with its pre-skip, 7 ms before zero,
    // states its length from zero: the file lasts until its picture's last
    // frame has ended, a range over the whole file keeps that frame.
    const MediaAsset webm = MediaAsset::probe(q(fx::exportClip(fx::ExportClip::webmOpus)));
    EXPECT_NEAR(webm.startOffsetSeconds(), -0.007, 1e-6);
    ASSERT_NE(webm.firstTrack(MediaType::video), nullptr);
    EXPECT_GE(webm.duration(), webm.firstTrack(MediaType::video)->timeRange.end());
}

// Where a file gives no length of a track's own (Matroska, WebM), or only
// FFmpeg's estimate (MPEG-TS, which leaves out the last packet), the track
// ends with its last packet: a range to the end keeps the last frame and sound.
TEST(MediaAsset, TracksEndWithTheirLastPacket) {
    const std::pair<const char*, std::filesystem::path> files[] = {
        {"mpeg-ts", fx::exportClip(fx::ExportClip::mpegTs)},
        {"webm starting before zero", fx::exportClip(fx::ExportClip::webmOpus)},
        {"mkv", fx::mkvClip()},
        {"mp4", fx::exportClip(fx::ExportClip::h264Aac)},
    };
    for (const auto& [name, file] : files) {
        SCOPED_TRACE(name);
        MediaAsset asset = MediaAsset::probe(q(file));
        std::map<int, double> ends = packetEnds(file);
        double longest = 0;
        for (const auto& track : asset.tracks()) {
            if (!track.isVideo() && !track.isAudio()) continue;
            ASSERT_TRUE(track.timeRange.isValid());
            EXPECT_NEAR(track.timeRange.end().seconds(), ends[track.streamIndex], 0.002) << "stream " << track.streamIndex;
            longest = std::max(longest, ends[track.streamIndex]);
        }
        EXPECT_NEAR(asset.mediaEnd().seconds(), std::max(longest, asset.duration().seconds()), 0.002);
    }
}

// A Matroska file damaged where its demuxer cannot read on (a zeroed block
// in its one cluster) keeps the track ends its statistics tags state, and
// says which tracks are damaged; one whose demuxer reads past the damage,
// to the next cluster, is read as it is.
TEST(MediaAsset, DamagedMatroskaKeepsTheTrackEndsItStates) {
    for (const auto clip : {fx::ExportClip::mkvZeroedBlock, fx::ExportClip::mkvZeroedBlockResync}) {
        const bool stops = clip == fx::ExportClip::mkvZeroedBlock;
        SCOPED_TRACE(stops ? "stops" : "reads on");
        tessaly::testing::LogCapture log;
        MediaAsset asset = MediaAsset::probe(q(fx::exportClip(clip)));
        EXPECT_EQ(log.count("is damaged: its video \\(track 1\\) can be read only up to 0.421 s, though the file "
                            "states 2.021 s"), stops ? 1 : 0);
        EXPECT_EQ(log.count("is damaged: its sound \\(track 2\\) can be read only up to 1.791 s"), stops ? 1 : 0);
        for (const auto& track : asset.tracks()) EXPECT_NEAR(track.timeRange.end().seconds(), 2.021, 0.006);
    }
}

TEST(MediaAsset, Mp4WithBFramesAndTwoLanguages) {
    MediaAsset asset = MediaAsset::probe(q(fx::mp4TwoAudioTracks()));
    ASSERT_TRUE(asset.isReadable());
    EXPECT_TRUE(asset.isQuickTimeFamily());
    ASSERT_EQ(asset.tracks().size(), 3u);
    EXPECT_NEAR(asset.duration().seconds(), 4.0, 0.05);

    const MediaTrack* video = asset.firstTrack(MediaType::video);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->trackID, 1);
    EXPECT_EQ(video->mediaSubType, fourCC("avc1"));
    EXPECT_EQ(video->codedWidth, 320);
    EXPECT_EQ(video->codedHeight, 180);
    EXPECT_EQ(video->rotation, 0);
    ASSERT_TRUE(video->nominalFrameRate);
    EXPECT_NEAR(*video->nominalFrameRate, 30.0, 1e-6);
    EXPECT_EQ(video->minFrameDuration, MediaTime::make(1, 30));
    ASSERT_TRUE(video->estimatedDataRate);
    EXPECT_GT(*video->estimatedDataRate, 0);
    ASSERT_TRUE(video->profileLevel);
    EXPECT_EQ(video->profileLevel->rfind("High@L", 0), 0u) << *video->profileLevel;
    EXPECT_EQ(video->timeRange.start, MediaTime::zero());
    EXPECT_NEAR(video->timeRange.duration.seconds(), 4.0, 0.05);

    auto audio = asset.tracks(MediaType::audio);
    ASSERT_EQ(audio.size(), 2u);
    EXPECT_EQ(audio[0].trackID, 2);
    EXPECT_EQ(audio[1].trackID, 3);
    EXPECT_EQ(audio[0].mediaSubType, fourCC("mp4a"));
    EXPECT_EQ(audio[0].languageTag, "en");
    EXPECT_EQ(audio[1].languageTag, "de");
    EXPECT_EQ(audio[0].channelCount, 1);
    EXPECT_EQ(audio[1].channelCount, 2);
    EXPECT_EQ(audio[0].sampleRate, 48000.0);
    EXPECT_EQ(audio[1].sampleRate, 44100.0);
    EXPECT_EQ(asset.track(3)->streamIndex, 2);
    EXPECT_EQ(asset.track(9), nullptr);
}

TEST(MediaAsset, ContainersAndCodecs) {
    struct Row {
        const char* name;
        std::filesystem::path (*file)();
        size_t videoTracks;
        size_t audioTracks;
        uint32_t firstSubType;  // of the first video track, else of the first audio track
        int rotation;
    };
    const Row rows[] = {
        {"rotated mov", fx::movRotated, 1, 0, fourCC("avc1"), 270},
        {"mkv maps codec ids", fx::mkvClip, 1, 1, fourCC("avc1"), 0},
        {"cover art is no video track", fx::m4aWithCover, 0, 1, fourCC("mp4a"), 0},
        {"wav is linear PCM", fx::wavClip, 0, 1, fourCC("lpcm"), 0},
        {"no extension", fx::mp4WithoutExtension, 1, 1, fourCC("avc1"), 0},
        {"mpeg-ts", fx::tsClip, 1, 1, fourCC("avc1"), 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MediaAsset asset = MediaAsset::probe(q(row.file()));
        ASSERT_TRUE(asset.isReadable());
        EXPECT_EQ(asset.tracks(MediaType::video).size(), row.videoTracks);
        EXPECT_EQ(asset.tracks(MediaType::audio).size(), row.audioTracks);
        const MediaTrack* first = asset.firstTrack(row.videoTracks ? MediaType::video : MediaType::audio);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->mediaSubType, row.firstSubType);
        EXPECT_EQ(first->rotation, row.rotation);
        // Time zero is the file's start, whatever the container's clock says.
        for (const auto& t : asset.tracks()) {
            if (t.mediaType == MediaType::video || t.mediaType == MediaType::audio) {
                EXPECT_LT(std::abs(t.timeRange.start.seconds()), 0.1);
            }
        }
    }
}

// Each track id names one track, the one it was read from, whatever the
// container numbers its streams from (AVI from 0); MP4, Matroska and the MPEG
// streams keep the ids they always had.
TEST(MediaAsset, EveryTrackIDNamesItsOwnStream) {
    struct Row {
        const char* name;
        std::filesystem::path (*file)();
        std::vector<int> ids;  // of the file's tracks, in order
    };
    const Row rows[] = {
        {"AVI, MPEG-4 Part 2 and MP3", [] { return fx::exportClip(fx::ExportClip::aviMp3); }, {1, 2}},
        {"AVI, Motion JPEG and PCM", [] { return fx::exportClip(fx::ExportClip::aviPcm); }, {1, 2}},
        {"FLV", fx::flvClip, {1, 2}},
        {"MPEG program stream", fx::longGopProgramStreamClip, {0x1e0, 0x1c0}},
        {"MP4", fx::mp4TwoAudioTracks, {1, 2, 3}},
        {"Matroska", fx::mkvClip, {1, 2}},
        {"MPEG-TS", fx::tsClip, {0x100, 0x101}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::filesystem::path file = row.file();
        const MediaAsset asset = MediaAsset::probe(q(file));
        ASSERT_TRUE(asset.isReadable());
        std::vector<int> ids;
        for (const MediaTrack& t : asset.tracks()) ids.push_back(t.trackID);
        EXPECT_EQ(ids, row.ids);
        const ff::InputPtr input = ff::openInput(file.string());
        ASSERT_TRUE(input);
        for (const MediaTrack& t : asset.tracks()) {
            EXPECT_EQ(ff::streamIndexForTrackID(input.get(), t.trackID), t.streamIndex) << "track " << t.trackID;
            EXPECT_EQ(asset.track(t.trackID), &t) << "track " << t.trackID;
        }
    }
}

TEST(MediaAsset, CoverArtIsAnAttachedPicture) {
    MediaAsset asset = MediaAsset::probe(q(fx::m4aWithCover()));
    auto pictures = asset.tracks(MediaType::other);
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_TRUE(pictures[0].isAttachedPicture);
}

TEST(MediaAsset, UnreadableFilesGiveAnEmptyAsset) {
    for (auto make : {fx::truncatedMp4, fx::textFileNamedMp4, fx::zeroByteFile, fx::missingFile}) {
        auto file = make();
        SCOPED_TRACE(file.string());
        MediaAsset asset = MediaAsset::probe(q(file));
        EXPECT_FALSE(asset.isReadable());
        EXPECT_FALSE(asset.errorText().isEmpty());
        EXPECT_TRUE(asset.tracks().empty());
        EXPECT_FALSE(asset.duration().isValid());
    }
}

TEST(MediaAsset, ProbeAsyncAndCancellation) {
    auto future = MediaAsset::probeAsync(q(fx::wavClip()));
    future.waitForFinished();
    EXPECT_TRUE(future.result().isReadable());

    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(MediaAsset::probe(q(fx::wavClip()), stop.get_token()), CancelledError);
}

TEST(MediaAsset, MediaSubTypeMapping) {
    struct Row {
        uint32_t containerTag;
        AVCodecID codec;
        int profile;
        bool quickTime;
        uint32_t expected;
    };
    const uint32_t hev1 = MKTAG('h', 'e', 'v', '1');
    const uint32_t sowt = MKTAG('s', 'o', 'w', 't');
    const Row rows[] = {
        {hev1, AV_CODEC_ID_HEVC, 0, true, fourCC("hev1")},    // the file's own code wins
        {0, AV_CODEC_ID_HEVC, 0, false, fourCC("hvc1")},
        {hev1, AV_CODEC_ID_HEVC, 0, false, fourCC("hvc1")},   // other containers' tags are not sample entries
        {sowt, AV_CODEC_ID_PCM_S16LE, 0, true, fourCC("lpcm")},
        {0, AV_CODEC_ID_PCM_F32LE, 0, false, fourCC("lpcm")},
        {0, AV_CODEC_ID_PCM_S24BE, 0, false, fourCC("lpcm")},
        {0, AV_CODEC_ID_OPUS, 0, false, fourCC("Opus")},
        {0, AV_CODEC_ID_EAC3, 0, false, fourCC("ec-3")},
        {0, AV_CODEC_ID_PRORES, 3, false, fourCC("apch")},
        {0, AV_CODEC_ID_NONE, 0, false, 0},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(mediaSubTypeFor(r.containerTag, r.codec, r.profile, r.quickTime), r.expected)
            << avcodec_get_name(r.codec);
    }
}

TEST(MediaAsset, LanguageTags) {
    EXPECT_EQ(languageTagFrom("eng"), "en");
    EXPECT_EQ(languageTagFrom("ger"), "de");
    EXPECT_EQ(languageTagFrom("fra"), "fr");
    EXPECT_EQ(languageTagFrom("und"), std::nullopt);
    EXPECT_EQ(languageTagFrom(""), std::nullopt);
}
