/*
 * Finds the view model behind the active window and runs menu commands on it. Each routine
 * resolves the model once and uses that pointer for the whole call, so a command never ends up
 * split between two windows.
 */
#include "editor/FocusedViewModel.h"

#include "core/ActiveTrimWindowState.h"
#include "core/TrimViewModel.h"
#include "editor/TrimWindow.h"
#include "widgets/PublishingWindows.h"

#include <QApplication>
#include <QWidget>

namespace tessaly {

TrimViewModel* viewModelForWindow(const QWidget* window, const ActiveTrimWindowState& active) {
    // A window being closed or destroyed publishes nothing any more.
    if (!window || !window->isVisible()) return nullptr;
    if (const auto* main = qobject_cast<const TrimWindow*>(window)) return &main->viewModel();
    if (PublishingWindows::shared().contains(window)) return active.activeViewModel().data();
    return nullptr;
}

// The resolver keeps a reference to `active`, which must outlive this object and its copies.
FocusedViewModel::FocusedViewModel(const ActiveTrimWindowState& active)
    : resolve_([&active] { return viewModelForWindow(QApplication::activeWindow(), active); }) {}

void FocusedViewModel::withFocusedViewModel(const std::function<void(TrimViewModel&)>& action) const {
    if (TrimViewModel* model = get()) action(*model);
}

void FocusedViewModel::spawnOnFocusedViewModel(const std::function<QFuture<void>(TrimViewModel&)>& action) const {
    if (TrimViewModel* model = get()) action(*model);
}

void FocusedViewModel::seekFocusedViewModel(
    const std::function<std::optional<MediaTime>(const TrimViewModel&)>& target) const {
    TrimViewModel* model = get();
    if (!model) return;
    model->cancelTimelineScrub();
    // Computed after the scrub has ended, so the target sees the model without it. The scrub stays
    // cancelled even if no time comes back.
    const std::optional<MediaTime> time = target(*model);
    if (!time) return;
    if (const auto& player = model->playback.player()) player->seek(*time, MediaTime::zero(), MediaTime::zero());
}

void FocusedViewModel::setFocusedViewModelFlag(void (TrimViewModel::*raise)()) const {
    if (TrimViewModel* model = get()) (model->*raise)();
}

}  // namespace tessaly
