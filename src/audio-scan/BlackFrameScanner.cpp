/*
 * Finds the dark, flat stretches of a video and turns them into times to remove and to keep.
 * scan() first makes sure there is a video track, then readFrameStats() decodes the frames and
 * reduces each to a mean and a deviation, frameWindows() gives these a span of time, and
 * blackSpans() joins runs of black windows. The range and progress rules are shared with the
 * silence scanner. A cancel leaves as an exception, so it cannot be mistaken for an empty result.
 */
#include "audio-scan/BlackFrameScanner.h"

#include "platform/media/FFmpeg.h"
#include "platform/system/Cancellation.h"
#include "platform/system/SystemLog.h"

#include <algorithm>
#include <cmath>

namespace tessaly::BlackFrameScanner {

namespace {

const QString kCategory = QStringLiteral("BlackFrameScanner");

bool hasVideoTrack(const QString& path, std::stop_token stop) {
    std::string error;
    ff::InputPtr input = ff::openInput(path.toStdString(), stop, &error);
    // Checked before the null test, so that an open ended by the stop token counts as a cancel and
    // not as an unreadable file.
    throwIfCancelled(stop);
    if (!input) throw MediaReadError("The file could not be opened: " + error);
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* s = input->streams[i];
        // Cover art is stored as a video stream with the attached-picture flag; an audio file with
        // a cover must not count as a video.
        if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC)) return true;
    }
    return false;
}

}  // namespace

QString ScannerError::describe(Kind kind, const QString& detail) {
    switch (kind) {
    case Kind::failedToReadVideo: return QStringLiteral("Black-screen analysis failed: ") + detail;
    case Kind::noVideoTrackFound: return QStringLiteral("The file does not contain a video track.");
    case Kind::failedToCreateReader: return QStringLiteral("The video could not be analyzed for black screens.");
    }
    return {};
}

RemovalRanges scan(const QString& path, const MediaTime& duration, const Configuration& configuration,
                   const ProgressHandler& progress, std::stop_token stop) {
    if (!hasVideoTrack(path, stop)) throw ScannerError(ScannerError::Kind::noVideoTrackFound);
    const double seconds = duration.seconds();
    if (!std::isfinite(seconds) || seconds <= 0) return {};
    const std::vector<FrameWindow> windows = readFrameStats(path, duration, progress, stop);
    // Has to come before the all_of test, which is true for an empty list and would take a file
    // without windows for an all-black one.
    if (windows.empty()) return {};
    const QString name = SilenceScanner::detail::fileName(path);
    // An all-black file skips the minimum length and the padding: a black clip of 0.5 s is removed
    // even when minimumBlackDuration is 1.
    if (std::all_of(windows.begin(), windows.end(), [&](const FrameWindow& w) { return isBlack(w, configuration); })) {
        SystemLog::info(kCategory, QStringLiteral("scan complete file=%1 result=all-black frames=%2").arg(name).arg(windows.size()));
        return SilenceScanner::detail::wholeFileRemoved(seconds);
    }
    RemovalRanges result;
    result.removed = BlackFrameScanner::removedRanges(blackSpans(windows, configuration), configuration.keepPadding, seconds);
    // The kept segments are worked out from the removed ranges after padding, so this must follow
    // the line above.
    result.kept = SilenceScanner::keepSegments(result.removed, seconds, configuration.minimumKeepDuration);
    SystemLog::info(kCategory, QStringLiteral("scan complete file=%1 frames=%2 removedBlack=%3 keepSegments=%4")
                                   .arg(name).arg(windows.size()).arg(result.removed.size()).arg(result.kept.size()));
    return result;
}

std::vector<FrameWindow> readFrameStats(const QString& path, const MediaTime& duration, const ProgressHandler& progress,
                                        std::stop_token stop) {
    const double durationSeconds = duration.seconds();
    std::optional<FrameReader> reader;
    try {
        reader.emplace(path, FrameReader::Options{.range = {MediaTime::zero(), duration}, .threads = 0}, stop);
    } catch (const CancelledError&) {
        // Rethrown ahead of the general handler, so that a cancel does not turn into
        // failedToCreateReader.
        throw;
    } catch (const std::exception&) {
        throw ScannerError(ScannerError::Kind::failedToCreateReader);
    }
    std::vector<RawFrameStat> stats;
    // Room for 24 frames per second and at least 120 in all, so 10 s reserve 240. This is only a
    // starting size; a higher frame rate makes the vector grow.
    stats.reserve(std::max<size_t>(120, static_cast<size_t>(durationSeconds * 24)));
    SilenceScanner::detail::ProgressThrottle throttle(progress);
    FrameReader::Frame frame;
    while (true) {
        throwIfCancelled(stop);
        if (!reader->read(frame, stop)) break;
        const double time = frame.time.seconds();
        if (!std::isfinite(time)) continue;
        const auto stat = frameStat(frame.luma, time);
        if (!stat) continue;
        stats.push_back(*stat);
        if (durationSeconds > 0) throttle.report(std::clamp(time / durationSeconds, 0.0, 1.0));
    }
    // Every frame rejected by the decoder: the picture cannot be read, which
    // must not pass for a movie without black.
    if (reader->decodeErrors() > 0 && reader->framesDecoded() == 0) {
        throw ScannerError(ScannerError::Kind::failedToReadVideo, QString::fromStdString(reader->lastDecodeError()));
    }
    throttle.finish();
    return frameWindows(stats, durationSeconds);
}

