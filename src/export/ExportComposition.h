#pragma once

#include "platform/media/Composition.h"
#include "platform/media/MediaAsset.h"

#include <QString>
#include <optional>
#include <stop_token>
#include <vector>

namespace tessaly::VideoTrimExporter {

// One audio track an export carries: a track of the exported file itself
// (no external file) or a track of another file, whose time zero lines up
// with the exported file's. Only the origin of the user's audio-track list
// matters to the exporter.
struct AudioTrackChoice {
    int trackID = 0;
    std::optional<QString> externalFile;

    static AudioTrackChoice sourceAsset(int trackID) { return {trackID, std::nullopt}; }
    static AudioTrackChoice external(const QString& path, int trackID) { return {trackID, path}; }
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

// The ranges of `asset` back to back, with every non-audio track of the
// asset (cover art excepted) and exactly the audio the list names (without a
// list, the asset's own audio tracks). Each range takes its full duration on
// the output; a track that does not cover part of a range leaves a gap.
Composition makeComposition(const MediaAsset& asset, const std::vector<TimeRange>& timeRanges,
                            const std::optional<std::vector<AudioTrackChoice>>& audioTracks,
                            std::stop_token stop = {});
// The same with the audio inputs alone; throws noAudioTracks when there are none.
Composition makeAudioComposition(const MediaAsset& asset, const std::vector<TimeRange>& timeRanges,
                                 const std::optional<std::vector<AudioTrackChoice>>& audioTracks,
                                 std::stop_token stop = {});

// The audio inputs a list names, in its order (an entry listed twice gives
// two inputs). External files are probed once per call.
std::vector<SelectedAudioInput> resolveAudioInputs(const MediaAsset& asset,
                                                   const std::optional<std::vector<AudioTrackChoice>>& selection,
                                                   std::stop_token stop = {});
std::vector<TrackInsertion> makeTrackInsertions(const MediaAsset& asset, const std::vector<MediaTrack>& tracks,
                                                Composition& composition);
std::vector<AudioInsertion> makeAudioInsertions(const std::vector<SelectedAudioInput>& inputs,
                                                Composition& composition);

}  // namespace tessaly::VideoTrimExporter
