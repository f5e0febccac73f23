#include "editor/TimelineBarBinding.h"

#include "core/ShotDetectionSettings.h"
#include "core/TrimViewModel.h"
#include "editor/TimelineBar.h"
#include "platform/system/PreferenceKeys.h"
#include "platform/system/Preferences.h"

#include <QPointer>
#include <initializer_list>

namespace tessaly {

namespace {

// Runs `show` now and after every change of any of `properties`.
template <class F>
void follow(std::initializer_list<ObservableBase*> properties, TimelineBar& bar, F show) {
    for (ObservableBase* property : properties) QObject::connect(property, &ObservableBase::changed, &bar, show);
    show();
}

}  // namespace

bool pulsesSegmentBars(const TrimViewModel& vm) {
    return vm.activeScanKind() == TrimViewModel::ScanKind::similarFace || vm.isPreparingFaceReference() ||
           vm.isTranscribing() || vm.isExportingContactSheet() || vm.isFindingAllPersons() ||
           vm.playlist.isBatchExportingContactSheet();
}

void bindTimelineBar(TimelineBar& bar, TrimViewModel& model) {
    TrimViewModel* vm = &model;
    TimelineBar* b = &bar;
    follow({&model.currentTime}, bar, [b, vm] { b->setCurrentTime(vm->currentTime()); });
    follow({&model.duration}, bar, [b, vm] { b->setDuration(vm->duration()); });
    follow({&model.selection}, bar, [b, vm] { b->setSegments(vm->selection().segments); });
    follow({&model.isDetectingAllShots, &model.scanProgress, &model.activeScanKind, &model.recognitionPhaseProgress,
            &model.isExportingContactSheet, &model.contactSheetProgress, &model.isFindingAllPersons,
            &model.playlist.isBatchExportingContactSheet, &model.playlist.batchContactSheetProgress},
           bar, [b, vm] { b->setScanProgress(vm->activityProgress()); });
    follow({&model.activeScanKind, &model.isPreparingFaceReference, &model.isTranscribing,
            &model.isExportingContactSheet, &model.isFindingAllPersons, &model.playlist.isBatchExportingContactSheet},
           bar, [b, vm] { b->setPulseSegmentBars(pulsesSegmentBars(*vm)); });
    follow({&model.lastDetectionTrace}, bar, [b, vm] { b->setDetectionTrace(vm->lastDetectionTrace()); });

    bar.setShowsDetectionCurve(ShotDetectionSettings::showsDetectionCurve());
    QObject::connect(&Preferences::shared(), &Preferences::changed, &bar, [b](const QString& key) {
        if (key == PreferenceKeys::UI::showDetectionCurve)
            b->setShowsDetectionCurve(ShotDetectionSettings::showsDetectionCurve());
    });
    bar.setAllowsSensitivityThresholdDrag(true);

    const QPointer<TrimViewModel> guarded(vm);
    bar.onSeek = [guarded](double fraction, bool isFinal) {
        if (guarded) guarded->scrubTimeline(fraction, isFinal);
    };
    bar.onDeleteSegment = [guarded](const QUuid& id) {
        if (guarded) guarded->deleteSegments(std::span<const QUuid>(&id, 1));
    };
    bar.onMoveEdge = [guarded](const QUuid& id, TrimViewModel::SegmentEdge edge, double fraction, bool isFinal) {
        if (guarded) guarded->moveSegmentEdge(id, edge, fraction, isFinal);
    };
    bar.onHorizontalScroll = [guarded](double delta, bool precise) {
        if (guarded) guarded->scrubPreviewHorizontally(delta, precise);
    };
    bar.onAdjustSensitivityPercent = [](double delta) { ShotDetectionSettings::stepSensitivityPercent(delta); };
}

}  // namespace tessaly
