#pragma once

#include <QObject>
#include <QString>
#include <QUndoStack>
#include <functional>

namespace tessaly {

// The undo history of one editing window, over one QUndoStack.
//
// Edits register their inverse as a handler, and undo and redo run handlers
// that register their own inverse in turn: a handler registered while undoing
// becomes the redo step, one registered while redoing becomes the next undo
// step. A step whose handler registers no inverse leaves the history (nothing
// to redo after such an undo). Each registration outside undo and redo is one
// step. The action name of a step gives the "Undo <name>" / "Redo <name>"
// titles.
class UndoManager : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void()>;

    explicit UndoManager(QObject* parent = nullptr);
    ~UndoManager() override;

    void registerUndo(Handler handler);
    // Names the step being registered (or, while undoing or redoing, the
    // inverse step being built).
    void setActionName(const QString& name);

    bool canUndo() const { return stack_.canUndo(); }
    bool canRedo() const { return stack_.canRedo(); }
    QString undoActionName() const { return stack_.undoText(); }
    QString redoActionName() const { return stack_.redoText(); }
    // "Undo <name>", or "Undo" alone when the step has no name or there is none.
    QString undoMenuItemTitle() const;
    QString redoMenuItemTitle() const;

    bool isUndoing() const { return state_ == State::undoing; }
    bool isRedoing() const { return state_ == State::redoing; }

    void undo();
    void redo();
    void removeAllActions();

    const QUndoStack& stack() const { return stack_; }

Q_SIGNALS:
    void didOpenUndoGroup();
    void didCloseUndoGroup();
    void didUndoChange();
    void didRedoChange();

private:
    class Step;
    enum class State { idle, undoing, redoing };

    QUndoStack stack_;
    State state_ = State::idle;
    Step* active_ = nullptr;  // the step being undone or redone
};

}  // namespace tessaly
