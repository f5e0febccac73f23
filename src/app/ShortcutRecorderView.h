#pragma once

#include "app/StoredShortcut.h"

#include <QPushButton>
#include <functional>
#include <optional>

namespace tessaly {

// The button in each row of the Keyboard Shortcuts pane: it shows a
// command's shortcut and, once clicked, records the next key press. While
// recording it keeps the keyboard focus and takes every key, the
// application's shortcuts included, so Ctrl+O is recorded rather than run.
// Escape (with any modifiers) and losing the focus cancel; Backspace without
// Ctrl, Shift, Alt or Meta asks to clear; any other key that makes a record
// hands it over. The recorder stores nothing: its owner decides and then sets
// the shortcut shown.
class ShortcutRecorderView : public QPushButton {
    Q_OBJECT
public:
    explicit ShortcutRecorderView(QWidget* parent = nullptr);

    // The shortcut in force: none shows a dimmed dash, the empty record an
    // empty label.
    void setShortcut(const std::optional<StoredShortcut>& shortcut);
    const std::optional<StoredShortcut>& shortcut() const { return shortcut_; }
    // A key that the menus do not give this command is shown dimmed, with
    // `reason` as its tip; the empty text clears the mark.
    void setShadowedReason(const QString& reason);

    bool isRecording() const { return recording_; }
    void startRecording();

    // Called with a record to set, or none to clear.
    std::function<void(const std::optional<StoredShortcut>&)> onRecorded;

protected:
    bool event(QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void handleKey(const QKeyEvent& event);
    void stopRecording();
    void finish(const std::optional<StoredShortcut>& value);
    void updateLabel();

    std::optional<StoredShortcut> shortcut_;
    QString shadowedReason_;
    bool recording_ = false;
};

}  // namespace tessaly
