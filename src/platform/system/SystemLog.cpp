/*
 * Sends each log line to Qt's logging and then to the installed hooks. log builds the full
 * category name, writes the line under the mutex, copies the hook list and calls the hooks after
 * the mutex is released. The same mutex guards the category map and the hook list, so categoryFor
 * and hooks must be called with it held.
 */
#include "platform/system/SystemLog.h"

#include <QLoggingCategory>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tessaly::SystemLog {

namespace {

std::mutex& mutex() {
    static std::mutex m;
    return m;
}

struct Hooks {
    int lastKey = 0;
    std::vector<std::pair<int, Hook>> installed;
};

Hooks& hooks() {
    static Hooks h;
    return h;
}

// QLoggingCategory keeps a pointer to its name, so each category is made
// from its own map key, which stays in place as long as the entry; the map
// owns both until the program ends.
const QLoggingCategory& categoryFor(const std::string& name) {
    static std::map<std::string, std::unique_ptr<QLoggingCategory>> categories;
    auto [it, added] = categories.try_emplace(name);
    if (added) it->second = std::make_unique<QLoggingCategory>(it->first.c_str());
    return *it->second;
}

}  // namespace

void log(Level level, const QString& category, const QString& message, const char* subsystem, Audience audience) {
    std::string name = std::string(subsystem) + "." + category.toStdString();
    std::vector<std::pair<int, Hook>> called;
    {
        std::lock_guard lock(mutex());
        const QLoggingCategory& cat = categoryFor(name);
        switch (level) {
        case Level::Debug: qCDebug(cat).noquote() << message; break;
        case Level::Info: qCInfo(cat).noquote() << message; break;
        case Level::Error: qCWarning(cat).noquote() << message; break;
        }
        // The copy lets a hook log, add or remove hooks without a deadlock on this non-recursive
        // mutex. A hook removed meanwhile may still get this line.
        called = hooks().installed;
    }
    if (called.empty()) return;
    const Line line{level, category, QString::fromStdString(name), message, audience};
    for (const auto& [key, hook] : called) hook(line);
}

int addHook(Hook hook) {
    std::lock_guard lock(mutex());
    Hooks& all = hooks();
    // Keys count up from 1 and are not reused, so an old key cannot remove a newer hook.
    all.installed.emplace_back(++all.lastKey, std::move(hook));
    return all.lastKey;
}

void removeHook(int key) {
    std::lock_guard lock(mutex());
    auto& installed = hooks().installed;
    std::erase_if(installed, [key](const auto& entry) { return entry.first == key; });
}

}  // namespace tessaly::SystemLog
