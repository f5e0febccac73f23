#pragma once

#include "platform/system/AppLogSink.h"

#include <QStringList>
#include <mutex>

namespace tessaly {

// Collects the application-log lines written while it lives.
class LogCapture {
public:
    LogCapture() {
        previous_ = AppLogSink::install([this](SystemLog::Level, const QString&, const QString& message) {
            std::lock_guard lock(mutex_);
            lines_ << message;
        });
    }
    ~LogCapture() { AppLogSink::install(previous_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool contains(const QString& line) const { return lines().contains(line); }
    QStringList matching(const QString& prefix) const { return lines().filter(prefix); }

private:
    AppLogSink::Sink previous_;
    mutable std::mutex mutex_;
    QStringList lines_;
};

}  // namespace tessaly
