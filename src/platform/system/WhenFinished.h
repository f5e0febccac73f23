#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <utility>

namespace tessaly {

// Calls `done(future)` on `context`'s thread once the future has finished
// (with a result, an exception or a cancellation: read it with result() in a
// try block). Nothing is called when `context` is destroyed first.
template <class T, class Done>
void whenFinished(const QFuture<T>& future, QObject* context, Done done) {
    auto* watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context,
                     [watcher, done = std::move(done)]() mutable {
                         watcher->deleteLater();
                         done(watcher->future());
                     });
    watcher->setFuture(future);
}

}  // namespace tessaly
