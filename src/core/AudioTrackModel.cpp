/*
 * Builds and adjusts the lists of audio tracks a user can edit. Both makeEditableAudioTracks
 * overloads go through makeTrack, which copies the inspected details and adds an id, a name and an
 * origin; they differ in whether the origin is the open file or another one. The remaining
 * functions read or replace that origin. They work on values and leave the caller's lists
 * untouched.
 */
#include "core/AudioTrackModel.h"

#include <QHash>

namespace tessaly {

namespace {

const QString kCurrentVideo = QStringLiteral("Current Video");

EditableAudioTrack makeTrack(const AudioTrackDetails& d, int position, AudioTrackOrigin origin,
                             const QString& sourceName) {
    EditableAudioTrack t;
    // The id is new on each call, so the same source track added twice gives two entries that can
    // be told apart and do not compare equal.
    t.id = QUuid::createUuid();
    t.origin = std::move(origin);
    t.name = QStringLiteral("Audio Track %1").arg(position);
    t.sourceName = sourceName;
    t.codecName = d.codecName;
    t.codecIdentifier = d.codecIdentifier;
    t.formatName = d.formatName;
    t.profileLevel = d.profileLevel;
    t.channelCount = d.channelCount;
    t.sampleRate = d.sampleRate;
    t.estimatedDataRate = d.estimatedDataRate;
    t.languageCode = d.languageCode;
    return t;
}

}  // namespace

// Covers the same three fields that equality compares, so equal origins hash alike, as QHash
// requires.
size_t qHash(const AudioTrackOrigin& origin, size_t seed) {
    return qHashMulti(seed, int(origin.kind), origin.url, origin.trackID);
}

std::vector<EditableAudioTrack> makeEditableAudioTracks(const std::vector<AudioTrackDetails>& tracks) {
    std::vector<EditableAudioTrack> list;
    int position = 0;
    for (const auto& d : tracks)
        list.push_back(makeTrack(d, ++position, AudioTrackOrigin::sourceAsset(d.id), kCurrentVideo));
    return list;
}

std::vector<EditableAudioTrack> makeEditableAudioTracks(const std::vector<AudioTrackDetails>& tracks,
                                                        const QUrl& file) {
    std::vector<EditableAudioTrack> list;
    // Numbering restarts with each call, so the first track of any file is "Audio Track 1".
    int position = 0;
    for (const auto& d : tracks)
        list.push_back(makeTrack(d, ++position, AudioTrackOrigin::externalFile(file, d.id), file.fileName()));
    return list;
}

std::vector<EditableAudioTrack> retargetAudioTracksToFile(const std::vector<EditableAudioTrack>& tracks,
                                                          const QUrl& file) {
    std::vector<EditableAudioTrack> list = tracks;
    for (auto& t : list) {
        if (t.origin.isExternalFile()) continue;
        // The track ID is carried over as it is, so the new file must hold the same tracks under
        // the same IDs.
        t.origin = AudioTrackOrigin::externalFile(file, t.origin.trackID);
        t.sourceName = file.fileName();
    }
    return list;
}

// Lets a caller ask whether a file is still used by tracks other than the excluded one. A null id
// excludes none of the tracks made here. URLs are compared as written, so two spellings of one
// path count as different files.
bool usesExternalFile(const EditableAudioTrack& track, const QUuid& excludedTrackID, const QUrl& file) {
    return track.id != excludedTrackID && track.origin.isExternalFile() && track.origin.url == file;
}

}  // namespace tessaly
