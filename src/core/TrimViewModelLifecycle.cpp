/*
 * Applies the playback rate, builds the window title and releases what the view model holds when
 * its window closes. teardown calls the removal methods here after it has dropped waiting loads,
 * paused the player and stopped running jobs. While installed, the undo observers raise a version
 * number whenever the undo manager reports a change, so that number tells when undo state may
 * differ.
 */
#include "core/TrimViewModel.h"

#include "core/WindowTitle.h"

#include "platform/system/MainThread.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

namespace tessaly {

// A null target means the current player. The default rate is set in either state, the live rate
// just while playing, so a paused player's is left alone.
void TrimViewModel::applyPlaybackRate(PlayerControl* target) {
    PlayerControl* p = target ? target : playback.player().get();
    if (!p) return;
    const auto rate = static_cast<float>(rawValue(playback.playbackRate()));
    p->setDefaultRate(rate);
    if (p->timeControlStatus() == PlayerControl::TimeControlStatus::playing) p->setRate(rate);
}

void TrimViewModel::removeTimeObserver() {
    if (const auto& token = timeObserverToken()) QObject::disconnect(*token);
    timeObserverToken.set(std::nullopt);
}

void TrimViewModel::removeEndOfVideoObserver() {
    if (const auto& token = endOfVideoObserver()) QObject::disconnect(*token);
    endOfVideoObserver.set(std::nullopt);
}

void TrimViewModel::stopExternalAudioAccess() {
    // Reading a file holds no permission to give back; only the record of
    // files in use is cleared.
    externalAudioSecurityScopedURLs.modify([](QSet<QUrl>& urls) { urls.clear(); });
}

void TrimViewModel::deleteTemporaryStillVideo() {
    if (const auto& url = source.temporaryStillVideoURL()) {
        QFile::remove(url->toLocalFile());
        // Clearing the address keeps a later call from removing the file again.
        source.temporaryStillVideoURL.set(std::nullopt);
    }
}

QString TrimViewModel::windowTitle() const {
    QString appName = QCoreApplication::applicationName();
    if (appName.isEmpty()) appName = QStringLiteral("Tessaly");
    // For a still image this is the image, not the temporary movie made from it.
    const auto& document = source.projectDisplayURL() ? source.projectDisplayURL() : source.sourceURL();
    if (!document) return appName;
    // Just the last suffix is cut off: "clip.part1.mov" becomes "clip.part1".
    const QString name = joinTitleParts(QFileInfo(document->path()).completeBaseName());
    return name.isEmpty() ? appName : appName + QStringLiteral(" - ") + name;
}

void TrimViewModel::installUndoObservers() {
    // A second set of connections would raise the version twice for one change.
    if (!undoManagerObservers.empty()) return;
    // Turns null when the view model is destroyed, which the callback checks before using it.
    QPointer<TrimViewModel> self(this);
    auto bump = [self] {
        assertMainThread();
        if (self) self->editing.undoStateVersion.modify([](int& version) { ++version; });
    };
    undoManagerObservers.push_back(connect(&editing.undoManager, &UndoManager::didCloseUndoGroup, this, bump));
    undoManagerObservers.push_back(connect(&editing.undoManager, &UndoManager::didUndoChange, this, bump));
    undoManagerObservers.push_back(connect(&editing.undoManager, &UndoManager::didRedoChange, this, bump));
    undoManagerObservers.push_back(connect(&editing.undoManager, &UndoManager::didOpenUndoGroup, this, bump));
}

void TrimViewModel::removeUndoObservers() {
    for (const auto& token : undoManagerObservers) disconnect(token);
    undoManagerObservers.clear();
}

void TrimViewModel::teardown() {
    // A load still waiting must not write into a closed window.
    invalidateLoads();
    if (const auto& p = playback.player()) p->pause();
    shotDetectionTask.drop();
    scan.isDetectingShot.set(false);
    scan.isDetectingAllShots.set(false);
    cancelScan();
    detectedFaceThumbnailStop_.request_stop();
    // A batch export must not go on writing for a closed window.
    playlist.cancelBatchExports();
    playlist.cancelBatchScan();
    audioPreviewTask.drop();
    removeTimeObserver();
    removeEndOfVideoObserver();
    if (const auto& observation = playbackObservation()) disconnect(*observation);
    playbackObservation.set(std::nullopt);
    source.activeSecurityScope.set(std::nullopt);
    stopExternalAudioAccess();
    deleteTemporaryStillVideo();
    // Disconnected before the undo list is emptied, so that emptying it no longer raises the
    // version.
    removeUndoObservers();
    // The recorded steps hold a plain pointer to this view model, so they are dropped with it.
    editing.undoManager.removeAllActions();
}

}  // namespace tessaly
