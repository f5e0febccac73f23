#pragma once

#include <QCoreApplication>
#include <QThread>

namespace tessaly {

inline bool isMainThread() {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Mutators reached from asynchronous work assert that they run on the main
// thread; a call from elsewhere is a programming error.
inline void assertMainThread() {
    Q_ASSERT_X(isMainThread(), "assertMainThread", "called off the main thread");
}

}  // namespace tessaly
