/*
 * Ties a preview to a view model in both directions. Downward, each followed property has a setter
 * call that runs once at binding time and again after every change, so the view starts out in the
 * model's present state. Upward, the view's callbacks turn gestures into model commands, and their
 * result reaches the view when the followed properties change.
 */
#include "editor/PlayerPreviewBinding.h"

#include "core/TrimViewModel.h"
#include "editor/PlayerPreviewView.h"

namespace tessaly {

namespace {

// Runs `show` now and after every change of `property`.
template <class Property, class F>
void follow(Property& property, PlayerPreviewView& view, F show) {
    // The view is the connection's context object: Qt drops the connection when the view or the
    // property is destroyed, so `show` is not called on a dead view.
    QObject::connect(&property, &ObservableBase::changed, &view, show);
    show();
}

}  // namespace

void bindPlayerPreview(PlayerPreviewView& view, TrimViewModel& model) {
    TrimViewModel* vm = &model;
    PlayerPreviewView* v = &view;
    follow(model.playback.player, view, [v, vm] { v->setPlayer(vm->playback.player().get()); });
    // The effective ratio is read afresh from the model, and a change of either ratio below runs
    // the same function.
    const auto showAspect = [v, vm] { v->setDisplayAspectRatio(vm->effectiveDisplayAspectRatio()); };
    follow(model.source.sourceDisplayAspectRatio, view, showAspect);
    follow(model.source.selectedDisplayAspect, view, showAspect);
    follow(model.faces.faceFlashBox, view, [v, vm] { v->setFaceFlashBox(vm->faces.faceFlashBox()); });
    // The flash fades as the change that set its strength says.
    follow(model.faces.faceFlashOpacity, view, [v, vm] {
        // Without an animation the duration is 0, which makes the view set the opacity at once and
        // leaves the easing unused.
        const auto& animation = vm->transactionAnimation();
        v->setFaceFlashOpacity(vm->faces.faceFlashOpacity(), animation ? int(animation->duration.count()) : 0,
                               animation ? animation->easing : QEasingCurve::OutQuad);
    });
    follow(model.playback.previewZoomScale, view, [v, vm] { v->setPreviewZoomScale(vm->playback.previewZoomScale()); });
    follow(model.playback.previewZoomCenter, view, [v, vm] { v->setPreviewZoomCenter(vm->playback.previewZoomCenter()); });
    follow(model.playback.isZoomModeEnabled, view, [v, vm] { v->setZoomModeEnabled(vm->playback.isZoomModeEnabled()); });

    // No connection clears these callbacks, so the guard turns them into no-ops once the model is
    // gone.
    const QPointer<TrimViewModel> guarded(vm);
    view.onPreviewZoomChange = [guarded](double scale) {
        if (guarded) guarded->setPreviewZoomScale(scale);
    };
    view.onPreviewHorizontalScrub = [guarded](double delta, bool precise) {
        if (guarded) guarded->scrubPreviewHorizontally(delta, precise);
    };
    view.onPreviewZoomCenterChange = [guarded](const QPointF& center) {
        if (guarded) guarded->setPreviewZoomCenter(center.x(), center.y());
    };
    view.onAutoEnableZoomMode = [guarded] {
        if (guarded && !guarded->playback.isZoomModeEnabled()) guarded->setZoomModeEnabled(true);
    };
}

}  // namespace tessaly
