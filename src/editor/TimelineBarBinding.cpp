/*
 * Connects the timeline bar to the view model in both directions. Going in, each group of
 * observable properties is tied to one setter, which runs once at binding time and again on each
 * change, so the bar starts out filled in. Going out, the bar's callbacks call the model's
 * commands, except the threshold drag, which steps the shared detection settings. The inward
 * connections end with the property or the bar, while the callbacks live in the bar and check that
 * the model still exists.
 */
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
    // The bar is the connection's context object, so Qt drops the connection when the bar is
    // destroyed and `show` never runs on a dead bar.
    for (ObservableBase* property : properties) QObject::connect(property, &ObservableBase::changed, &bar, show);
    show();
}

}  // namespace

bool pulsesSegmentBars(const TrimViewModel& vm) {
    return vm.scan.activeScanKind() == TrimViewModel::ScanKind::similarFace || vm.faces.isPreparingFaceReference() ||
           vm.speech.isTranscribing() || vm.exporting.isExportingContactSheet() || vm.faces.isFindingAllPersons() ||
           vm.playlist.isBatchExportingContactSheet();
}

void bindTimelineBar(TimelineBar& bar, TrimViewModel& model) {
    TrimViewModel* vm = &model;
    TimelineBar* b = &bar;
    follow({&model.playback.currentTime}, bar, [b, vm] { b->setCurrentTime(vm->playback.currentTime()); });
    follow({&model.source.duration}, bar, [b, vm] { b->setDuration(vm->source.duration()); });
    follow({&model.editing.selection}, bar, [b, vm] { b->setSegments(vm->editing.selection().segments); });
    follow({&model.scan.isDetectingAllShots, &model.scan.scanProgress, &model.scan.activeScanKind,
            &model.scan.recognitionPhaseProgress, &model.exporting.isExportingContactSheet,
            &model.exporting.contactSheetProgress, &model.faces.isFindingAllPersons,
            &model.playlist.isBatchExportingContactSheet, &model.playlist.batchContactSheetProgress},
           bar, [b, vm] { b->setScanProgress(vm->activityProgress()); });
    // These are the six properties pulsesSegmentBars() reads. A condition added there needs its
    // property here too, or the sweep would start and stop late.
    follow({&model.scan.activeScanKind, &model.faces.isPreparingFaceReference, &model.speech.isTranscribing,
            &model.exporting.isExportingContactSheet, &model.faces.isFindingAllPersons,
            &model.playlist.isBatchExportingContactSheet},
           bar, [b, vm] { b->setPulseSegmentBars(pulsesSegmentBars(*vm)); });
    follow({&model.scan.lastDetectionTrace}, bar, [b, vm] { b->setDetectionTrace(vm->scan.lastDetectionTrace()); });

    bar.setShowsDetectionCurve(ShotDetectionSettings::showsDetectionCurve());
    // The signal fires for other preferences too, hence the key check. The value is read back
    // through ShotDetectionSettings, as in the initial call above.
    QObject::connect(&Preferences::shared(), &Preferences::changed, &bar, [b](const QString& key) {
        if (key == PreferenceKeys::UI::showDetectionCurve)
            b->setShowsDetectionCurve(ShotDetectionSettings::showsDetectionCurve());
    });
    bar.setAllowsSensitivityThresholdDrag(true);

    // The bar can outlive the model, so its callbacks hold a pointer that becomes null with the
    // model.
    const QPointer<TrimViewModel> guarded(vm);
    bar.onSeek = [guarded](double fraction, bool isFinal) {
        if (guarded) guarded->scrubTimeline(fraction, isFinal);
    };
    bar.onDeleteSegment = [guarded](const QUuid& id) {
        // The span points at the caller's id and is valid only during this call.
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
