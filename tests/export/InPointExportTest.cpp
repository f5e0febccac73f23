// An in point marked anywhere exports from the keyframe of the frame shown
// there: never a frame later (the frame marked would be lost), never off
// the keyframe (the picture would move against the sound).

#include "export/VideoTrimExporter.h"

#include "core/TrimModel.h"
#include "platform/media/MediaAsset.h"
#include "platform/media/StartKeyframeRule.h"
#include "platform/media/SyncSampleIndex.h"

#include "fixtures/PassthroughFixtures.h"
#include "support/ExportOracle.h"
#include "support/ShownFrameOracle.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using fixtures::ExportClip;

struct InPointFile {
    const char* name;
    ExportClip clip;
};

// Where an in point falls against the keyframe K it is measured from.
enum class Mark { onKeyframe, justBefore, justAfter, halfwayBefore };

const char* markName(Mark m) {
    switch (m) {
    case Mark::onKeyframe: return "on the keyframe";
    case Mark::justBefore: return "within half a frame before it";
    case Mark::justAfter: return "within half a frame after it";
    case Mark::halfwayBefore: return "half-way between the frame before and it";
    }
    return "";
}

// The in point of `mark` around the frame at `k`, on the editor's 600-tick clock.
MediaTime inPointOf(Mark mark, const oracle::ShownFrames& truth, int k) {
    const double key = truth.frames()[k].time;
    const double before = truth.frames()[k - 1].time;
    const double after = truth.frames()[k + 1].time;
    double t = key;
    switch (mark) {
    case Mark::onKeyframe: t = key; break;
    case Mark::justBefore: t = key - 0.375 * (key - before); break;
    case Mark::justAfter: t = key + 0.375 * (after - key); break;
    case Mark::halfwayBefore: t = (before + key) / 2; break;
    }
    return MediaTime::fromSeconds(t, 600);
}

// The keyframe at or before the frame ffmpeg's decoder shows at `t`.
double keyframeOfFrameShownAt(const oracle::ShownFrames& truth, double t) {
    for (int i = truth.indexAt(t); i >= 0; --i)
        if (truth.frames()[i].key) return truth.frames()[i].time;
    return truth.frames().front().time;
}

// The third keyframe the decoder shows that has frames on both sides.
int keyframeToMarkAround(const oracle::ShownFrames& truth) {
    int seen = 0;
    for (int i = 1; i + 1 < static_cast<int>(truth.frames().size()); ++i)
        if (truth.frames()[i].key && ++seen == 3) return i;
    return -1;
}

class InPointExport : public ::testing::TestWithParam<InPointFile> {};

TEST_P(InPointExport, StartsOnTheKeyframeOfTheFrameShownWithTheSoundInPlace) {
    const fs::path source = fixtures::exportClip(GetParam().clip);
    const oracle::ShownFrames truth(source);
    ASSERT_TRUE(truth.error().empty()) << truth.error();
    const QString path = QFile::decodeName(source.c_str());
    const MediaAsset asset = MediaAsset::probe(path);
    const MediaTrack* video = asset.firstTrack(MediaType::video);
    ASSERT_NE(video, nullptr);
    const std::vector<double> keyframes = SyncSampleIndex::load(path);
    // The editor's tolerance for the file (TrimViewModel::startTolerance).
    const double rate = video->nominalFrameRate.value_or(0);
    const double tolerance = StartKeyframeRule::tolerance(rate > 0 ? 1 / rate : 0);
    const int k = keyframeToMarkAround(truth);
    ASSERT_GT(k, 0);

    for (Mark mark : {Mark::onKeyframe, Mark::justBefore, Mark::justAfter, Mark::halfwayBefore}) {
        SCOPED_TRACE(markName(mark));
        TrimSegment segment{.inPoint = inPointOf(mark, truth, k)};
        // Ending on the next keyframe, inside every track.
        segment.outPoint = segment.inPoint + MediaTime::fromSeconds(0.9, 600);
        segment.snapToKeyframes(keyframes, asset.duration().seconds(), tolerance);
        ASSERT_TRUE(segment.resolvedInPoint && segment.resolvedOutPoint);
        const double in = segment.inPoint.seconds();
        const double start = segment.resolvedInPoint->seconds();
        const double end = segment.resolvedOutPoint->seconds();
        EXPECT_NEAR(start, keyframeOfFrameShownAt(truth, in), 1.0 / 1200) << "in point " << in;

        QTemporaryDir dir;
        const fs::path out = fs::path(dir.path().toStdString()) / "out.mp4";
        VideoTrimExporter::exportMovie(asset, {TimeRange::fromStartEnd(*segment.resolvedInPoint, *segment.resolvedOutPoint)},
                                       std::nullopt, QFile::decodeName(out.c_str()), OutputContainer::mpeg4);
        const oracle::Report frames = oracle::checkExport(source, {{start, end}}, out, 0);
        EXPECT_TRUE(frames.ok()) << "in point " << in << ", exported " << start << "-" << end << "\n" << frames.text();
        const oracle::Report sound = oracle::checkSoundAgainstPicture(source, {{start, end}}, out);
        EXPECT_TRUE(sound.ok()) << "in point " << in << ", exported " << start << "-" << end << "\n" << sound.text();
    }
}

