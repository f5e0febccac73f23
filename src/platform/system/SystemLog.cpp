#include "platform/system/SystemLog.h"

#include <QLoggingCategory>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace tessaly::SystemLog {

namespace {

std::mutex& mutex() {
    static std::mutex m;
    return m;
}

Observer& observer() {
    static Observer o;
    return o;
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

void log(Level level, const QString& category, const QString& message, const char* subsystem) {
    std::string name = std::string(subsystem) + "." + category.toStdString();
    Observer copy;
    {
        std::lock_guard lock(mutex());
        const QLoggingCategory& cat = categoryFor(name);
        switch (level) {
        case Level::Debug: qCDebug(cat).noquote() << message; break;
        case Level::Info: qCInfo(cat).noquote() << message; break;
        case Level::Error: qCWarning(cat).noquote() << message; break;
        }
        copy = observer();
    }
    if (copy) copy(level, QString::fromStdString(name), message);
}

void setObserver(Observer o) {
    std::lock_guard lock(mutex());
    observer() = std::move(o);
}

}  // namespace tessaly::SystemLog
