/*
 * Reads a probed asset's first video track and keyframe index and passes them to the calculations
 * in SamplingPlan. Only the sample interval insists on a readable asset; the summary and the plan
 * fall back to defaults. The interval has to be loaded first, because the plan is built from it.
 */
#include "detection/SamplingPlan.h"

#include "platform/media/MediaAsset.h"
#include "platform/media/SyncSampleIndex.h"

#include <QFileInfo>

namespace tessaly::ShotBoundaryDetector {

double loadSampleInterval(const MediaAsset& asset, int frameStep) {
    if (!asset.isReadable())
        throw TrackLoadError(QStringLiteral("Could not load the tracks of \"%1\": %2")
                                 .arg(QFileInfo(asset.path()).fileName(), asset.errorText())
                                 .toStdString());
    const MediaTrack* video = asset.firstTrack(MediaType::video);
    if (!video) return sampleIntervalFor(frameStep, false, std::nullopt, std::nullopt);
    std::optional<double> minDuration;
    // A non-numeric duration stays absent, so the nominal rate is tried next.
    if (video->minFrameDuration.isNumeric()) minDuration = video->minFrameDuration.seconds();
    return sampleIntervalFor(frameStep, true, minDuration, video->nominalFrameRate);
}

VideoMetadataSummary loadVideoMetadata(const MediaAsset& asset) {
    VideoMetadataSummary summary;
    const MediaTrack* video = asset.isReadable() ? asset.firstTrack(MediaType::video) : nullptr;
    if (!video) return summary;
    summary.codec = codecText(video->mediaSubType);
    // Negative sizes become 0, which logText leaves out and adaptToSource does not treat as large.
    summary.width = std::max(0, video->codedWidth);
    summary.height = std::max(0, video->codedHeight);
    summary.fps = video->nominalFrameRate.value_or(0);
    return summary;
}

SamplingPlan loadSamplingPlan(const MediaAsset& asset, double sampleInterval) {
    std::vector<double> keyframes;
    if (asset.isReadable() && asset.firstTrack(MediaType::video)) {
        try {
            keyframes = SyncSampleIndex::load(asset.path());
        } catch (const std::exception&) {
            // No keyframes means no median, so the plan is never long-GOP and its tolerance stays
            // 0.
            keyframes.clear();
        }
    }
    return makeSamplingPlan(std::move(keyframes), sampleInterval);
}

}  // namespace tessaly::ShotBoundaryDetector
