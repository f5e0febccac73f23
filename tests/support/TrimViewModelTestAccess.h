#pragma once

#include "core/TrimViewModel.h"
#include "platform/media/MediaAsset.h"

#include <QUrl>
#include <memory>

namespace tessaly {

// The one way tests reach the view model's private state (its job handles,
// observer connections and held files) and write its properties.
struct TrimViewModelTestAccess {
    TrimViewModel& vm;

    JobHandle& audioPreviewTask() { return vm.audioPreviewTask; }
    JobHandle& timelineScrubTask() { return vm.timelineScrubTask; }
    JobHandle& statusDismissTask() { return vm.statusDismissTask; }
    JobHandle& gopHintDismissTask() { return vm.gopHintDismissTask; }
    JobHandle& shotDetectionTimerTask() { return vm.shotDetectionTimerTask; }
    JobHandle& shotDetectionTask() { return vm.shotDetectionTask; }
    JobHandle& scanTask() { return vm.scanTask; }
    JobHandle& faceFlashDismissTask() { return vm.faceFlashDismissTask; }
    JobHandle& exportJob() { return vm.exportJob_; }
    std::vector<QMetaObject::Connection>& undoManagerObservers() { return vm.undoManagerObservers; }
    auto& playbackObservation() { return vm.playbackObservation; }
    auto& timeObserverToken() { return vm.timeObserverToken; }
    auto& endOfVideoObserver() { return vm.endOfVideoObserver; }
    auto& externalAudioSecurityScopedURLs() { return vm.externalAudioSecurityScopedURLs; }
};

inline TrimViewModelTestAccess internals(TrimViewModel& vm) { return {vm}; }

// Arranges a property's value for a test, which views cannot do.
template <class T, Notice N, class Writer>
Observable<T, N>& writable(OwnedObservable<TrimViewModel, T, N, Writer>& property) {
    return property;
}

// Shows a probed file as a load leaves it, without a player: its asset,
// location and duration, and an empty selection of that length.
inline void showProbedFile(TrimViewModel& vm, const QString& path) {
    auto probed = std::make_shared<MediaAsset>(MediaAsset::probe(path));
    writable(vm.source.asset).set(probed);
    writable(vm.source.sourceURL).set(QUrl::fromLocalFile(path));
    writable(vm.source.duration).set(probed->duration());
    TrimSelection selection;
    selection.videoDuration = probed->duration();
    writable(vm.editing.selection).set(selection);
}

}  // namespace tessaly
