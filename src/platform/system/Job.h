#pragma once

// The one way the model runs background work: a job runs on a thread pool
// under a per-purpose handle and reports back on the main thread.
//
// Two pools. Short work (probes, keyframe reads, first frames, thumbnails)
// runs on Qt's global pool, which has one thread a core. Work that holds a
// thread for seconds or minutes (exports, scans, transcriptions, contact
// sheets) runs on longJobPool(): on a 2-core machine two such jobs in the
// global pool would keep every file from opening until they end.

#include "platform/system/Error.h"

#include <QCoreApplication>
#include <QFuture>
#include <QFutureWatcher>
#include <QPointer>
#include <QPromise>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tessaly {

// The pool of long work; see above.
QThreadPool& longJobPool();

// A pool of its own for work that runs a few at a time, in order (the
// still-image writer's queue, the face thumbnails), made once by its user.
// Like the two above, it is watched by waitForJobs and drained when the
// application ends.
QThreadPool& makeJobPool(const QString& name, int maxThreads);

// Waits until no job of any pool runs or `milliseconds` have passed; true
// when every job has ended (and dropped what it held). The program's end
// uses it: jobs asked to stop end at their next stop check, and one that
// does not within the time is left to the process's end.
bool waitForJobs(int milliseconds);

// One run of a handle's purpose: its generation, the stop token its work
// watches, and the future that ends once the run is over (delivered,
// dropped, or abandoned by every step that held it). Copies share the run.
class JobTicket {
public:
    JobTicket() = default;
    quint64 generation() const { return generation_; }
    const std::stop_token& stop() const { return stop_; }
    QFuture<void> future() const { return done_ ? done_->promise.future() : QtFuture::makeReadyFuture(); }

private:
    friend class JobHandle;
    struct Done {
        QPromise<void> promise;
        Done() { promise.start(); }
        ~Done() {
            // The application deletes the events still queued at its end while
            // it holds the queue's lock, and finishing posts to the future's
            // watchers through that same lock: a ticket freed there would hang
            // the exit. Nobody waits for a run any more then.
            if (QCoreApplication::closingDown())
                setAsideAtExit(std::move(promise));
            else
                promise.finish();
        }
        static void setAsideAtExit(QPromise<void>&& unfinished) {
            static std::mutex lock;
            static auto* aside = new std::vector<QPromise<void>>;  // kept until the process ends
            const std::scoped_lock guard(lock);
            aside->push_back(std::move(unfinished));
        }
    };
    quint64 generation_ = 0;
    std::stop_token stop_;
    std::shared_ptr<Done> done_;
};

// One handle per purpose of a view model (loading, audio preview, export,
// status dismissal, ...). Starting a job supersedes the previous one of the
// same purpose: its work is asked to stop and whatever it reports is dropped.
// A user's cancel (requestStop) only asks the work to stop: the job stays
// current and its CancelledError outcome is delivered. The handle lives on the
// main thread; its stop tokens may go anywhere. Destroying it drops its job.
class JobHandle {
public:
    JobHandle() = default;
    JobHandle(const JobHandle&) = delete;
    JobHandle& operator=(const JobHandle&) = delete;
    ~JobHandle() { drop(); }

    // Drops the running job, if any, and makes a new one current.
    JobTicket start() {
        drop();
        source_ = std::stop_source();
        active_ = true;
        JobTicket ticket;
        ticket.generation_ = ++generation_;
        ticket.stop_ = source_.get_token();
        ticket.done_ = std::make_shared<JobTicket::Done>();
        lastRun_ = ticket.done_;
        return ticket;
    }
    // Asks the running job to stop; it stays current and reports its end.
    void requestStop() {
        if (active_) source_.request_stop();
    }
    // Asks the running job to stop and drops whatever it still reports.
    void drop() {
        if (active_) source_.request_stop();
        active_ = false;
    }
    // Ends the job of this ticket, when it still is current.
    void finish(const JobTicket& ticket) { finish(ticket.generation()); }
    void finish(quint64 generation) {
        if (isCurrent(generation)) active_ = false;
    }

