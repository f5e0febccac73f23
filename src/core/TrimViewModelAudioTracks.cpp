// Editing the audio-track list: putting tracks of the open file back, adding
// the tracks of other files, removing and soloing tracks, each one undo step,
// and keeping other files held only while their tracks are listed.

#include "core/MediaInspection.h"
#include "core/TrimViewModel.h"
#include "platform/media/MediaAsset.h"
#include "platform/system/Job.h"

#include <QCollator>
#include <QFileInfo>
#include <QPointer>
#include <algorithm>
#include <limits>

namespace tessaly {

namespace {

// The file types the add-from-file panel offers: audio and movie files.
const QStringList& audioAndMovieExtensions() {
    // Built on the first call and reused afterwards. The entries carry no leading dot. The list
    // only narrows what the panel offers; whether a chosen file really has audio is decided after
    // it has been probed.
    static const QStringList extensions{
        "mov", "mp4", "m4v", "mkv", "webm", "avi", "mts", "m2ts", "ts", "mpg", "mpeg", "wmv", "flv", "3gp",
        "m4a", "mp3", "wav", "aif", "aiff", "aac", "flac", "ogg", "oga", "opus", "caf", "wma", "ac3", "mka"};
    return extensions;
}

// Keeps only the last path component, so /music/song.mp3 gives song.mp3. The result is used as the
// source name of added tracks and in status texts.
QString fileName(const QUrl& url) { return QFileInfo(url.path()).fileName(); }

// Compares origins rather than ids, so a track counts as listed even when its entry in the list
// has a different id.
bool listsOrigin(const std::vector<EditableAudioTrack>& tracks, const AudioTrackOrigin& origin) {
    return std::any_of(tracks.begin(), tracks.end(), [&](const auto& t) { return t.origin == origin; });
}

bool usesFile(const std::vector<EditableAudioTrack>& tracks, const QUrl& url) {
    return std::any_of(tracks.begin(), tracks.end(), [&](const auto& t) { return usesExternalFile(t, QUuid(), url); });
}

}  // namespace

// The list and the solo choice are captured together because removing a track can also end its
// solo, and one undo step has to bring both back.
AudioTracksSnapshot TrimViewModel::audioTracksSnapshot() const { return {audio.audioTracks(), audio.soloAudioTrackID()}; }

// The common tail of each edit here: call it once the new list and solo are set, and before
// registering undo. It can still clear the solo, and the undo step must record the state after
// that.
void TrimViewModel::audioTracksDidChange(const std::optional<QString>& status) {
    // A solo must name a listed track. If its track has gone, the solo is cleared here, before the
    // state is saved and the preview is scheduled.
    if (const auto& solo = audio.soloAudioTrackID()) {
        const auto& tracks = audio.audioTracks();
        if (std::none_of(tracks.begin(), tracks.end(), [&](const auto& t) { return t.id == *solo; })) {
            audio.soloAudioTrackID.set(std::nullopt);
        }
    }
    saveSegmentsToPlaylistItem();
    // Only queues the rebuild. Each call takes a new ticket, and a queued refresh whose ticket is
    // no longer current returns at once, so a quick run of edits ends in one rebuild from the
    // latest list.
    scheduleAudioPreviewRefresh();
    if (status) showStatus(*status, std::chrono::seconds(3));
}

// Expects the edit to be complete: `before` comes from the caller, while the state after the edit
// is read here. An edit that changed nothing registers no step, so undo never appears to do
// nothing.
void TrimViewModel::registerAudioTracksUndo(const AudioTracksSnapshot& before, const QString& actionName) {
    const AudioTracksSnapshot after = audioTracksSnapshot();
    if (after == before) return;
    QPointer<TrimViewModel> self(this);
    // The closure holds both snapshots by value and the view model through a QPointer, so a step
    // that outlives the view model does nothing.
    editing.undoManager.registerUndo([self, before, after, actionName] {
        if (self) self->applyAudioTracksSnapshot(before, after, actionName);
    });
    editing.undoManager.setActionName(actionName);
}

// Replays one side of an edit and registers the opposite with the two snapshots swapped. Undoing a
// removal applies the list with the track and leaves a step that applies the list without it, so
// the pair can alternate indefinitely.
void TrimViewModel::applyAudioTracksSnapshot(const AudioTracksSnapshot& snapshot, const AudioTracksSnapshot& reverse,
                                             const QString& actionName) {
    startExternalAudioAccess(snapshot.tracks);
    withAnimation(Animation{}, [&] {
        audio.audioTracks.set(snapshot.tracks);
        audio.soloAudioTrackID.set(snapshot.soloAudioTrackID);
    });
    // Files that the applied list no longer uses are let go. Undoing the addition of a file's
    // tracks therefore ends the hold on that file, unless it is also the open source.
    QSet<QUrl> used;
    for (const EditableAudioTrack& track : snapshot.tracks) {
        if (track.origin.isExternalFile()) used.insert(track.origin.url);
    }
    for (const QUrl& url : releasableExternalAudioURLs(used)) endExternalAudioAccess(url);
    // No status text is passed, so undo and redo change the list without announcing it.
    audioTracksDidChange(std::nullopt);
    QPointer<TrimViewModel> self(this);
    editing.undoManager.registerUndo([self, snapshot, reverse, actionName] {
        if (self) self->applyAudioTracksSnapshot(reverse, snapshot, actionName);
    });
    editing.undoManager.setActionName(actionName);
}

// Orders tracks of the open file first, in the order the inspection found them, then tracks of
// other files by source name and track name. The sort is stable, so tracks that tie keep their
// relative order.
void TrimViewModel::sortAudioTracks(std::vector<EditableAudioTrack>& tracks) const {
    const std::vector<AudioTrackDetails> inspected =
        source.fileDetails() ? source.fileDetails()->audioTracks : std::vector<AudioTrackDetails>{};
    // The position in the inspected list: with inspected ids 5 and 7, the track with id 7 ranks 1.
    // A track that is not found, or is not from the source, gets the largest value and so follows
    // the ranked ones in its group.
    auto rank = [&](const EditableAudioTrack& track) {
        if (track.origin.kind == AudioTrackOrigin::Kind::sourceAsset) {
            for (size_t i = 0; i < inspected.size(); ++i) {
                if (inspected[i].id == track.origin.trackID) return i;
            }
        }
        return std::numeric_limits<size_t>::max();
    };
    QCollator collator;  // the user's current locale
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Digits compare one by one rather than as numbers, so "Audio Track 10" sorts before "Audio
    // Track 2".
    collator.setNumericMode(false);
    std::stable_sort(tracks.begin(), tracks.end(), [&](const EditableAudioTrack& a, const EditableAudioTrack& b) {
        const bool aExternal = a.origin.isExternalFile();
        const bool bExternal = b.origin.isExternalFile();
        if (aExternal != bExternal) return !aExternal;
        const size_t aRank = rank(a);
        const size_t bRank = rank(b);
        if (aRank != bRank) return aRank < bRank;
        if (a.sourceName != b.sourceName) return collator.compare(a.sourceName, b.sourceName) < 0;
        return collator.compare(a.name, b.name) < 0;
    });
}

// Returns a separate set, so the caller can end holds, which changes the recorded set, while
// looping over the result. The URL of the source's active scope is left out even when no listed
// track uses it.
QSet<QUrl> TrimViewModel::releasableExternalAudioURLs(const QSet<QUrl>& stillUsed) const {
    QSet<QUrl> result;
    for (const QUrl& url : externalAudioSecurityScopedURLs()) {
        if (stillUsed.contains(url) || (source.activeSecurityScope() && url == *source.activeSecurityScope())) continue;
        result.insert(url);
    }
    return result;
}

void TrimViewModel::endExternalAudioAccess(const QUrl& url) {
    // Reading a file needs no grant here; only the record of held files ends.
    if (!externalAudioSecurityScopedURLs().contains(url)) return;
    externalAudioSecurityScopedURLs.modify([&](QSet<QUrl>& urls) { urls.remove(url); });
}

// Keeps the hold while another listed track still comes from the same file. With two tracks of one
// file listed, removing the first keeps the file held and removing the second ends the hold.
void TrimViewModel::releaseExternalAudioAccessIfUnused(const QUrl& url, const EditableAudioTrack& removed) {
    if (source.activeSecurityScope() && url == *source.activeSecurityScope()) return;
    for (const EditableAudioTrack& track : audio.audioTracks()) {
        if (usesExternalFile(track, removed.id, url)) return;
    }
    endExternalAudioAccess(url);
}

// The session defaults that are missing from the list, matched by origin and kept in their default
// order.
std::vector<EditableAudioTrack> TrimViewModel::restorableSourceAudioTracks() const {
    std::vector<EditableAudioTrack> result;
    for (const EditableAudioTrack& track : audio.sessionDefaultAudioTracks()) {
        if (!listsOrigin(audio.audioTracks(), track.origin)) result.push_back(track);
    }
    return result;
}

void TrimViewModel::restoreAudioTrack(const EditableAudioTrack& track) {
    // Restoring a track that is already listed does nothing, so a repeated request can't create a
    // duplicate or an empty undo step.
    if (listsOrigin(audio.audioTracks(), track.origin)) return;
    const AudioTracksSnapshot before = audioTracksSnapshot();
    withAnimation(Animation{}, [&] {
        std::vector<EditableAudioTrack> tracks = audio.audioTracks();
        tracks.push_back(track);
        // The track was appended at the end; sorting puts it back in its place among the source's
        // tracks.
        sortAudioTracks(tracks);
        audio.audioTracks.set(tracks);
    });
    audioTracksDidChange(QStringLiteral("Added ") + track.name);
    registerAudioTracksUndo(before, QStringLiteral("Add ") + track.name);
}

void TrimViewModel::removeAudioTrack(const QUuid& id) {
    const auto& listed = audio.audioTracks();
    const auto found = std::find_if(listed.begin(), listed.end(), [&](const auto& t) { return t.id == id; });
    if (found == listed.end()) return;
    // A copy, because `found` points into the list that is replaced below, while the name, id and
    // origin are still needed afterwards.
    const EditableAudioTrack removed = *found;
    const AudioTracksSnapshot before = audioTracksSnapshot();
    withAnimation(Animation{}, [&] {
        std::vector<EditableAudioTrack> tracks = audio.audioTracks();
        std::erase_if(tracks, [&](const auto& t) { return t.id == id; });
        audio.audioTracks.set(tracks);
    });
    if (audio.soloAudioTrackID() == id) audio.soloAudioTrackID.set(std::nullopt);
    if (removed.origin.isExternalFile()) releaseExternalAudioAccessIfUnused(removed.origin.url, removed);
    audioTracksDidChange(QStringLiteral("Removed ") + removed.name);
    registerAudioTracksUndo(before, QStringLiteral("Remove ") + removed.name);
}

// At most one track is soloed. With A soloed, choosing B moves the solo to B in a single step, and
// undo returns it to A; choosing A again clears it.
void TrimViewModel::toggleAudioSolo(const QUuid& id) {
    const auto& listed = audio.audioTracks();
    const auto found = std::find_if(listed.begin(), listed.end(), [&](const auto& t) { return t.id == id; });
    if (found == listed.end()) return;
    const QString name = found->name;
    const AudioTracksSnapshot before = audioTracksSnapshot();
    QString actionName;
    if (audio.soloAudioTrackID() == id) {
        audio.soloAudioTrackID.set(std::nullopt);
        audioTracksDidChange(QStringLiteral("Audio solo cleared"));
        actionName = QStringLiteral("Clear Audio Solo");
    } else {
        audio.soloAudioTrackID.set(id);
        audioTracksDidChange(QStringLiteral("Soloing ") + name);
        actionName = QStringLiteral("Solo ") + name;
    }
    registerAudioTracksUndo(before, actionName);
}

// Returns a finished future when there are no desktop services or the panel is cancelled.
// Otherwise the future is that of the job, which probes the file and then adds its tracks as one
// undo step.
QFuture<void> TrimViewModel::addAudioTracksFromFile() {
    if (!desktopServices) return QtFuture::makeReadyFuture();
    DesktopServices::OpenPanel panel;
    panel.allowedExtensions = audioAndMovieExtensions();
    panel.allowsMultipleSelection = false;
    panel.prompt = QStringLiteral("Add Track");
    panel.message = QStringLiteral("Choose an audio or video file whose audio tracks should be added.");
    const std::optional<QStringList> chosen = desktopServices->runOpenPanel(panel);
    if (!chosen || chosen->isEmpty()) return QtFuture::makeReadyFuture();
    const QUrl url = QUrl::fromLocalFile(chosen->front());
    // The file is recorded as held before it is probed, so each exit below that adds nothing has
    // to call `endAccess`.
    externalAudioSecurityScopedURLs.modify([&](QSet<QUrl>& urls) { urls.insert(url); });

    return startJob(
        audioFileJob_, this, [path = url.toLocalFile()](const JobControl& job) { return MediaAsset::probe(path, job.stop()); },
        [this, url](JobOutcome<MediaAsset> probed) {
            // Ends the hold only if no listed track uses the file. Choosing a file again whose
            // tracks are all listed must not drop the hold those tracks depend on.
            auto endAccess = [this, url] {
                if (!usesFile(audio.audioTracks(), url)) endExternalAudioAccess(url);
            };
            const MediaAsset file = probed.succeeded() ? std::move(probed.value()) : MediaAsset();
            if (!file.isReadable()) {
                endAccess();
                presentation.errorMessage.set(QStringLiteral("Failed to add audio track: ") + file.errorText());
                presentation.showError.set(true);
                return;
            }
            const std::vector<MediaTrack> fileTracks = file.tracks(MediaType::audio);
            if (fileTracks.empty()) {
                endAccess();
                showStatus(QStringLiteral("No audio tracks found in ") + fileName(url), std::chrono::seconds(3));
                return;
            }
            std::vector<EditableAudioTrack> collected;
            for (size_t n = 0; n < fileTracks.size(); ++n) {
                const AudioTrackDetails details = MediaInspection::inspectAudioTrack(fileTracks[n]);
                // One track's details go in and the first result is taken, so this relies on
                // getting back at least one track.
                EditableAudioTrack track = makeEditableAudioTracks({details}, url).front();
                // Numbered by position in the file, before listed tracks are skipped: if the first
                // of three is already listed, the new ones are named "Audio Track 2" and "Audio
                // Track 3".
                track.name = QStringLiteral("Audio Track %1").arg(n + 1);
                track.sourceName = fileName(url);
                if (!listsOrigin(audio.audioTracks(), track.origin)) collected.push_back(track);
            }
            if (collected.empty()) {
                endAccess();
                showStatus(QStringLiteral("Those audio tracks are already added"), std::chrono::seconds(3));
                return;
            }
            // Taken only now, so that undoing the addition keeps the edits made
            // while the file was being read.
            const AudioTracksSnapshot before = audioTracksSnapshot();
            withAnimation(Animation{}, [&] {
                std::vector<EditableAudioTrack> tracks = audio.audioTracks();
                tracks.insert(tracks.end(), collected.begin(), collected.end());
                sortAudioTracks(tracks);
                audio.audioTracks.set(tracks);
            });
            const qsizetype count = qsizetype(collected.size());
            audioTracksDidChange(QStringLiteral("Added %1 track%2").arg(count).arg(count == 1 ? "" : "s"));
            registerAudioTracksUndo(before, QStringLiteral("Add %1 %2").arg(count).arg(count == 1 ? "Track" : "Tracks"));
        });
}

}  // namespace tessaly
