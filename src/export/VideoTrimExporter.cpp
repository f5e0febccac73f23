#include "export/VideoTrimExporter.h"

#include "core/TrimModel.h"
#include "platform/system/ByteCountText.h"
#include "platform/system/Cancellation.h"
#include "platform/system/SystemLog.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <filesystem>

namespace tessaly::VideoTrimExporter {

namespace {

std::filesystem::path fsPath(const QString& path) { return std::filesystem::path(QFile::encodeName(path).toStdString()); }

ExportError writesOntoInput(const QString& destination) {
    return ExportError::exportFailed("The destination " + QFileInfo(destination).fileName() +
                                     " is one of the files being exported. Choose another name or folder.");
}

// Runs the writer and turns its failures into export errors. Nothing is left
// behind on failure: the writer removes its temporary file.
PassthroughWriter::Written write(const Composition& composition, const QString& destination,
                                 OutputContainer container, std::stop_token stop) {
    try {
        return PassthroughWriter::write(composition, destination, container, stop);
    } catch (const PassthroughWriter::UnsupportedStream& e) {
        SystemLog::error("Export", QString::fromUtf8(e.what()));
        throw ExportError::passthroughNotSupported(QString::fromUtf8(e.what()));
    } catch (const PassthroughWriter::DestinationIsInput&) {
        throw writesOntoInput(destination);
    } catch (const PassthroughWriter::Failure& e) {
        throw ExportError::exportFailed(QString::fromUtf8(e.what()));
    }
}

ErrorKind errorKindOf(ExportError::Kind kind) {
    switch (kind) {
    case ExportError::Kind::insufficientDiskSpace: return ErrorKind::insufficientSpace;
    case ExportError::Kind::passthroughNotSupported: return ErrorKind::unsupported;
    case ExportError::Kind::noTimeRanges:
    case ExportError::Kind::noAudioTracks: return ErrorKind::invalidInput;
    default: return ErrorKind::failed;
    }
}

// Builds the composition; its failures become the export's.
template <class Build>
BuiltComposition built(Build build) {
    try {
        return build();
    } catch (const CompositionError& e) {
        throw ExportError::from(e);
    }
}

}  // namespace

bool sameFile(const QString& a, const QString& b) {
    std::error_code ec;
    return std::filesystem::equivalent(fsPath(a), fsPath(b), ec);
}

ExportError::ExportError(Kind kind, const QString& description)
    : Error(errorKindOf(kind), description), kind_(kind) {}

ExportError ExportError::exportFailed(const QString& text) {
    ExportError e(Kind::exportFailed, "Export failed: " + text);
    e.detail_ = text;
    return e;
}

ExportError ExportError::from(const CompositionError& error) {
    switch (error.kind()) {
    case CompositionError::Kind::noTimeRanges: return noTimeRanges();
    case CompositionError::Kind::noAudioTracks: return noAudioTracks();
    default: return exportFailed(error.detail());
    }
}

ExportError ExportError::insufficientDiskSpace(int64_t requiredBytes, int64_t availableBytes,
                                               const QString& destinationName) {
    ExportError e(Kind::insufficientDiskSpace,
                  "Not enough free space in \"" + destinationName + "\". This export needs about " +
                      byteCountText(std::max<int64_t>(requiredBytes, 0)) + ", but only " + byteCountText(std::max<int64_t>(availableBytes, 0)) +
                      " is available.");
    e.required_ = requiredBytes;
    e.available_ = availableBytes;
    e.destinationName_ = destinationName;
    return e;
}

ExportError ExportError::passthroughNotSupported(const QString& cause) {
    const QString text = "This file format does not support passthrough export. The video cannot be trimmed without "
                         "re-encoding.";
    return {Kind::passthroughNotSupported, cause.isEmpty() ? text : text + " " + cause};
}

ExportError ExportError::noTimeRanges() { return {Kind::noTimeRanges, "No segments to export."}; }

ExportError ExportError::noAudioTracks() { return {Kind::noAudioTracks, "This file has no audio track to export."}; }

std::vector<TimeRange> joinKeyframeReach(const MediaAsset& asset, const std::vector<TimeRange>& ranges,
                                         std::stop_token stop) {
    const MediaTrack* video = asset.firstTrack(MediaType::video);
    if (ranges.empty() || !video) return ranges;
    // The writer's own keyframes and its own rule for a start on one.
    std::vector<MediaTime> starts;
    for (const TimeRange& range : ranges) starts.push_back(range.start);
    const auto keys = PassthroughWriter::startKeyframes(asset.path(), video->trackID, starts, stop);
    std::vector<WidenedRange> laidOut;
    MediaTime reached = ranges.front().start;  // the end of the ranges so far
    for (size_t i = 0; i < ranges.size(); ++i) {
        TimeRange range = ranges[i];
        const auto& key = keys[i];
        // A start at a keyframe's moment, rounded to the marks' clock, is
        // that moment exactly: the sound is cut where the picture starts.
        if (key && key->atStart && !key->inHiddenLeadIn) range = TimeRange::fromStartEnd(key->time, range.end());
        TimeRange widened = range;
        // The first range starts exactly: its lead-in is hidden. A later
        // one is widened here only where that reaches an earlier range; the
        // writer widens the others itself. It never widens a range back to
        // a keyframe the file hides: it hides the frames before the start.
        if (i > 0 && key && !key->onStart && !key->inHiddenLeadIn) {
            const MediaTime keyTime = maxTime(key->time, ranges.front().start);
            if (!(reached < keyTime)) widened = TimeRange::fromStartEnd(keyTime, range.end());
        }
        reached = maxTime(reached, range.end());
        laidOut.push_back({range, widened});
    }
    return joinWidenedRanges(std::move(laidOut));
}

WrittenOutput exportMovie(const MediaAsset& asset, const std::vector<TimeRange>& timeRanges,
                          const AudioTrackList& audioTracks, const QString& destination,
                          OutputContainer fileType, std::stop_token stop) {
    if (timeRanges.empty()) throw ExportError::noTimeRanges();
    if (sameFile(destination, asset.path())) throw writesOntoInput(destination);
    const std::vector<TimeRange> ranges = joinKeyframeReach(asset, timeRanges, stop);
    // One range without a list is the file itself cut to that range: the
    // composition of all its tracks over that range is exactly that.
    const BuiltComposition composition =
        built([&] { return MovieComposition::buildComposition(asset, ranges, audioTracks, stop); });
    checkSpace(estimatedRequiredBytes(asset, ranges, composition, false), destination);
    const auto written = write(composition.composition, destination, fileType, stop);
    return {written.seconds, written.leftOutSubtitles > 0};
}

WrittenOutput exportAudio(const MediaAsset& asset, const std::vector<TimeRange>& timeRanges,
                          const AudioTrackList& audioTracks, const QString& destination,
                          std::stop_token stop) {
    if (timeRanges.empty()) throw ExportError::noTimeRanges();
    if (sameFile(destination, asset.path())) throw writesOntoInput(destination);
    // Always the audio-only composition, also for one range: an M4A file
    // must not carry the movie's other tracks.
    const BuiltComposition composition =
        built([&] { return MovieComposition::buildAudioComposition(asset, timeRanges, audioTracks, stop); });
    checkSpace(estimatedRequiredBytes(asset, timeRanges, composition, true), destination);
    const auto written = write(composition.composition, destination, OutputContainer::m4a, stop);
    return {written.seconds, false};
}

}  // namespace tessaly::VideoTrimExporter
