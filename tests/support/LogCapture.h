#pragma once

#include "platform/system/SystemLog.h"

#include <QRegularExpression>
#include <QStringList>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace tessaly::testing {

// Calls `observe` with every line logged, from any thread, until it is
// removed or goes.
class LogHook {
public:
    explicit LogHook(std::function<void(const SystemLog::Line&)> observe) : key_(SystemLog::addHook(std::move(observe))) {}
    // The level, the full category ("tessaly.Playlist") and the message.
    explicit LogHook(std::function<void(SystemLog::Level, const QString&, const QString&)> observe)
        : LogHook([observe = std::move(observe)](const SystemLog::Line& line) {
              observe(line.level, line.fullCategory, line.message);
          }) {}
    LogHook(const LogHook&) = delete;
    LogHook& operator=(const LogHook&) = delete;
    ~LogHook() { remove(); }

    void remove() {
        if (key_) SystemLog::removeHook(*std::exchange(key_, std::nullopt));
    }

private:
    std::optional<int> key_;
};

// Collects the system-log messages written while it is alive, from any thread.
struct LogCapture {
    std::mutex lock;
    QStringList lines;
    LogHook hook{[this](const SystemLog::Line& line) {
        std::scoped_lock hold(lock);
        lines << line.message;
    }};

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
