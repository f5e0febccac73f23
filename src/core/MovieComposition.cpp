/*
 * Works out which stretch of which source track goes where on a new timeline. buildComposition and
 * buildAudioComposition check the request, add a composition track for each source track they
 * take, and let layOut place the ranges on those tracks. Their sound comes from
 * resolveAudioInputs, which uses the asset's own tracks or probes external files. Problems found
 * on the way are thrown as CompositionError, so a caller gets a complete composition or none.
 */
#include "core/MovieComposition.h"

#include "platform/system/Cancellation.h"

#include <QFileInfo>
#include <map>

namespace tessaly::MovieComposition {

namespace {

CompositionTrack::Kind kindOf(const MediaTrack& track) {
    if (track.isVideo()) return CompositionTrack::Kind::video;
    if (track.isAudio()) return CompositionTrack::Kind::audio;
    return CompositionTrack::Kind::other;
}

// The stretch a track covers; a track that does not say covers the file.
TimeRange coverage(const MediaTrack& track, const MediaAsset& asset) {
    if (track.timeRange.isValid()) return track.timeRange;
    if (asset.duration().isNumeric()) return {MediaTime::zero(), asset.duration()};
    // Neither the track nor the file gives a length. This stretch is meant to outlast the request,
    // so that in layOut the requested range alone sets the limit.
    return {MediaTime::zero(), MediaTime::fromSeconds(1e9, 1)};
}

QString secondsText(const MediaTime& t) {
    if (!t.isNumeric()) return t.isValid() ? QStringLiteral("indefinite") : QStringLiteral("invalid");
    return QString::number(t.seconds(), 'f', 2) + " s";
}

// Where the file's last picture, sound or subtitle ends; invalid without
// such tracks. Subtitles count: a film's last line may stay up after its
// picture and sound end, and the file's length then reaches to it.
MediaTime mediaEnd(const MediaAsset& asset) {
    MediaTime end = MediaTime::invalid();
    for (const auto& track : asset.tracks()) {
        const bool timed = track.isVideo() || track.isAudio() || track.mediaType == MediaType::subtitle;
        // Cover art must not count: without a range of its own it would be given the file's full
        // stated length and hide that the rest was cut off.
        if (!timed || track.isAttachedPicture) continue;
        // A timed track without a range counts as reaching the stated end, so a file holding one
        // is not judged cut off.
        const MediaTime trackEnd = coverage(track, asset).end();
        // The first numeric end is taken without a comparison, as `end` is still invalid then;
        // later ones replace it only when greater.
        if (trackEnd.isNumeric() && (!end.isValid() || trackEnd > end)) end = trackEnd;
    }
    return end;
}

// Returns the error and leaves the throw to the caller. `why` follows the end time directly inside
// the brackets, so it has to bring its own comma.
CompositionError runsPastTheEnd(const TimeRange& range, const QString& name, const MediaTime& end,
                                const QString& why) {
    return CompositionError::failed("The segment from " + secondsText(range.start) + " to " + secondsText(range.end()) +
                                    " runs past the last picture, sound and subtitles of " + name + " (" +
                                    secondsText(end) + why + "): the file is damaged or incomplete.");
}

// A range that begins where the file has already ended holds nothing to
// export. A file whose picture, sound and subtitles stop well before the
// length it states was cut off (a partly copied Matroska file keeps its
// header's length): a range reaching into the missing stretch would be
// written shorter than asked.
void requireRangesWithin(const MediaAsset& asset, const std::vector<TimeRange>& ranges) {
    // Without a known, positive length there is nothing to measure against, and the ranges pass
    // unchecked.
    if (!asset.duration().isNumeric() || asset.duration() <= MediaTime::zero()) return;
    const QString name = QFileInfo(asset.path()).fileName();
    // Half a second of tolerance, since the tracks of a sound file often end slightly apart from
    // its stated length.
    const MediaTime slack = MediaTime::fromSeconds(0.5, 600);
    const MediaTime end = mediaEnd(asset);
    // With 100 s stated and the media ending at 60 s, 60.5 < 100 marks the file as cut off: a
    // range ending at 60.4 s still passes, one ending at 61 s is refused. Media ending at 99.6 s
    // is within the slack. An invalid end, from a file without timed tracks, gives false.
    const bool cutOff = end.isNumeric() && end + slack < asset.duration();
    // A cut-off recording's length is already where its picture and sound end.
    const bool unfinished = asset.isCutOffRecording();
    for (const auto& range : ranges) {
        // The start gets no slack: one exactly at the file's length is already refused. An end
        // beyond the length of an intact file is let through, and layOut places only what the
        // tracks cover.
        if (range.start.isNumeric() && range.start >= asset.duration()) {
            throw CompositionError::failed("The segment from " + secondsText(range.start) + " to " +
                                           secondsText(range.end()) + " begins after the end of " + name +
                                           " (" + secondsText(asset.duration()) + ").");
        }
        if (unfinished && range.end().isNumeric() && range.end() > asset.duration() + slack)
            throw runsPastTheEnd(range, name, asset.duration(), ", the recording having stopped before its file was finished");
        if (cutOff && range.end().isNumeric() && range.end() > end + slack)
            throw runsPastTheEnd(range, name, end, ", though the file states " + secondsText(asset.duration()));
    }
}

// Lays the ranges back to back: every range meets every insertion, and
// material keeps its offset from its range's start.
void layOut(Composition& composition, const std::vector<TimeRange>& ranges,
            const std::vector<TrackInsertion>& insertions) {
    // Ranges 10-15 and 30-32 land at 0-5 and 5-7. They are neither sorted nor merged, so the order
    // of the list is the order of the result.
    MediaTime cursor = MediaTime::zero();
    for (const auto& range : ranges) {
        // Ranges before the bad one are already placed when this throws, so the composition is
        // then partly filled; the builders drop theirs with the exception.
        if (!range.isValid() || !range.start.isNumeric() || !range.duration.isNumeric()) {
            throw CompositionError::failed("Failed to insert segment: The time range is not valid (start " +
                                           secondsText(range.start) + ", length " + secondsText(range.duration) +
                                           ").");
        }
        for (const auto& ins : insertions) {
            TimeRange part = range.intersection(ins.sourceRange);
            // A track with nothing inside this range is passed over, which leaves its part of the
            // timeline empty.
            if (!part.isValid() || part.duration <= MediaTime::zero()) continue;
            // For a range of 10-15 and a track that starts at 12, the part goes in 2 s after the
            // cursor. Placing it at the cursor would move it out of step with the other tracks.
            if (!composition.insert(ins.compositionTrack, ins.path, ins.sourceTrack.trackID, part,
                                    cursor + (part.start - range.start))) {
                throw CompositionError::failed(
                    "Failed to insert segment: The segment overlaps material already placed on its track.");
            }
        }
        // Advances by the range's length, not by what was placed, so the next range begins at the
        // same time on all tracks.
        cursor += range.duration;
    }
}

}  // namespace

// An empty request and a file without sound count as invalid input, set apart from an export that
// went wrong.
CompositionError::CompositionError(Kind kind, const QString& text, QString detail)
    : Error(kind == Kind::failed ? ErrorKind::failed : ErrorKind::invalidInput, text),
      kind_(kind),
      detail_(std::move(detail)) {}

// The reason is kept twice: behind the prefix in the error's text and bare in the detail.
CompositionError CompositionError::failed(const QString& detail) {
    return {Kind::failed, "Export failed: " + detail, detail};
}

CompositionError CompositionError::noTimeRanges() { return {Kind::noTimeRanges, "No segments to export.", {}}; }

CompositionError CompositionError::noAudioTracks() {
    return {Kind::noAudioTracks, "This file has no audio track to export.", {}};
}

// An unreadable asset could otherwise pass for one that merely has no tracks, and the real cause
// would be lost.
void requireTracks(const MediaAsset& asset) {
    if (!asset.isReadable()) {
        throw CompositionError::failed("Failed to load tracks: " + QFileInfo(asset.path()).fileName() + ": " +
                                       asset.errorText());
    }
}

// Changes `composition`: a new track is added for each source track. The returned insertions hold
// the indexes of those tracks, so they fit only the composition passed here.
std::vector<TrackInsertion> makeTrackInsertions(const MediaAsset& asset, const std::vector<MediaTrack>& tracks,
                                                Composition& composition) {
    std::vector<TrackInsertion> insertions;
    for (const auto& track : tracks) {
        // The writer copies the display matrix with the track, so the
        // composition track keeps the source's orientation.
        int index = composition.addTrack(kindOf(track));
        insertions.push_back({asset.path(), track, coverage(track, asset), index});
    }
    return insertions;
}

// The inputs may come from different files, so path and range are taken from the input rather than
// from one asset. An input listed twice gets two tracks.
std::vector<AudioInsertion> makeAudioInsertions(const std::vector<SelectedAudioInput>& inputs,
                                                Composition& composition) {
    std::vector<AudioInsertion> insertions;
    for (const auto& input : inputs) {
        int index = composition.addTrack(CompositionTrack::Kind::audio);
        insertions.push_back({input.path, input.track, input.sourceRange, index});
    }
    return insertions;
}

std::vector<SelectedAudioInput> resolveAudioInputs(const MediaAsset& asset,
                                                   const AudioTrackList& selection,
                                                   std::stop_token stop) {
    std::vector<SelectedAudioInput> inputs;
    // No selection means all of the asset's audio. A selection that is present but empty gives no
    // inputs: buildComposition then makes a silent movie, and buildAudioComposition throws.
    if (!selection) {
        for (const auto& track : asset.tracks()) {
            if (track.isAudio()) inputs.push_back({asset.path(), track, coverage(track, asset)});
        }
        return inputs;
    }
    // Keyed by path, so an external file is probed once however many of its tracks are chosen.
    std::map<QString, MediaAsset> opened;
    for (const auto& entry : *selection) {
        // Checked before each entry, because an entry may mean probing another file; the probe
        // gets the token as well.
        throwIfCancelled(stop);
        const AudioTrackOrigin& choice = entry.origin;
        if (!choice.isExternalFile()) {
            const MediaTrack* found = nullptr;
            for (const auto& track : asset.tracks()) {
                if (track.isAudio() && track.trackID == choice.trackID) {
                    found = &track;
                    break;
                }
            }
            if (!found) throw CompositionError::failed("A selected source audio track could not be found.");
            inputs.push_back({asset.path(), *found, coverage(*found, asset)});
            continue;
        }
        QString path = choice.url.isLocalFile() ? choice.url.toLocalFile() : choice.url.toString();
        QString name = choice.url.fileName();
        auto it = opened.find(path);
        if (it == opened.end()) it = opened.emplace(path, MediaAsset::probe(path, stop)).first;
        const MediaAsset& external = it->second;
        if (!external.isReadable()) {
            throw CompositionError::failed("Failed to load duration from " + name + ": " + external.errorText());
        }
        // The length becomes the end of the input's range below, so a file without one cannot be
        // used.
        if (!external.duration().isNumeric()) {
            throw CompositionError::failed("Failed to load duration from " + name + ": The duration is unknown.");
        }
        const MediaTrack* found = nullptr;
        for (const auto& track : external.tracks()) {
            if (track.isAudio() && track.trackID == choice.trackID) {
                found = &track;
                break;
            }
        }
        if (!found) {
            throw CompositionError::failed("The selected external audio track from " + name +
                                            " is no longer available.");
        }
        // Offered from zero to the file's length, not by the track's own coverage. layOut applies
        // the same ranges to it as to the movie, so second 10 of this file is heard with second 10
        // of the picture.
        inputs.push_back({path, *found, {MediaTime::zero(), external.duration()}});
    }
    return inputs;
}

BuiltComposition buildComposition(const MediaAsset& asset, const std::vector<TimeRange>& timeRanges,
                                  const AudioTrackList& audioTracks, std::stop_token stop) {
    if (timeRanges.empty()) throw CompositionError::noTimeRanges();
    // Must come before the range check, which relies on the asset's length and tracks.
    requireTracks(asset);
    requireRangesWithin(asset, timeRanges);
    BuiltComposition built;
    std::vector<MediaTrack> others;
    for (const auto& track : asset.tracks()) {
        // Cover art is a picture of the file, not a track of the movie.
        if (!track.isAudio() && !track.isAttachedPicture) others.push_back(track);
    }
    // Picture and other tracks are added to the composition ahead of the sound.
    std::vector<TrackInsertion> insertions = makeTrackInsertions(asset, others, built.composition);
    built.audioInputs = resolveAudioInputs(asset, audioTracks, stop);
    std::vector<AudioInsertion> audio = makeAudioInsertions(built.audioInputs, built.composition);
    insertions.insert(insertions.end(), audio.begin(), audio.end());
    // Picture and sound go through one call and so share its cursor, which keeps them together
    // across the joins.
    layOut(built.composition, timeRanges, insertions);
    return built;
}

BuiltComposition buildAudioComposition(const MediaAsset& asset, const std::vector<TimeRange>& timeRanges,
                                       const AudioTrackList& audioTracks, std::stop_token stop) {
    if (timeRanges.empty()) throw CompositionError::noTimeRanges();
    requireTracks(asset);
    requireRangesWithin(asset, timeRanges);
    BuiltComposition built;
    built.audioInputs = resolveAudioInputs(asset, audioTracks, stop);
    // A movie may go without sound, but here nothing would be left to write.
    if (built.audioInputs.empty()) throw CompositionError::noAudioTracks();
    layOut(built.composition, timeRanges, makeAudioInsertions(built.audioInputs, built.composition));
    return built;
}

Composition makeComposition(const MediaAsset& asset, const std::vector<TimeRange>& timeRanges,
                            const AudioTrackList& audioTracks, std::stop_token stop) {
    // Drops the list of resolved audio inputs; a caller that needs it calls buildComposition
    // itself.
    return buildComposition(asset, timeRanges, audioTracks, stop).composition;
}

}  // namespace tessaly::MovieComposition
