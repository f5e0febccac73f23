/*
 * Finds the quiet stretches in a movie's sound and turns them into times to cut and times to keep.
 * scan drives the work: it checks for an audio track, measureLevels reduces the sound to one
 * decibel value per window, silentSpans merges quiet neighbours, removedRanges trims those spans,
 * and keepSegments takes what lies between them. The order matters because each list is built from
 * the one before. No state outlives a call, and cancellation and failures leave as exceptions.
 */
#include "audio-scan/SilenceScanner.h"

#include "platform/media/FFmpeg.h"
#include "platform/media/PcmReader.h"
#include "platform/system/Cancellation.h"
#include "platform/system/SystemLog.h"

#include <QFileInfo>
#include <QLocale>
#include <algorithm>
#include <cmath>
#include <optional>

namespace tessaly::SilenceScanner {

namespace {

const QString kCategory = QStringLiteral("SilenceScanner");

// Looks at the declared stream types alone, so a track that cannot be decoded passes here and is
// left to measureLevels to report.
bool hasAudioTrack(const QString& path, std::stop_token stop) {
    std::string error;
    ff::InputPtr input = ff::openInput(path.toStdString(), stop, &error);
    // Tested before the null check, so that a stop requested during the open ends as
    // CancelledError and not as MediaReadError.
    throwIfCancelled(stop);
    if (!input) throw MediaReadError("The file could not be opened: " + error);
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        if (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return true;
    }
    return false;
}

}  // namespace

// The detail appears in the text for failedToReadAudio; the other kinds have fixed wording and
// drop it.
QString ScannerError::describe(Kind kind, const QString& detail) {
    switch (kind) {
    case Kind::failedToReadAudio: return QStringLiteral("Audio analysis failed: ") + detail;
    case Kind::noAudioTrackFound: return QStringLiteral("The video does not contain an audio track.");
    case Kind::failedToCreateReader: return QString::fromUtf8("The video\u2019s audio could not be analyzed.");
    case Kind::unsupportedAudioFormat: return QStringLiteral("The audio format could not be analyzed for silence.");
    }
    return {};
}

RemovalRanges scan(const QString& path, const MediaTime& duration, const Configuration& configuration,
                   const ProgressHandler& progress, std::stop_token stop) {
    // Comes before the duration test, so a file without sound raises an error even when its
    // duration is unusable.
    if (!hasAudioTrack(path, stop)) throw ScannerError(ScannerError::Kind::noAudioTrackFound);
    const double seconds = duration.seconds();
    if (!std::isfinite(seconds) || seconds <= 0) return {};
    const std::vector<LevelWindow> windows = measureLevels(path, seconds, progress, stop);
    const bool anyLoud = std::any_of(windows.begin(), windows.end(), [&](const LevelWindow& w) {
        // A NaN level counts as loud. It would compare false against the threshold, and a track of
        // NaN windows would then be removed whole. silentSpans agrees, since NaN <= threshold is
        // false too.
        return std::isnan(w.rmsDB) || w.rmsDB > configuration.silenceThresholdDB;
    });
    // An empty window list also ends up here. The whole file goes, without padding or minimum
    // lengths: the normal path with a padding of 0.1 s would cut a silent 10 s file from 0.1 to
    // 9.9 s.
    if (!anyLoud) {
        SystemLog::info(kCategory, QStringLiteral("scan complete file=%1 result=all-silent windows=%2")
                                       .arg(detail::fileName(path)).arg(windows.size()));
        return detail::wholeFileRemoved(seconds);
    }
    RemovalRanges result;
    const auto spans = silentSpans(windows, configuration.silenceThresholdDB, configuration.minimumSilenceDuration);
    result.removed = removedRanges(spans, configuration.keepPadding, seconds);
    result.kept = keepSegments(result.removed, seconds, configuration.minimumKeepDuration);
    SystemLog::info(kCategory, QStringLiteral("scan complete file=%1 windows=%2 removedSilence=%3 keepSegments=%4")
                                   .arg(detail::fileName(path)).arg(windows.size()).arg(result.removed.size())
                                   .arg(result.kept.size()));
    return result;
}

std::vector<LevelWindow> measureLevels(const QString& path, double durationSeconds, const ProgressHandler& progress,
                                       std::stop_token stop) {
    std::optional<PcmReader> reader;
    try {
        reader.emplace(path, PcmReader::Options{}, stop);
    } catch (const CancelledError&) {
        // Rethrown ahead of the general handler, so that a cancel reaches the caller as it is and
        // not as failedToCreateReader.
        throw;
    } catch (const std::exception& e) {
        SystemLog::error(kCategory, QStringLiteral("cannot read the sound of %1: %2")
                                        .arg(detail::fileName(path), QString::fromUtf8(e.what())));
        throw ScannerError(ScannerError::Kind::failedToCreateReader);
    }
    const int rate = reader->sampleRate();
    // Integer division sets the window: 48000 Hz gives 480 frames, 22050 Hz gives 220, just under
    // 10 ms. The floor of 1 covers rates below 100 Hz, where the quotient is 0.
    reader->setFramesPerBuffer(std::max(rate / kWindowsPerSecond, 1));
    std::vector<LevelWindow> windows;
    windows.reserve(std::max<size_t>(64, static_cast<size_t>(durationSeconds * kWindowsPerSecond)));
    detail::ProgressThrottle throttle(progress);
    PcmReader::Buffer buffer;
    while (true) {
        throwIfCancelled(stop);
        if (!reader->read(buffer, stop)) break;
        const double start = buffer.time.seconds();
        // Skipped buffers leave a time gap between neighbouring entries. runSpans joins windows by
        // index, so a silent run reaches across such a gap.
        if (!std::isfinite(start) || buffer.frames < 1) continue;
        // The cast keeps the fraction; 480 / 48000 in integers would be 0.
        const double end = start + static_cast<double>(buffer.frames) / rate;
        windows.push_back({start, end, rmsDecibels(buffer.samples.data(), buffer.samples.size())});
        if (durationSeconds > 0) throttle.report(std::clamp(end / durationSeconds, 0.0, 1.0));
    }
    // Every packet rejected: the sound cannot be decoded, which is not the
    // same as a track that holds no sound at all.
    if (reader->decodeErrors() > 0 && reader->framesDecoded() == 0) {
        throw ScannerError(ScannerError::Kind::failedToReadAudio, QString::fromStdString(reader->lastDecodeError()));
    }
    throttle.finish();
    return windows;
}

double rmsDecibels(const float* samples, size_t count) {
    if (!samples || count == 0) return -120.0;
    double sum = 0;
    for (size_t i = 0; i < count; ++i) {
        const double v = samples[i];
        sum += v * v;
    }
    const double rms = std::sqrt(sum / static_cast<double>(count));
    // The floor keeps log10 away from zero: 20 x log10(0.0000001) is -140, while an RMS of 0.1
    // gives -20. A NaN passes through std::max because it is the first argument.
    return 20.0 * std::log10(std::max(rms, 0.0000001));
}

std::vector<Span> silentSpans(const std::vector<LevelWindow>& windows, double thresholdDB, double minimumDuration) {
    return detail::runSpans(
        windows.size(), [&](size_t i) { return windows[i].rmsDB <= thresholdDB; },
        [&](size_t i) { return Span{windows[i].startSeconds, windows[i].endSeconds}; }, minimumDuration, kCategory,
        QStringLiteral("ignored short silence"));
}

std::vector<TimeRange> removedRanges(const std::vector<Span>& spans, double padding, double durationSeconds) {
    auto clampToFile = [&](double t) { return std::min(std::max(t, 0.0), durationSeconds); };
    std::vector<TimeRange> ranges;
    for (const Span& span : spans) {
        const double start = clampToFile(span.startSeconds + padding);
        const double end = clampToFile(span.endSeconds - padding);
        // Also drops spans the padding has turned inside out. With a padding of 0.1, a span of 2.0
        // to 3.0 becomes 2.1 to 2.9, but 1.0 to 1.12 becomes 1.1 to 1.02, a negative length.
        if (end - start < 0.05) continue;
        ranges.push_back(TimeRange::fromStartEnd(MediaTime::fromSeconds(start, 600), MediaTime::fromSeconds(end, 600)));
    }
    return ranges;
}

// Takes the list by value because it sorts it; the caller's order stays as it was. A gap shorter
// than the minimum is left out here and is not added to the removed ranges either.
std::vector<TimeRange> keepSegments(std::vector<TimeRange> removed, double durationSeconds, double minimumKeepDuration) {
    std::stable_sort(removed.begin(), removed.end(),
                     [](const TimeRange& a, const TimeRange& b) { return MediaTime::compare(a.start, b.start) < 0; });
    std::vector<TimeRange> kept;
    auto keep = [&](double from, double to) {
        kept.push_back(TimeRange::fromStartEnd(MediaTime::fromSeconds(from, 600), MediaTime::fromSeconds(to, 600)));
    };
    double cursor = 0;
    for (const TimeRange& range : removed) {
        const double s = range.start.seconds(), e = range.end().seconds();
        if (!std::isfinite(s) || !std::isfinite(e)) continue;
        if (s - cursor >= minimumKeepDuration) keep(cursor, s);
        // The maximum keeps the cursor from moving back when one range lies inside another.
        // Removing 2 to 4 and 3 to 5 from 10 s with a minimum of 1 keeps 0 to 2 and 5 to 10.
        cursor = std::max(cursor, e);
    }
    if (durationSeconds - cursor >= minimumKeepDuration) keep(cursor, durationSeconds);
    return kept;
}

namespace detail {

std::vector<Span> runSpans(size_t count, const std::function<bool(size_t)>& counts,
                           const std::function<Span(size_t)>& bounds, double minimum, const QString& category,
                           const QString& dropText) {
    std::vector<Span> spans;
    size_t i = 0;
    while (i < count) {
        if (!counts(i)) {
            ++i;
            continue;
        }
        // Extends the run to its last accepted window; the bounds test must come first, so that
        // counts is not called past the end. With windows 3 to 7 accepted, the span runs from the
        // start of 3 to the end of 7.
        size_t last = i;
        while (last + 1 < count && counts(last + 1)) ++last;
        const Span run{bounds(i).startSeconds, bounds(last).endSeconds};
        if (run.endSeconds - run.startSeconds >= minimum) {
            spans.push_back(run);
        } else if (last + 1 < count) {
            SystemLog::info(category, QStringLiteral("%1 start=%2s end=%3s")
                                          .arg(dropText, logSeconds(run.startSeconds), logSeconds(run.endSeconds)));
        }
        i = last + 1;
    }
    return spans;
}

QString fileName(const QString& path) { return QFileInfo(path).fileName(); }

QString logSeconds(double seconds) { return QLocale().toString(seconds, 'f', 3); }

RemovalRanges wholeFileRemoved(double durationSeconds) {
    // The members are filled by position: the empty list is kept, the second one is removed.
    return {{}, {TimeRange::fromStartEnd(MediaTime::zero(), MediaTime::fromSeconds(durationSeconds, 600))}};
}

void ProgressThrottle::report(double fraction) {
    if (!handler_) return;
    // last_ starts at -1, so the first fraction passes even when it is 0. After a report at 0.20,
    // a fraction of 0.205 is held back and 0.22 goes out.
    if (fraction >= 1.0 || fraction - last_ >= 0.01) {
        handler_(fraction);
        last_ = fraction;
    }
}

}  // namespace detail

}  // namespace tessaly::SilenceScanner
