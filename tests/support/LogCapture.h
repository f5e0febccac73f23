#pragma once

#include "platform/system/SystemLog.h"

#include <QRegularExpression>
#include <QStringList>
#include <mutex>

namespace tessaly::testing {

// Collects the system-log messages written while it is alive, from any thread.
struct LogCapture {
    std::mutex lock;
    QStringList lines;

    LogCapture() {
        SystemLog::setObserver([this](SystemLog::Level, const QString&, const QString& message) {
            std::scoped_lock hold(lock);
            lines << message;
        });
    }
    ~LogCapture() { SystemLog::setObserver({}); }

    // Messages matching a regular expression.
    int count(const QString& pattern) {
        std::scoped_lock hold(lock);
        return int(lines.filter(QRegularExpression(pattern)).size());
    }
    bool contains(const QString& message) {
        std::scoped_lock hold(lock);
        return lines.contains(message);
    }
    QStringList starting(const QString& prefix) {
        std::scoped_lock hold(lock);
        return lines.filter(QRegularExpression("^" + QRegularExpression::escape(prefix)));
    }
};

}  // namespace tessaly::testing