    bool isActive() const { return active_; }
    // The future of the latest run: it ends once that run is over (also when
    // it was dropped), and is ready when nothing ever ran.
    QFuture<void> lastRun() const {
        const auto done = lastRun_.lock();
        return done ? done->promise.future() : QtFuture::makeReadyFuture();
    }
    // The number of the latest run; each start draws a higher one.
    quint64 generation() const { return generation_; }
    bool isCurrent(const JobTicket& ticket) const { return isCurrent(ticket.generation()); }
    bool isCurrent(quint64 generation) const { return active_ && generation == generation_; }

private:
    std::stop_source source_{std::nostopstate};
    std::weak_ptr<JobTicket::Done> lastRun_;
    quint64 generation_ = 0;
    bool active_ = false;
};

// What a job's work sees: its stop token and a way to post progress.
class JobControl {
public:
    JobControl(const JobHandle* handle, JobTicket ticket, QPointer<QObject> context)
        : handle_(handle), ticket_(std::move(ticket)), context_(std::move(context)) {}

    const std::stop_token& stop() const { return ticket_.stop(); }

    // Runs `fn()` on the main thread while the job is current and its
    // context exists. Posts keep their order and come before the outcome.
    template <class Fn>
    void post(Fn fn) const {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [handle = handle_, ticket = ticket_, guard = context_, fn = std::move(fn)]() mutable {
                if (guard && handle->isCurrent(ticket)) fn();
            },
            Qt::QueuedConnection);
    }

private:
    const JobHandle* handle_;
    JobTicket ticket_;
    QPointer<QObject> context_;
};

// How a job ended: its value, or a failure (a cancellation or an error with
// its user-facing text). Work without a result gives std::monostate.
template <class T>
class JobOutcome {
public:
    explicit JobOutcome(T value) : state_(std::move(value)) {}
    explicit JobOutcome(const std::exception_ptr& error) : state_(describeError(error)) {}

    bool succeeded() const { return state_.index() == 0; }
    bool cancelled() const { return !succeeded() && std::get<1>(state_).cancelled; }
    // The error's text; empty on success and on cancellation.
    QString message() const { return succeeded() ? QString() : std::get<1>(state_).message; }
    T& value() { return std::get<0>(state_); }
    const T& value() const { return std::get<0>(state_); }

private:
    std::variant<T, ErrorReport> state_;
};

template <class Work>
using JobResult = std::invoke_result_t<Work&, const JobControl&>;
template <class Work>
using JobValue = std::conditional_t<std::is_void_v<JobResult<Work>>, std::monostate, JobResult<Work>>;

// Runs `work(control)` on the thread pool as a step of the ticket's job. Back
// on the main thread, only while `context` exists and the ticket is still the
// handle's current one, `onDone(JobOutcome<value>)` is called; a superseded
// job reports nothing. The step does not end the job: a job of several steps
// calls handle.finish(ticket) after its last one (startJob does it for a job
// of one step). `context` lives on the main thread and owns the handle.
// Long work names longJobPool() as its pool. Returns the ticket's future.
template <class Work, class OnDone>
QFuture<void> runJob(JobHandle& handle, const JobTicket& ticket, QObject* context, Work work, OnDone onDone,
                     QThreadPool& pool = *QThreadPool::globalInstance()) {
    using Value = JobValue<Work>;
    JobControl control(&handle, ticket, QPointer<QObject>(context));
    (void)QtConcurrent::run(&pool, [control, work = std::optional<Work>(std::move(work)),
                                    onDone = std::move(onDone)]() mutable {
        std::optional<JobOutcome<Value>> outcome;
        try {
            if constexpr (std::is_void_v<JobResult<Work>>) {
                (*work)(control);
                outcome.emplace(std::monostate{});
            } else {
                outcome.emplace((*work)(control));
            }
        } catch (...) {
            outcome.emplace(std::current_exception());
        }
        // What the work holds goes before its end is reported: once a
        // caller has heard of it, the program may end at once (an encoder
        // the work kept would then never be freed).
        work.reset();
        // Posted behind every progress report of this job, so it lands last.
        control.post([onDone = std::move(onDone), outcome = std::move(*outcome)]() mutable {
            onDone(std::move(outcome));
        });
    });
    return ticket.future();
}

