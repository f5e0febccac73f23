#pragma once

#include "core/MovieComposition.h"
#include "platform/media/MediaAsset.h"
#include "platform/media/PassthroughWriter.h"
#include "platform/system/Error.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <vector>

// The lossless export engine: writes time ranges of a movie into a new file
// by copying the compressed packets. Every operation blocks; callers run them
// off the main thread and cancel them with the stop token.
namespace tessaly::VideoTrimExporter {

// The composition builder, known here by the exporter's names.
using MovieComposition::AudioInsertion;
using MovieComposition::AudioTrackList;
using MovieComposition::BuiltComposition;
using MovieComposition::CompositionError;
using MovieComposition::makeAudioInsertions;
using MovieComposition::makeComposition;
using MovieComposition::makeTrackInsertions;
using MovieComposition::resolveAudioInputs;
using MovieComposition::SelectedAudioInput;
using MovieComposition::TrackInsertion;

// The error of every export; `description()` is the text the user sees.
class ExportError : public Error {
public:
    enum class Kind { exportFailed, insufficientDiskSpace, passthroughNotSupported, noTimeRanges, noAudioTracks };

    static ExportError exportFailed(const QString& text);
    // The same failure as the composition's, with the same text.
    static ExportError from(const CompositionError& error);
    static ExportError insufficientDiskSpace(int64_t requiredBytes, int64_t availableBytes,
                                             const QString& destinationName);
    // The text, then `cause` when given (which track the container refuses).
    static ExportError passthroughNotSupported(const QString& cause = {});
    static ExportError noTimeRanges();
    static ExportError noAudioTracks();

    Kind kind() const { return kind_; }
    QString description() const { return text(); }
    // The payload of exportFailed.
    QString detail() const { return detail_; }
    int64_t requiredBytes() const { return required_; }
    int64_t availableBytes() const { return available_; }
    QString destinationName() const { return destinationName_; }

private:
    ExportError(Kind kind, const QString& description);
    Kind kind_;
    QString detail_;
    int64_t required_ = 0;
    int64_t available_ = 0;
    QString destinationName_;
};

// What an export wrote, for its status line.
struct WrittenOutput {
    double seconds = 0;              // the output's length, keyframe widening included
    bool subtitlesLeftOut = false;   // subtitle or attachment tracks the container cannot hold
};

// `ranges` (sorted by start) as a movie export lays them out: a range that
// starts at a keyframe's moment (within the times' rounding) starts at it
// exactly, every range but the first starts at the keyframe at or before
// it, unless that keyframe lies in a lead-in the file hides (such a range
// starts exactly), and ranges this makes overlap or touch are joined
// (joinWidenedRanges), so no footage is written twice.
std::vector<TimeRange> joinKeyframeReach(const MediaAsset& asset, const std::vector<TimeRange>& ranges,
                                         std::stop_token stop = {});

// Writes `timeRanges` of `asset` back to back into `destination`. Without an
// audio list the asset's own audio tracks are kept; a list, even an empty one,
// decides exactly which audio tracks the file carries. The file is written
// under a temporary name beside the destination and replaces it only when
// complete; an export never writes onto one of its own inputs. (The
// operation users know as "export"; that word is reserved in C++.) Ranges
// that keyframe widening makes overlap are joined first (joinKeyframeReach).
WrittenOutput exportMovie(const MediaAsset& asset, const std::vector<TimeRange>& timeRanges,
                 const AudioTrackList& audioTracks, const QString& destination,
                 OutputContainer fileType, std::stop_token stop = {});

// The audio of `timeRanges` alone, as an M4A file.
WrittenOutput exportAudio(const MediaAsset& asset, const std::vector<TimeRange>& timeRanges,
                 const AudioTrackList& audioTracks, const QString& destination,
                 std::stop_token stop = {});

// Whether both paths name one existing file (links and other spellings
// included): the test by which an export refuses to write onto its input.
bool sameFile(const QString& a, const QString& b);

// Size estimates and the free-space check.
int64_t estimatedRequiredBytes(const MediaAsset& asset, const std::vector<TimeRange>& timeRanges,
                               const AudioTrackList& audioTracks,
                               std::stop_token stop = {});
int64_t estimatedRequiredAudioBytes(const MediaAsset& asset, const std::vector<TimeRange>& timeRanges,
                                    const AudioTrackList& audioTracks,
                                    std::stop_token stop = {});
// The same from a built composition: its audio inputs are read, not probed
// again.
int64_t estimatedRequiredBytes(const MediaAsset& asset, const std::vector<TimeRange>& timeRanges,
                               const BuiltComposition& built, bool audioOnly);
// The asset file's share of `selectedSeconds` of its duration; absent when
// the asset has no file, no positive duration or no size.
std::optional<int64_t> sourceFileShareBytes(const MediaAsset& asset, double selectedSeconds);
double selectedSeconds(const std::vector<TimeRange>& timeRanges);
// Free bytes where `destination` will be written (its nearest existing
// folder). A file already there does not count: the new one is written
// beside it before it goes. Absent when the file system cannot tell.
std::optional<int64_t> availableBytes(const QString& destination);
// Throws insufficientDiskSpace when the destination's disk has less room
// than `required`; a disk that cannot tell its room lets the export go on.
void checkSpace(int64_t required, const QString& destination);
QString nearestExistingFolderPath(const QString& destination);
// The folder name the space message shows.
QString destinationName(const QString& destination);

// The figures an estimate adds up, and the sum itself: the larger of the
// bit-rate estimate and the file's share, a floor for files that tell
// nothing, and a margin.
struct SizeFigures {
    double selectedSeconds = 0;
    std::vector<double> nonAudioRates;                   // bits per second, counted for all selected seconds
    std::vector<std::pair<double, double>> audioInputs;  // bits per second, seconds covered
    std::optional<int64_t> fileShare;
    bool audioOnly = false;
};
int64_t requiredBytes(const SizeFigures& figures);

// Tests replace the file system's free-space reading of a folder.
using FreeSpaceReader = std::function<std::optional<int64_t>(const QString& folder)>;
void setFreeSpaceReaderForTesting(FreeSpaceReader reader);

}  // namespace tessaly::VideoTrimExporter