// The centre of cell i is (2i + 1) * size / (2 * cells), worked out in 64 bits so that the product
// cannot overflow. A size of 1920 gives 60, 180 and so on to 1860; a size of 8 gives each index
// from 0 to 7 once. A size of 0 or less gives an empty list.
std::vector<int> gridPositions(int size) {
    const int cells = std::min(size, 16);
    std::vector<int> positions;
    positions.reserve(static_cast<size_t>(std::max(cells, 0)));
    for (int i = 0; i < cells; ++i) {
        const int64_t p = (2 * int64_t(i) + 1) * size / (2 * int64_t(cells));
        positions.push_back(static_cast<int>(std::min<int64_t>(p, size - 1)));
    }
    return positions;
}

std::optional<RawFrameStat> frameStat(const FrameReader::Plane& luma, double time) {
    if (!luma.data || luma.width <= 0 || luma.height <= 0 || luma.stride <= 0) return std::nullopt;
    const std::vector<int> rows = gridPositions(luma.height), cols = gridPositions(luma.width);
    double sum = 0, squares = 0;
    for (int y : rows) {
        for (int x : cols) {
            const double v = luma.at(x, y);
            sum += v;
            squares += v * v;
        }
    }
    // Not 0, because the check at the top leaves both sides at least 1 long and so at least one
    // row and one column.
    const double n = static_cast<double>(rows.size() * cols.size());
    const double mean = sum / n;
    // On a flat picture, rounding can bring the difference slightly below 0, and the square root
    // would then be NaN.
    const double variance = std::max(squares / n - mean * mean, 0.0);
    return RawFrameStat{time, mean / 255.0, std::sqrt(variance) / 255.0};
}

std::vector<FrameWindow> frameWindows(const std::vector<RawFrameStat>& stats, double durationSeconds) {
    std::vector<RawFrameStat> kept;
    kept.reserve(stats.size());
    for (const RawFrameStat& s : stats) {
        // Compares with the last frame kept, not the last one seen. Times 0, 0.0005 and 0.04 with
        // a duration of 0.08 give the windows 0 to 0.04 and 0.04 to 0.08.
        if (kept.empty() || std::abs(s.time - kept.back().time) > 0.001) kept.push_back(s);
    }
    std::vector<FrameWindow> windows;
    windows.reserve(kept.size());
    for (size_t i = 0; i < kept.size(); ++i) {
        const double start = kept[i].time;
        const double next = i + 1 < kept.size() ? kept[i + 1].time : durationSeconds;
        double end = std::min(next, durationSeconds);
        // When the next time is earlier than this one, the frame gets 1/30 s instead. A frame at
        // or past the duration still has no length after this and is dropped below.
        if (!(end > start)) end = std::min(start + 1.0 / 30.0, durationSeconds);
        if (end > start) windows.push_back({start, end, kept[i].meanLuminance, kept[i].spatialStdDev});
    }
    return windows;
}

bool isBlack(const FrameWindow& window, const Configuration& configuration) {
    return window.meanLuminance <= configuration.blackLevelThreshold &&
           window.spatialStdDev <= configuration.maximumTextureStdDev;
}

std::vector<BlackSpan> blackSpans(const std::vector<FrameWindow>& windows, const Configuration& configuration) {
    // runSpans() works on indices: the first callback judges a window, the second gives its times,
    // and so the silence scanner's run logic serves frames too.
    return SilenceScanner::detail::runSpans(
        windows.size(), [&](size_t i) { return isBlack(windows[i], configuration); },
        [&](size_t i) { return BlackSpan{windows[i].startSeconds, windows[i].endSeconds}; },
        configuration.minimumBlackDuration, kCategory, QStringLiteral("ignored short black span"));
}

}  // namespace tessaly::BlackFrameScanner
