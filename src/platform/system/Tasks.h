#pragma once

#include <QCoreApplication>
#include <QFuture>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <stop_token>
#include <type_traits>
#include <utility>

namespace tessaly {

// One handle per purpose of a view model (scan, shot detection, status
// dismissal, ...). Starting a task cancels the previous one of the same
// purpose and draws a new generation id; results that come back under an older
// id are dropped. The handle lives on the main thread; its stop tokens may go
// anywhere.
class TaskHandle {
public:
    struct Ticket {
        quint64 generation = 0;
        std::stop_token stop;
    };

    TaskHandle() = default;
    TaskHandle(const TaskHandle&) = delete;
    TaskHandle& operator=(const TaskHandle&) = delete;
    ~TaskHandle() { cancel(); }

    // Cancels the running task, if any, and makes a new one current.
    Ticket start() {
        cancel();
        m_source = std::stop_source();
        m_active = true;
        return {++m_generation, m_source.get_token()};
    }

    // Requests the running task to stop; its results will be dropped.
    void cancel() {
        if (m_active) m_source.request_stop();
        m_active = false;
    }

    // Marks the task of this generation as done, when it still is current.
    void finish(quint64 generation) {
        if (isCurrent(generation)) m_active = false;
    }

    bool isActive() const { return m_active; }
    bool isCurrent(quint64 generation) const { return m_active && generation == m_generation; }
    quint64 generation() const { return m_generation; }

private:
    std::stop_source m_source{std::nostopstate};
    quint64 m_generation = 0;
    bool m_active = false;
};

// Calls `fn()` on the main thread, unless `context` is gone by then. Callable
// from any thread, but take the guard on the main thread while the context
// surely lives. The call is posted to the application object, which outlives
// every context; the guard is read on the main thread, where the context is
// deleted.
template <class Fn>
void deliverToMainThread(const QPointer<QObject>& context, Fn fn) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [guard = context, fn = std::move(fn)]() mutable {
            if (guard) fn();
        },
        Qt::QueuedConnection);
}

// Runs `work(std::stop_token)` on the global thread pool as the handle's new
// task (cancelling the previous one). Back on the main thread, and only while
// `context` exists and the task is still the handle's current one, the task is
// finished and `onDone(result)` (or `onDone()` for void work) or
// `onError(std::exception_ptr)` is called. A task that was cancelled or
// replaced reports nothing. `context` must live on the main thread and own
// (or outlive) the handle.
template <class Work, class OnDone, class OnError>
QFuture<void> runTask(TaskHandle& handle, QObject* context, Work work, OnDone onDone, OnError onError) {
    using Result = std::invoke_result_t<Work&, std::stop_token>;
    TaskHandle::Ticket ticket = handle.start();
    QPointer<QObject> guard(context);
    TaskHandle* owner = &handle;
    auto deliver = [guard, owner, generation = ticket.generation](auto report) {
        deliverToMainThread(guard, [owner, generation, report = std::move(report)]() mutable {
            if (!owner->isCurrent(generation)) return;
            owner->finish(generation);
            report();
        });
    };
    return QtConcurrent::run([work = std::move(work), onDone = std::move(onDone), onError = std::move(onError),
                              deliver, stop = ticket.stop]() mutable {
        try {
            if constexpr (std::is_void_v<Result>) {
                work(stop);
                deliver([onDone = std::move(onDone)]() mutable { onDone(); });
            } else {
                Result result = work(stop);
                deliver([onDone = std::move(onDone), result = std::move(result)]() mutable {
                    onDone(std::move(result));
                });
            }
        } catch (...) {
            deliver([onError = std::move(onError), error = std::current_exception()]() mutable { onError(error); });
        }
    });
}

// Calls `step()` on the main thread after `ms` milliseconds, while `context`
// exists and the ticket's task is still the handle's current one: a timed step
// of a main-thread task (status dismissal, a flash that fades). The caller
// finishes the handle after its last step.
template <class Step>
void afterDelay(TaskHandle& handle, const TaskHandle::Ticket& ticket, QObject* context, int ms, Step step) {
    TaskHandle* owner = &handle;
    QTimer::singleShot(ms, context, [owner, generation = ticket.generation, step = std::move(step)]() mutable {
        if (owner->isCurrent(generation)) step();
    });
}

}  // namespace tessaly
