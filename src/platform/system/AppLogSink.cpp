/*
 * Keeps one process-wide sink behind a mutex; each line goes to the system log first and then to a
 * copy of that sink.
 */
#include "platform/system/AppLogSink.h"

#include <mutex>

namespace tessaly::AppLogSink {

namespace {

std::mutex& mutex() {
    static std::mutex m;
    return m;
}

Sink& installed() {
    static Sink sink;
    return sink;
}

}  // namespace

Sink install(Sink sink) {
    std::lock_guard lock(mutex());
    std::swap(installed(), sink);
    return sink;
}

void log(SystemLog::Level level, const QString& category, const QString& message) {
    SystemLog::log(level, category, message);
    Sink copy;
    {
        std::lock_guard lock(mutex());
        copy = installed();
    }
    // Called after the lock is released, so a sink that itself calls install() or log() does not
    // deadlock.
    if (copy) copy(level, category, message);
}

}  // namespace tessaly::AppLogSink
