#pragma once

#include <QString>
#include <optional>

class QKeyEvent;

namespace tessaly {

// What the key of a press gives on the active keyboard layout with Shift,
// Ctrl, Alt and Meta released (lock keys kept): its text, the empty text for
// a key that gives no character, or nothing when the platform cannot tell
// (no X11 connection, a synthetic event without a scan code).
std::optional<QString> unshiftedKeyText(const QKeyEvent& event);

}  // namespace tessaly
