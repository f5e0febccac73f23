#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>

namespace tessaly {

// A handle on one cancellable asynchronous task. Copies name the same task;
// two handles are equal exactly when they name the same task. Cancellation is
// cooperative: the task checks its stop token at each step.
class TaskHandle {
public:
    TaskHandle() : source_(std::make_shared<std::stop_source>()) {}

    void cancel() const { source_->request_stop(); }
    bool isCancelled() const { return source_->stop_requested(); }
    std::stop_token stopToken() const { return source_->get_token(); }

    friend bool operator==(const TaskHandle& a, const TaskHandle& b) { return a.source_ == b.source_; }

private:
    std::shared_ptr<std::stop_source> source_;
};

// Runs `step` on the context object's thread once `delay` has passed, unless
// the returned task is cancelled first or the context is destroyed.
inline TaskHandle runAfter(QObject* context, std::chrono::milliseconds delay, std::function<void()> step) {
    TaskHandle task;
    QTimer::singleShot(delay, Qt::PreciseTimer, context, [task, step = std::move(step)] {
        if (!task.isCancelled()) step();
    });
    return task;
}

}  // namespace tessaly