// Segments marked just after the keyframes of every other group of
// pictures (or every other half second), as a user marks on the frame a keyframe shows, exported merged:
// every range shows its frames, with the sound where it was against them
// (within half an audio packet at the joins, where whole packets meet).
TEST_P(InPointExport, RangesMarkedJustAfterKeyframesKeepTheirSoundInPlace) {
    const fs::path source = fixtures::exportClip(GetParam().clip);
    const oracle::ShownFrames truth(source);
    ASSERT_TRUE(truth.error().empty()) << truth.error();
    const QString path = QFile::decodeName(source.c_str());
    const MediaAsset asset = MediaAsset::probe(path);
    const MediaTrack* video = asset.firstTrack(MediaType::video);
    ASSERT_NE(video, nullptr);
    const double rate = video->nominalFrameRate.value_or(0);
    const double tolerance = StartKeyframeRule::tolerance(rate > 0 ? 1 / rate : 0);
    const std::vector<double> keyframes = SyncSampleIndex::load(path);
    TrimSelection selection{.videoDuration = asset.duration()};
    double free = 0.01;  // where the next segment may start: a group of pictures after the last one
    for (int i = 1; i + 1 < static_cast<int>(truth.frames().size()) && selection.segments.size() < 10; ++i) {
        if (!truth.frames()[i].key || truth.frames()[i].time < free) continue;
        TrimSegment segment{.inPoint = inPointOf(Mark::justAfter, truth, i)};
        segment.outPoint = segment.inPoint + MediaTime::fromSeconds(0.5, 600);
        segment.snapToKeyframes(keyframes, asset.duration().seconds(), tolerance);
        selection.segments.push_back(segment);
        free = segment.resolvedOutPoint->seconds() + 0.01;
    }
    std::vector<oracle::Range> ranges;
    for (const TimeRange& r : selection.joinedResolvedTimeRanges()) ranges.push_back({r.start.seconds(), r.end().seconds()});
    ASSERT_GE(ranges.size(), 2u);
    QTemporaryDir dir;
    const fs::path out = fs::path(dir.path().toStdString()) / "out.mp4";
    VideoTrimExporter::exportMovie(asset, selection.joinedResolvedTimeRanges(), std::nullopt,
                                   QFile::decodeName(out.c_str()), OutputContainer::mpeg4);
    const oracle::Report frames = oracle::checkExport(source, ranges, out, 0);
    EXPECT_TRUE(frames.ok()) << frames.text();
    const oracle::Report sound = oracle::checkSoundAgainstPicture(source, ranges, out);
    EXPECT_TRUE(sound.ok()) << sound.text();
}

INSTANTIATE_TEST_SUITE_P(
    FileClasses, InPointExport,
    ::testing::Values(InPointFile{"BFrames", ExportClip::h264Aac}, InPointFile{"Camera25", ExportClip::camera25},
                      InPointFile{"AllIntra25", ExportClip::allIntra25},
                      InPointFile{"EditListed", ExportClip::editListStart}, InPointFile{"MpegTs", ExportClip::mpegTs},
                      InPointFile{"Matroska", ExportClip::mkvH264Aac}, InPointFile{"VariableRate", ExportClip::vfrH264},
                      InPointFile{"Ntsc", ExportClip::hevcOpenGopPhoto24}),
    [](const ::testing::TestParamInfo<InPointFile>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessaly
