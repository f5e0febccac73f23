/*
 * Builds a scrolling page with one group box per command category and one row per command, and
 * keeps the rows in step with the shortcut store. A recorded key goes from the row's recorder
 * through recordShortcut to the store, and the store's changed signal brings the result back to
 * the rows through refresh. A key that another command holds waits in conflictAlert_ while a
 * window-modal box asks about it, and reaches the store only through answerConflictAlert. The
 * widgets belong to their Qt parents; rows_ only points at them.
 */
#include "app/KeyboardShortcutsSettingsView.h"

#include "app/KeyboardShortcutStore.h"
#include "app/ShortcutRecorderView.h"
#include "platform/system/SystemIcons.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace tessaly {

namespace {

// The menu items whose keys no setting changes, by their key.
QString fixedMenuItemTitle(const QKeySequence& keys) {
    // Matching is by exact equality, so Ctrl+Z and Ctrl+Shift+Z find different rows.
    static const std::pair<QKeySequence, const char*> titles[] = {
        {QKeySequence(Qt::CTRL | Qt::Key_Z), "Undo"},  {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), "Redo"},
        {QKeySequence(Qt::CTRL | Qt::Key_W), "Close"}, {QKeySequence(Qt::CTRL | Qt::Key_Q), "Quit"},
        {QKeySequence(Qt::CTRL | Qt::Key_Comma), "Settings…"},
    };
    for (const auto& [sequence, title] : titles)
        if (sequence == keys) return QString::fromUtf8(title);
    // An empty title means that no fixed item in the table has these keys.
    return {};
}

}  // namespace

KeyboardShortcutsSettingsView::KeyboardShortcutsSettingsView(KeyboardShortcutStore& store, QWidget* parent)
    : QScrollArea(parent), store_(store) {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    // The sections fill rows_, which refresh walks, so they are built before it is first called.
    for (AppCommandCategory category : allAppCommandCategories()) column->addWidget(categorySection(category));

    auto* last = new QGroupBox;
    auto* row = new QHBoxLayout(last);
    auto* resetAll = new QPushButton(systemIcon(QStringLiteral("arrow.counterclockwise")), tr("Reset All to Defaults"));
    resetAll->setObjectName(QStringLiteral("resetAllToDefaults"));
    resetAll->setToolTip(tr("Restore all keyboard shortcuts to their defaults"));
    connect(resetAll, &QPushButton::clicked, this, [this] { store_.resetAll(); });
    row->addWidget(resetAll);
    row->addStretch();
    column->addWidget(last);
    // The stretch takes the spare height, so the boxes stay at the top instead of growing.
    column->addStretch();

    setWidget(content);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    // The signal reports later changes only; the direct call after it gives the new rows their
    // first contents.
    connect(&store_, &KeyboardShortcutStore::changed, this, &KeyboardShortcutsSettingsView::refresh);
    refresh();
}

QWidget* KeyboardShortcutsSettingsView::categorySection(AppCommandCategory category) {
    auto* section = new QGroupBox(rawValue(category));
    auto* form = new QFormLayout(section);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    form->setFormAlignment(Qt::AlignLeft | Qt::AlignTop);
    for (AppCommand command : commands(category)) {
        auto* reset = new QToolButton;
        reset->setObjectName(QStringLiteral("reset.") + rawValue(command));
        reset->setIcon(systemIcon(QStringLiteral("arrow.counterclockwise")));
        reset->setAutoRaise(true);
        reset->setToolTip(tr("Reset to default"));
        connect(reset, &QToolButton::clicked, this, [this, command] { store_.reset(command); });

        auto* recorder = new ShortcutRecorderView;
        recorder->setObjectName(QStringLiteral("recorder.") + rawValue(command));
        // The callback holds a bare `this`. The recorder is a descendant of this view, so it does
        // not outlive it.
        recorder->onRecorded = [this, command](const std::optional<StoredShortcut>& value) {
            recordShortcut(value, command);
        };

        auto* field = new QWidget;
        auto* row = new QHBoxLayout(field);
        row->setContentsMargins(0, 0, 0, 0);
        // The stretch comes first, so both buttons sit at the right and a hidden reset button
        // leaves the recorder where it is.
        row->addStretch();
        row->addWidget(reset);
        row->addWidget(recorder);
        field->setMinimumWidth(200);
        form->addRow(title(command), field);
        // There is one entry per command: if two categories listed the same command, only the
        // later row would be refreshed.
        rows_[command] = {reset, recorder};
    }
    // The recorders line up at the right edge of every section.
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    return section;
}

// A command that no category lists has no row, and at() throws std::out_of_range for it, here and
// in resetButton.
ShortcutRecorderView* KeyboardShortcutsSettingsView::recorder(AppCommand command) const {
    return rows_.at(command).recorder;
}

QAbstractButton* KeyboardShortcutsSettingsView::resetButton(AppCommand command) const {
    return rows_.at(command).reset;
}

QString KeyboardShortcutsSettingsView::conflictMessage(const StoredShortcut& shortcut, AppCommand conflicting) {
    // Both texts go in with a single arg call, so a percent sign in the key's own text is not
    // taken for a place marker.
    return tr("\"%1\" is already used by \"%2\". Reassign it?").arg(shortcut.displayString(), title(conflicting));
}

void KeyboardShortcutsSettingsView::recordShortcut(const std::optional<StoredShortcut>& shortcut, AppCommand command) {
    if (!shortcut) {
        store_.clear(command);
        return;
    }
    if (std::optional<AppCommand> other = store_.conflict(shortcut, command)) {
        // Nothing is stored until the user answers; the row keeps its old key.
        conflictAlert_ = ConflictAlert{QUuid::createUuid(), *shortcut, command, *other};
        // The conflict is stored before this call because the alert takes its text and its id from
        // it.
        showConflictAlert();
        return;
    }
    store_.set(shortcut, command);
}

void KeyboardShortcutsSettingsView::showConflictAlert() {
    // One alert exists at a time: a box left from an earlier conflict goes first. The QPointer is
    // null once its box is gone, and deleting null does nothing.
    delete alertBox_.data();
    auto* box = new QMessageBox(QMessageBox::Warning, tr("Shortcut Conflict"),
                                conflictMessage(conflictAlert_->newShortcut, conflictAlert_->conflictingCommand),
                                QMessageBox::NoButton, this);
    QPushButton* reassign = box->addButton(tr("Reassign"), QMessageBox::AcceptRole);
    box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(reassign);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The id is copied into the handler so that a box can tell its own conflict from a later one.
    // If a second conflict has replaced the first, the ids differ and the first box's answer is
    // dropped.
    const QUuid id = conflictAlert_->id;
    // Every way the alert goes away ends the conflict; only Reassign stores.
    connect(box, &QMessageBox::finished, this, [this, box, reassign, id] {
        // Cancel, Escape and closing the box all leave a clicked button other than `reassign`, so
        // they count as a refusal.
        if (conflictAlert_ && conflictAlert_->id == id) answerConflictAlert(box->clickedButton() == reassign);
    });
    alertBox_ = box;
    // open() returns at once, so the recorder's callback ends before the user has answered.
    box->open();
}

void KeyboardShortcutsSettingsView::answerConflictAlert(bool reassign) {
    // Needs a pending conflict, which the caller has checked. It is copied out and dropped before
    // the store is touched, so whatever runs on the store's changes finds no conflict pending.
    const ConflictAlert alert = *conflictAlert_;
    conflictAlert_.reset();
    if (!reassign) return;
    // The old holder loses the key first, so the two commands never hold it together. If A has
    // Ctrl+O and the user gives it to B, A is cleared and then B is set.
    store_.clear(alert.conflictingCommand);
    store_.set(alert.newShortcut, alert.targetCommand);
}

QString KeyboardShortcutsSettingsView::shadowedReason(AppCommand command,
                                                     const std::vector<AppCommand>& shadowed) const {
    // A command that is in effect gets an empty reason, which clears the recorder's mark.
    if (std::find(shadowed.begin(), shadowed.end(), command) == shadowed.end()) return {};
    // Read without a check: a command listed in `shadowed` must have a shortcut.
    const QKeySequence keys = store_.shortcut(command)->keySequence();
    const QString key = keys.toString(QKeySequence::NativeText);
    for (AppCommand earlier : allAppCommands()) {
        // Only commands before this one can take its key. If the second and fifth commands share a
        // key, the fifth names the second, and the loop stops before it could blame a later one.
        if (earlier == command) break;
        std::optional<StoredShortcut> other = store_.shortcut(earlier);
        if (other && other->keySequence() == keys)
            return tr("Not in effect: \"%1\" already uses %2.").arg(title(earlier), key);
    }
    // With no earlier command to name, the key must belong to a menu item outside the commands;
    // one missing from the table gets the general text below.
    const QString fixed = fixedMenuItemTitle(keys);
    if (!fixed.isEmpty()) return tr("Not in effect: the menu item \"%1\" always uses %2.").arg(fixed, key);
    return tr("Not in effect: a menu item that keeps its own key uses %1.").arg(key);
}

void KeyboardShortcutsSettingsView::refresh() {
    const std::vector<AppCommand> shadowed = store_.shadowedCommands();
    for (const auto& [command, row] : rows_) {
        row.reset->setVisible(store_.overrides().contains(rawValue(command)));
        // Setting the shortcut only redraws the label and does not call onRecorded, so a refresh
        // cannot write back to the store. It also leaves a recording in progress running.
        row.recorder->setShortcut(store_.shortcut(command));
        row.recorder->setShadowedReason(shadowedReason(command, shadowed));
    }
}

}  // namespace tessaly
