#include "app/ShortcutRecorderView.h"

#include <QApplication>
#include <QKeyEvent>
#include <algorithm>

namespace tessaly {

namespace {

constexpr Qt::KeyboardModifiers chordModifiers =
    Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier;

}  // namespace

ShortcutRecorderView::ShortcutRecorderView(QWidget* parent) : QPushButton(parent) {
    // As wide as its prompt, so that recording moves nothing around it.
    setText(tr("Press shortcut…"));
    setMinimumWidth(std::max(80, sizeHint().width()));
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QPushButton::clicked, this, &ShortcutRecorderView::startRecording);
    updateLabel();
}

void ShortcutRecorderView::setShortcut(const std::optional<StoredShortcut>& shortcut) {
    shortcut_ = shortcut;
    updateLabel();
}

void ShortcutRecorderView::setShadowedReason(const QString& reason) {
    shadowedReason_ = reason;
    updateLabel();
}

void ShortcutRecorderView::startRecording() {
    if (recording_) return;
    recording_ = true;
    updateLabel();
    setFocus(Qt::OtherFocusReason);
}

void ShortcutRecorderView::stopRecording() {
    recording_ = false;
    updateLabel();
}

void ShortcutRecorderView::finish(const std::optional<StoredShortcut>& value) {
    // Idle before the owner runs: its answer may move the focus (an alert).
    stopRecording();
    if (onRecorded) onRecorded(value);
}

bool ShortcutRecorderView::event(QEvent* event) {
    if (recording_) {
        switch (event->type()) {
        case QEvent::ShortcutOverride:
            event->accept();
            return true;
        case QEvent::KeyPress:
            // Taken here, before Tab can move the focus.
            handleKey(static_cast<const QKeyEvent&>(*event));
            return true;
        case QEvent::KeyRelease:
            return true;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            // A click on the button itself while it waits changes nothing.
            return true;
        default:
            break;
        }
    }
    return QPushButton::event(event);
}

void ShortcutRecorderView::handleKey(const QKeyEvent& key) {
    if (key.key() == Qt::Key_Escape) {
        stopRecording();
        return;
    }
    if (key.key() == Qt::Key_Backspace && !(key.modifiers() & chordModifiers)) {
        finish(std::nullopt);
        return;
    }
    // A modifier alone, or a key that gives nothing, keeps waiting.
    if (std::optional<StoredShortcut> record = StoredShortcut::fromKeyEvent(key)) finish(record);
}

void ShortcutRecorderView::focusOutEvent(QFocusEvent* event) {
    if (recording_) stopRecording();
    QPushButton::focusOutEvent(event);
}

void ShortcutRecorderView::updateLabel() {
    QPalette colours = palette();
    colours.setColor(QPalette::ButtonText, QApplication::palette(this).color(QPalette::ButtonText));
    QString tip;
    if (recording_) {
        setText(tr("Press shortcut…"));
        colours.setColor(QPalette::ButtonText, QColor(0xff, 0x95, 0x00));
    } else if (!shortcut_) {
        setText(QStringLiteral("—"));
        colours.setColor(QPalette::ButtonText, colours.color(QPalette::PlaceholderText));
    } else {
        // A button reads "&" as the mark of its mnemonic.
        setText(shortcut_->displayString().replace(QLatin1Char('&'), QStringLiteral("&&")));
        if (!shadowedReason_.isEmpty()) {
            colours.setColor(QPalette::ButtonText, colours.color(QPalette::PlaceholderText));
            tip = shadowedReason_;
        }
    }
    setPalette(colours);
    setToolTip(tip);
}

}  // namespace tessaly
