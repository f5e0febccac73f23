#pragma once

// Plumbing shared by the view model's export and screenshot commands: blocking
// work on the thread pool with its outcome handed back to the main thread,
// and the future a command returns.

#include "platform/system/Tasks.h"

#include <QFileInfo>
#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QString>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace tessaly::ExportCommandSupport {

// The future of one command; it finishes when finish() is called or, should
// the command be dropped (its window went away), when the last copy goes.
class CommandRun {
public:
    CommandRun() : promise_(std::make_shared<QPromise<void>>()) { promise_->start(); }
    QFuture<void> future() const { return promise_->future(); }
    void finish() const { promise_->finish(); }

private:
    std::shared_ptr<QPromise<void>> promise_;
};

// Runs `work()` on the thread pool. Back on the main thread, and only while
// `context` exists, calls `next(error, result)` (or `next(error)` for void
// work); `error` is empty on success.
template <class Work, class Next>
void runThen(QObject* context, Work work, Next next) {
    using Result = std::invoke_result_t<Work&>;
    QPointer<QObject> guard(context);
    auto deliver = [guard](auto report) { deliverToMainThread(guard, std::move(report)); };
    (void)QtConcurrent::run([work = std::move(work), next = std::move(next), deliver]() mutable {
        std::exception_ptr error;
        if constexpr (std::is_void_v<Result>) {
            try {
                work();
            } catch (...) {
                error = std::current_exception();
            }
            deliver([next = std::move(next), error]() mutable { next(error); });
        } else {
            std::optional<Result> result;
            try {
                result = work();
            } catch (...) {
                error = std::current_exception();
            }
            deliver([next = std::move(next), error, result = std::move(result)]() mutable {
                next(error, std::move(result));
            });
        }
    });
}

// The user-facing text of a caught error.
inline QString errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("An unknown error occurred.");
    }
}

// The last path component of a document without its extension.
inline QString baseName(const QUrl& document) { return QFileInfo(document.toLocalFile()).completeBaseName(); }

}  // namespace tessaly::ExportCommandSupport
