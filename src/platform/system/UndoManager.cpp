/*
 * Keeps an undo history of callbacks on top of a QUndoStack. registerUndo outside a running step
 * pushes a new Step; while undo or redo runs, active_ points at the running step, and handlers
 * registered then become its opposite side. So an undo handler has to register its own inverse for
 * redo to work.
 */
#include "platform/system/UndoManager.h"

#include <vector>

namespace tessaly {

// One step of the history: the handlers that undo it and the handlers that
// redo it. Running one side collects the other side anew.
class UndoManager::Step : public QUndoCommand {
public:
    explicit Step(UndoManager& owner) : owner_(owner) {}

    void add(Handler handler) { collecting_.push_back(std::move(handler)); }

    void undo() override { run(State::undoing, undoHandlers_, redoHandlers_); }

    void redo() override {
        // QUndoStack::push runs redo at once; the edit is already done then.
        if (!pushed_) {
            pushed_ = true;
            undoHandlers_ = std::move(collecting_);
            collecting_.clear();
            return;
        }
        run(State::redoing, redoHandlers_, undoHandlers_);
    }

private:
    void run(State state, std::vector<Handler>& handlers, std::vector<Handler>& inverse) {
        // Moved out first, so the handlers run from a local list while new ones gather in
        // collecting_.
        auto toRun = std::move(handlers);
        handlers.clear();
        collecting_.clear();
        owner_.state_ = state;
        owner_.active_ = this;
        // The last registered runs first: A then B are undone as B, A, and the inverses they
        // register in that order run on redo as A's, then B's.
        for (auto it = toRun.rbegin(); it != toRun.rend(); ++it) (*it)();
        owner_.state_ = State::idle;
        owner_.active_ = nullptr;
        inverse = std::move(collecting_);
        collecting_.clear();
        // Without an inverse the step has nothing left to offer: the stack
        // drops obsolete commands.
        if (inverse.empty()) setObsolete(true);
    }

    UndoManager& owner_;
    bool pushed_ = false;
    std::vector<Handler> collecting_;
    std::vector<Handler> undoHandlers_;
    std::vector<Handler> redoHandlers_;
};

UndoManager::UndoManager(QObject* parent) : QObject(parent) {}

UndoManager::~UndoManager() = default;

void UndoManager::registerUndo(Handler handler) {
    if (active_) {
        active_->add(std::move(handler));
        return;
    }
    Q_EMIT didOpenUndoGroup();
    auto* step = new Step(*this);
    // The handler must be in before push, which calls redo at once and moves it to the undo side;
    // the stack then owns the step.
    step->add(std::move(handler));
    stack_.push(step);
    Q_EMIT didCloseUndoGroup();
}

void UndoManager::setActionName(const QString& name) {
    if (active_) {
        active_->setText(name);
        return;
    }
    if (stack_.index() == 0) return;
    // The step done last sits just below the index: at index 2 it is command 1. command() returns
    // a const pointer, hence the cast.
    const_cast<QUndoCommand*>(stack_.command(stack_.index() - 1))->setText(name);
}

QString UndoManager::undoMenuItemTitle() const {
    const QString name = canUndo() ? undoActionName() : QString();
    return name.isEmpty() ? QStringLiteral("Undo") : QStringLiteral("Undo ") + name;
}

QString UndoManager::redoMenuItemTitle() const {
    const QString name = canRedo() ? redoActionName() : QString();
    return name.isEmpty() ? QStringLiteral("Redo") : QStringLiteral("Redo ") + name;
}

void UndoManager::undo() {
    if (active_ || !stack_.canUndo()) return;
    stack_.undo();
    Q_EMIT didUndoChange();
}

void UndoManager::redo() {
    if (active_ || !stack_.canRedo()) return;
    stack_.redo();
    Q_EMIT didRedoChange();
}

void UndoManager::removeAllActions() {
    // Clearing now would delete the step whose handlers are running.
    if (active_) return;
    stack_.clear();
}

}  // namespace tessaly
