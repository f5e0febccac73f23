#pragma once

#include <QString>

namespace tessaly {

class TrimViewModel;

// Opens (or brings forward) an auxiliary window for a main window's view
// model: "faces-window" or "audio-tracks-window". The application's window
// registry implements it; a main window without one opens nothing.
class WindowOpener {
public:
    virtual ~WindowOpener() = default;
    virtual void openWindow(const QString& identifier, TrimViewModel& viewModel) = 0;
};

}  // namespace tessaly
