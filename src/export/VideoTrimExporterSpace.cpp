/*
 * Works out how many bytes an export needs and whether the destination's disk has room for them.
 * An estimate turns the asset, the ranges and the audio inputs into SizeFigures, and requiredBytes
 * adds those up without touching the disk or the media. checkSpace compares such a number with the
 * room at the nearest existing folder and throws when it falls short. Composition errors met while
 * estimating leave as ExportError. The replaceable free-space reader is the only shared state.
 */
#include "export/VideoTrimExporter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace tessaly::VideoTrimExporter {

namespace {

constexpr int64_t kMiB = 1024 * 1024;

std::mutex readerMutex;
FreeSpaceReader freeSpaceReader;

// Zero, negative, infinite and NaN lengths all become 0, so sums and divisions further on stay
// finite.
double positiveSeconds(const MediaTime& duration) {
    double s = duration.seconds();
    return std::isfinite(s) && s > 0 ? s : 0;
}

// The bytes a file takes on disk, else its size; absent when it cannot be read.
std::optional<int64_t> allocatedSize(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
    // st_blocks counts 512-byte units whatever the file system's own block size, so a sparse file
    // weighs only what it occupies. With no blocks reported, the nominal size stands in.
    return st.st_blocks > 0 ? int64_t(st.st_blocks) * 512 : int64_t(st.st_size);
}

// The path without its last component ("/a/b" -> "/a", "/a" -> "/").
QString withoutLastComponent(QString path) {
    while (path.size() > 1 && path.endsWith('/')) path.chop(1);
    int slash = path.lastIndexOf('/');
    // A bare file name has no parent; the empty result ends the loop in nearestExistingFolderPath.
    if (slash < 0) return QString();
    if (slash == 0) return QStringLiteral("/");
    return path.left(slash);
}

void requireTracks(const MediaAsset& asset) {
    try {
        MovieComposition::requireTracks(asset);
    } catch (const CompositionError& e) {
        throw ExportError::from(e);
    }
}

std::vector<SelectedAudioInput> audioInputs(const MediaAsset& asset, const AudioTrackList& audioTracks,
                                            bool audioOnly, std::stop_token stop) {
    std::vector<SelectedAudioInput> inputs;
    try {
        inputs = resolveAudioInputs(asset, audioTracks, stop);
    } catch (const CompositionError& e) {
        throw ExportError::from(e);
    }
    // A movie may go out silent, but an audio export with no input has nothing to write.
    if (audioOnly && inputs.empty()) throw ExportError::noAudioTracks();
    return inputs;
}

SizeFigures figuresFor(const MediaAsset& asset, const std::vector<TimeRange>& timeRanges,
                       const std::vector<SelectedAudioInput>& inputs, bool audioOnly) {
    SizeFigures f;
    f.audioOnly = audioOnly;
    f.selectedSeconds = selectedSeconds(timeRanges);
    if (!audioOnly) {
        for (const auto& track : asset.tracks()) {
            // A track without a known rate adds 0 here; the file's share can still lift the
            // estimate.
            if (!track.isAudio()) f.nonAudioRates.push_back(track.estimatedDataRate.value_or(0));
        }
    }
    // An input counts only for the part of each range it covers: ranges 0-10 s and 20-30 s with an
    // input spanning 5-25 s give 5 + 5 = 10 s. Inputs outside every range are dropped.
    for (const auto& input : inputs) {
        double covered = 0;
        for (const auto& range : timeRanges) {
            TimeRange part = range.intersection(input.sourceRange);
            if (part.isValid()) covered += positiveSeconds(part.duration);
        }
        if (covered > 0) f.audioInputs.emplace_back(input.track.estimatedDataRate.value_or(0), covered);
    }
    f.fileShare = sourceFileShareBytes(asset, f.selectedSeconds);
    return f;
}

}  // namespace

double selectedSeconds(const std::vector<TimeRange>& timeRanges) {
    double total = 0;
    for (const auto& range : timeRanges) {
        if (range.duration.isValid()) total += positiveSeconds(range.duration);
    }
    return total;
}

// Example for a movie: 10 s at 8,000,000 bit/s of video plus 128,000 bit/s of audio make
// 81,280,000 bits, or 10,160,000 bytes. A file share of 12,000,000 is larger and becomes the base.
// A tenth of it is below 32 MiB, so the margin is 33,554,432 and the result 45,554,432.
int64_t requiredBytes(const SizeFigures& f) {
    if (!(f.selectedSeconds > 0)) return 0;
    double bits = 0;
    for (double rate : f.nonAudioRates) bits += std::max(rate, 0.0) * f.selectedSeconds;
    for (auto [rate, covered] : f.audioInputs) bits += std::max(rate, 0.0) * covered;
    auto rateBytes = static_cast<int64_t>(std::ceil(bits * 0.125));
    int64_t base = f.fileShare && *f.fileShare > rateBytes ? *f.fileShare : rateBytes;
    if (base < 1) base = f.audioOnly ? 256 * 1024 : kMiB;
    // The tenth overtakes the fixed minimum once the base passes 320 MiB for a movie, or 80 MiB
    // for audio alone.
    int64_t margin = std::max(static_cast<int64_t>(std::ceil(base * 0.1)), f.audioOnly ? 8 * kMiB : 32 * kMiB);
    return base + margin;
}

