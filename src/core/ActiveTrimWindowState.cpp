/*
 * Lets a main window that goes away give up the active role without taking it from another window.
 */
#include "core/ActiveTrimWindowState.h"

#include "core/TrimViewModel.h"

namespace tessaly {

void ActiveTrimWindowState::resignIfActive(const TrimViewModel* viewModel) {
    // Without the null check, a null argument would match an empty holder and send a needless
    // notification.
    if (viewModel && activeViewModel().data() == viewModel) activeViewModel.set(nullptr);
}

}  // namespace tessaly
