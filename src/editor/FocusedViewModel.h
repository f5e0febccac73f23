#pragma once

#include "platform/media/MediaTime.h"

#include <QFuture>
#include <functional>
#include <optional>

class QWidget;

namespace tessaly {

class ActiveTrimWindowState;
class TrimViewModel;

// The view model the menus act on while `window` is active: a main window's
// own, the active main window's for a publishing window (none when no main
// window is active), and none for any other window, a hidden one or none.
TrimViewModel* viewModelForWindow(const QWidget* window, const ActiveTrimWindowState& active);

// The view model of the window the user works in, resolved anew on every
// call from QApplication::activeWindow(); tests may replace the resolver.
// Each routine does nothing without a view model and reaches it only
// through the view model's named commands.
class FocusedViewModel {
public:
    explicit FocusedViewModel(const ActiveTrimWindowState& active);
    explicit FocusedViewModel(std::function<TrimViewModel*()> resolve) : resolve_(std::move(resolve)) {}

    TrimViewModel* get() const { return resolve_(); }

    void withFocusedViewModel(const std::function<void(TrimViewModel&)>& action) const;
    // Starts the command and returns at once; nobody waits for its future,
    // the view model's own flags tell how it goes.
    void spawnOnFocusedViewModel(const std::function<QFuture<void>(TrimViewModel&)>& action) const;
    // A change the views animate with the shared edit animation.
    template <class Value>
    void setOnFocusedViewModelAnimated(void (TrimViewModel::*setter)(Value), Value value) const {
        withFocusedViewModel([&](TrimViewModel& model) { (model.*setter)(value); });
    }
    // Ends a running scrub first, so it cannot move the playhead afterwards;
    // then seeks exactly, with no tolerance either side, when the target
    // exists and the view model has a player.
    void seekFocusedViewModel(const std::function<std::optional<MediaTime>(const TrimViewModel&)>& target) const;
    // Raises a presentation flag through the command that raises it.
    void setFocusedViewModelFlag(void (TrimViewModel::*raise)()) const;

private:
    std::function<TrimViewModel*()> resolve_;
};

}  // namespace tessaly
