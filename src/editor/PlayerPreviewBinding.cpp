#include "editor/PlayerPreviewBinding.h"

#include "core/TrimViewModel.h"
#include "editor/PlayerPreviewView.h"

namespace tessaly {

namespace {

// Runs `show` now and after every change of `property`.
template <class Property, class F>
void follow(Property& property, PlayerPreviewView& view, F show) {
    QObject::connect(&property, &ObservableBase::changed, &view, show);
    show();
}

}  // namespace

void bindPlayerPreview(PlayerPreviewView& view, TrimViewModel& model) {
    TrimViewModel* vm = &model;
    PlayerPreviewView* v = &view;
    follow(model.player, view, [v, vm] { v->setPlayer(vm->player().get()); });
    const auto showAspect = [v, vm] { v->setDisplayAspectRatio(vm->effectiveDisplayAspectRatio()); };
    follow(model.sourceDisplayAspectRatio, view, showAspect);
    follow(model.selectedDisplayAspect, view, showAspect);
    follow(model.faceFlashBox, view, [v, vm] { v->setFaceFlashBox(vm->faceFlashBox()); });
    // The flash fades as the change that set its strength says.
    follow(model.faceFlashOpacity, view, [v, vm] {
        const auto& animation = vm->transactionAnimation();
        v->setFaceFlashOpacity(vm->faceFlashOpacity(), animation ? int(animation->duration.count()) : 0,
                               animation ? animation->easing : QEasingCurve::OutQuad);
    });
    follow(model.previewZoomScale, view, [v, vm] { v->setPreviewZoomScale(vm->previewZoomScale()); });
    follow(model.previewZoomCenter, view, [v, vm] { v->setPreviewZoomCenter(vm->previewZoomCenter()); });
    follow(model.isZoomModeEnabled, view, [v, vm] { v->setZoomModeEnabled(vm->isZoomModeEnabled()); });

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
        if (guarded && !guarded->isZoomModeEnabled()) guarded->setZoomModeEnabled(true);
    };
}

}  // namespace tessaly
