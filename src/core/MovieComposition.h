#pragma once

#include "core/AudioTrackModel.h"
#include "platform/media/Composition.h"
#include "platform/media/MediaAsset.h"
#include "platform/system/Error.h"

#include <QString>
#include <optional>
#include <stop_token>
#include <vector>

// Building the composition of a movie's ranges with the user's audio-track
// list: what the exports write and the audio preview plays.
namespace tessaly::MovieComposition {

// The user's audio-track list as the exporter takes it: absent means the
// file's own audio tracks; present, even empty, it names exactly the audio
// tracks of the output, in order. Only each entry's origin matters here; an
// external file's time zero lines up with the exported file's.
using AudioTrackList = std::optional<std::vector<EditableAudioTrack>>;

// Why a composition cannot be built. Its text reads as the export's failure
// ("Export failed: ..."): the exports and the preview show it unchanged.
class CompositionError : public Error {
public:
    enum class Kind { failed, noTimeRanges, noAudioTracks };
    static CompositionError failed(const QString& detail);
    static CompositionError noTimeRanges();
    static CompositionError noAudioTracks();

    Kind kind() const { return kind_; }
    // The text after "Export failed: " of a failed build.
    QString detail() const { return detail_; }

private:
    CompositionError(Kind kind, const QString& text, QString detail);
    Kind kind_;
    QString detail_;
};

// A resolved audio input: the track to copy and the stretch of the source
// timeline it can fill.
struct SelectedAudioInput {
    QString path;
    MediaTrack track;
    TimeRange sourceRange;
};

// A composition track fed by one source track.
struct TrackInsertion {
    QString path;
    MediaTrack sourceTrack;
    TimeRange sourceRange;
    int compositionTrack = 0;
};
using AudioInsertion = TrackInsertion;

// A composition with the audio inputs it took, so that a size estimate reads
// what was resolved rather than probing the files again.
struct BuiltComposition {
    Composition composition;
    std::vector<SelectedAudioInput> audioInputs;
};

// Throws CompositionError "Failed to load tracks: ..." naming the file when the
// asset could not be read.
void requireTracks(const MediaAsset& asset);

// The ranges of `asset` back to back, with every non-audio track of the
// asset (cover art excepted) and exactly the audio the list names (without a
// list, the asset's own audio tracks). Each range takes its full duration on
// the output; a track that does not cover part of a range leaves a gap.
// Throws CompositionError or CancelledError.
BuiltComposition buildComposition(const MediaAsset& asset, const std::vector<TimeRange>& timeRanges,
                                  const AudioTrackList& audioTracks, std::stop_token stop = {});
// The same with the audio inputs alone; throws noAudioTracks when there are none.
BuiltComposition buildAudioComposition(const MediaAsset& asset, const std::vector<TimeRange>& timeRanges,
                                       const AudioTrackList& audioTracks, std::stop_token stop = {});
// buildComposition's composition alone.
Composition makeComposition(const MediaAsset& asset, const std::vector<TimeRange>& timeRanges,
                            const AudioTrackList& audioTracks, std::stop_token stop = {});

// The audio inputs a list names, in its order (an entry listed twice gives
// two inputs). External files are probed once per call.
std::vector<SelectedAudioInput> resolveAudioInputs(const MediaAsset& asset,
                                                   const AudioTrackList& selection,
                                                   std::stop_token stop = {});
std::vector<TrackInsertion> makeTrackInsertions(const MediaAsset& asset, const std::vector<MediaTrack>& tracks,
                                                Composition& composition);
std::vector<AudioInsertion> makeAudioInsertions(const std::vector<SelectedAudioInput>& inputs,
                                                Composition& composition);

}  // namespace tessaly::MovieComposition