int64_t estimatedRequiredBytes(const MediaAsset& asset, const std::vector<TimeRange>& timeRanges,
                               const AudioTrackList& audioTracks,
                               std::stop_token stop) {
    if (timeRanges.empty()) throw ExportError::noTimeRanges();
    // Ranges without any length need no space, and returning here comes before the track check and
    // the audio lookup, so neither can throw for them.
    if (!(selectedSeconds(timeRanges) > 0)) return 0;
    requireTracks(asset);
    return requiredBytes(figuresFor(asset, timeRanges, audioInputs(asset, audioTracks, false, stop), false));
}

int64_t estimatedRequiredAudioBytes(const MediaAsset& asset, const std::vector<TimeRange>& timeRanges,
                                    const AudioTrackList& audioTracks,
                                    std::stop_token stop) {
    if (timeRanges.empty()) throw ExportError::noTimeRanges();
    if (!(selectedSeconds(timeRanges) > 0)) return 0;
    requireTracks(asset);
    return requiredBytes(figuresFor(asset, timeRanges, audioInputs(asset, audioTracks, true, stop), true));
}

// Unlike the other two estimates, an empty range list gives 0 here instead of throwing, and audio
// inputs are taken as built, even when there are none.
int64_t estimatedRequiredBytes(const MediaAsset& asset, const std::vector<TimeRange>& timeRanges,
                               const BuiltComposition& built, bool audioOnly) {
    if (!(selectedSeconds(timeRanges) > 0)) return 0;
    return requiredBytes(figuresFor(asset, timeRanges, built.audioInputs, audioOnly));
}

std::optional<int64_t> sourceFileShareBytes(const MediaAsset& asset, double seconds) {
    if (asset.path().isEmpty()) return std::nullopt;
    double duration = positiveSeconds(asset.duration());
    if (!(duration > 0)) return std::nullopt;
    std::optional<int64_t> size = allocatedSize(asset.path());
    // An unreadable file is an error, while a missing path, duration or size only leaves the share
    // absent.
    if (!size) {
        throw ExportError::exportFailed("Could not read the size of " + QFileInfo(asset.path()).fileName() + ": " +
                                        QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (*size <= 0) return std::nullopt;
    // Overlapping ranges can add up to more than the duration, hence the upper limit of 1. For
    // example, 30 s of a 120 s file gives a quarter of its size.
    double fraction = std::clamp(seconds / duration, 0.0, 1.0);
    return static_cast<int64_t>(std::ceil(static_cast<double>(*size) * fraction));
}

QString nearestExistingFolderPath(const QString& destination) {
    // A trailing slash marks the destination as a folder itself; otherwise the search starts at
    // its parent. With only "/a" present, "/a/b/c.mp4" tries "/a/b" and then returns "/a".
    QString path = destination.endsWith('/') ? destination : withoutLastComponent(destination);
    while (!path.isEmpty()) {
        if (path == QLatin1String("/")) return path;
        if (QFileInfo::exists(path)) return path;
        QString parent = withoutLastComponent(path);
        if (parent == path) return path;
        path = parent;
    }
    return QStringLiteral("/");
}

std::optional<int64_t> availableBytes(const QString& destination) {
    QString folder = nearestExistingFolderPath(destination);
    FreeSpaceReader reader;
    {
        // The reader is copied under the lock and called after its release, so a slow reader holds
        // nobody up and one that replaces itself cannot deadlock.
        std::lock_guard lock(readerMutex);
        reader = freeSpaceReader;
    }
    std::optional<int64_t> free;
    if (reader) {
        free = reader(folder);
    } else {
        std::error_code ec;
        // Passing the error code keeps a failed query from throwing; `available` is the room open
        // to an unprivileged process.
        auto info = std::filesystem::space(QFile::encodeName(folder).toStdString(), ec);
        if (!ec) free = static_cast<int64_t>(info.available);
    }
    // A file already at the destination is not counted: the export is
    // written beside it and takes its place only at the end, so both exist
    // until then.
    if (!free) return std::nullopt;
    return std::max<int64_t>(*free, 0);
}

void checkSpace(int64_t required, const QString& destination) {
    // A reading that failed tells nothing about the room: the writer then
    // meets the disk itself and says what stands in its way.
    const std::optional<int64_t> available = availableBytes(destination);
    // Exactly enough room passes, and a requirement of 0 passes on any disk.
    if (available && *available < required) {
        throw ExportError::insufficientDiskSpace(required, *available, destinationName(destination));
    }
}

QString destinationName(const QString& destination) {
    QString folder = destination.endsWith('/') ? destination : withoutLastComponent(destination);
    QString trimmed = folder;
    while (trimmed.size() > 1 && trimmed.endsWith('/')) trimmed.chop(1);
    QString name = trimmed == QLatin1String("/") ? QString() : trimmed.mid(trimmed.lastIndexOf('/') + 1);
    // "/home/Videos/clip.mp4" gives "Videos", "/clip.mp4" gives "/", and a bare "clip.mp4" is
    // shown as it stands.
    return name.isEmpty() ? (folder.isEmpty() ? destination : folder) : name;
}

// An empty function brings back the real file-system reading.
void setFreeSpaceReaderForTesting(FreeSpaceReader reader) {
    std::lock_guard lock(readerMutex);
    freeSpaceReader = std::move(reader);
}

}  // namespace tessaly::VideoTrimExporter