// Runs `fn()` on `pool` for work that belongs to no handle (a blocking call
// wrapped for callers that want a future) and returns its future. What `fn`
// throws comes out of the future as thrown, where QtConcurrent::run alone
// would wrap it in QUnhandledException.
template <class Fn>
auto runOnPool(QThreadPool& pool, Fn fn) -> QFuture<std::invoke_result_t<Fn&>> {
    using Result = std::invoke_result_t<Fn&>;
    return QtConcurrent::run(&pool, [fn = std::move(fn)](QPromise<Result>& promise) mutable {
        try {
            if constexpr (std::is_void_v<Result>)
                fn();
            else
                promise.addResult(fn());
        } catch (...) {
            promise.setException(std::current_exception());
        }
    });
}

// Starts a job of one step on the handle (superseding the previous one) and
// ends it before `onDone(ticket, outcome)` is called.
template <class Work, class OnDone>
QFuture<void> startJobWithTicket(JobHandle& handle, QObject* context, Work work, OnDone onDone, QThreadPool& pool) {
    const JobTicket ticket = handle.start();
    return runJob(
        handle, ticket, context, std::move(work),
        [&handle, ticket, onDone = std::move(onDone)](auto outcome) mutable {
            handle.finish(ticket);
            onDone(ticket, std::move(outcome));
        },
        pool);
}

// Starts a job of one step on the handle (superseding the previous one) and
// ends it before `onDone` is called.
template <class Work, class OnDone>
QFuture<void> startJob(JobHandle& handle, QObject* context, Work work, OnDone onDone,
                       QThreadPool& pool = *QThreadPool::globalInstance()) {
    return startJobWithTicket(
        handle, context, std::move(work),
        [onDone = std::move(onDone)](const JobTicket&, auto outcome) mutable { onDone(std::move(outcome)); }, pool);
}

// A future that ends on the main thread once every one of `futures` has
// ended. It sets no continuation on them: Qt 6.4 keeps one continuation per
// future, and setting another runs the one before at once, so two callers of
// QtFuture::whenAll or then() on the same run would see it end early. Call it
// on the main thread; the event loop delivers the end.
inline QFuture<void> whenAllFinished(const QList<QFuture<void>>& futures) {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> all = promise->future();
    auto remaining = std::make_shared<qsizetype>(futures.size());
    if (futures.isEmpty()) promise->finish();
    for (const QFuture<void>& future : futures) {
        auto* watcher = new QFutureWatcher<void>;
        QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, promise, remaining] {
            watcher->deleteLater();
            if (--*remaining == 0) promise->finish();
        });
        watcher->setFuture(future);
    }
    return all;
}

// Keeps the ticket's run open until `future` has ended, so that a command
// whose last step hands on to other work (a scan it started) ends with it.
// Call it on the main thread.
inline void holdRunUntilFinished(const JobTicket& ticket, const QFuture<void>& future) {
    if (future.isFinished()) return;
    auto* watcher = new QFutureWatcher<void>;
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, ticket] { watcher->deleteLater(); });
    watcher->setFuture(future);
}

// startJob for a command whose `onDone` returns the future of the work it
// hands on to (a ready future for none); the command's future ends with it.
template <class Work, class OnDone>
QFuture<void> startCommandJob(JobHandle& handle, QObject* context, Work work, OnDone onDone,
                              QThreadPool& pool = *QThreadPool::globalInstance()) {
    return startJobWithTicket(
        handle, context, std::move(work),
        [onDone = std::move(onDone)](const JobTicket& ticket, auto outcome) mutable {
            holdRunUntilFinished(ticket, onDone(std::move(outcome)));
        },
        pool);
}

// Calls `step()` on the main thread after `ms` milliseconds, while `context`
// exists and the ticket's job is still current: a timed step of a main-thread
// job (status dismissal, a flash that fades). The caller finishes the handle
// after its last step.
template <class Step>
void afterDelay(JobHandle& handle, const JobTicket& ticket, QObject* context, int ms, Step step) {
    QTimer::singleShot(ms, context, [owner = &handle, generation = ticket.generation(), step = std::move(step)]() mutable {
        if (owner->isCurrent(generation)) step();
    });
}

}  // namespace tessaly
