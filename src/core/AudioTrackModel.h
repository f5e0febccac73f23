#pragma once

#include "core/MediaInspection.h"

#include <QHashFunctions>
#include <QUrl>
#include <QUuid>
#include <cstdint>
#include <optional>
#include <vector>

// The audio tracks a main window plays and exports, as the user arranges
// them: tracks of the open file and tracks of other files. Plain values.
namespace tessaly {

// Where a track's samples come from: the track with `trackID` in the open
// file (sourceAsset) or in another file (externalFile, `url`).
struct AudioTrackOrigin {
    enum class Kind { sourceAsset, externalFile };

    Kind kind = Kind::sourceAsset;
    QUrl url;  // empty for sourceAsset
    int32_t trackID = 0;

    static AudioTrackOrigin sourceAsset(int32_t trackID) { return {Kind::sourceAsset, QUrl(), trackID}; }
    static AudioTrackOrigin externalFile(const QUrl& url, int32_t trackID) {
        return {Kind::externalFile, url, trackID};
    }
    bool isExternalFile() const { return kind == Kind::externalFile; }

    bool operator==(const AudioTrackOrigin&) const = default;
};

size_t qHash(const AudioTrackOrigin& origin, size_t seed = 0);

// One entry of an audio-track list. Equal when every field is equal.
struct EditableAudioTrack {
    QUuid id;
    AudioTrackOrigin origin;
    QString name;        // "Audio Track N", N its position in its file
    QString sourceName;  // "Current Video", or the name of the file it comes from
    QString codecName;
    QString codecIdentifier;
    std::optional<QString> formatName;
    std::optional<QString> profileLevel;
    std::optional<int> channelCount;
    std::optional<double> sampleRate;
    std::optional<float> estimatedDataRate;
    std::optional<QString> languageCode;

    bool operator==(const EditableAudioTrack&) const = default;
};

// The state an undoable audio-track edit restores.
struct AudioTracksSnapshot {
    std::vector<EditableAudioTrack> tracks;
    std::optional<QUuid> soloAudioTrackID;

    bool operator==(const AudioTracksSnapshot&) const = default;
};

// Tracks of the open file, in inspection order, each with a fresh id.
std::vector<EditableAudioTrack> makeEditableAudioTracks(const std::vector<AudioTrackDetails>& tracks);
// Tracks of another file (`file`), in inspection order, each with a fresh id.
std::vector<EditableAudioTrack> makeEditableAudioTracks(const std::vector<AudioTrackDetails>& tracks,
                                                        const QUrl& file);
// Turns every track of the open file into the same track of `file`, keeping
// ids and names; tracks of other files pass through unchanged.
std::vector<EditableAudioTrack> retargetAudioTracksToFile(const std::vector<EditableAudioTrack>& tracks,
                                                          const QUrl& file);
// Whether `track`, unless it is the excluded one, takes its samples from `file`.
bool usesExternalFile(const EditableAudioTrack& track, const QUuid& excludedTrackID, const QUrl& file);

}  // namespace tessaly
