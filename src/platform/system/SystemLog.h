#pragma once

#include <QString>
#include <functional>

// The system log: Qt logging categories named "<subsystem>.<Category>"
// ("tessaly.ShotDetection", "tessaly.VideoInfo"). The updater logs under the
// subsystem "com.tessaly".
namespace tessaly::SystemLog {

enum class Level { Debug, Info, Error };

inline constexpr const char* kSubsystem = "tessaly";

void log(Level level, const QString& category, const QString& message, const char* subsystem = kSubsystem);
inline void info(const QString& category, const QString& message) { log(Level::Info, category, message); }
inline void error(const QString& category, const QString& message) { log(Level::Error, category, message); }
inline void debug(const QString& category, const QString& message) { log(Level::Debug, category, message); }

// Tests observe what reaches the log. Pass an empty function to stop.
using Observer = std::function<void(Level, const QString& fullCategory, const QString& message)>;
void setObserver(Observer observer);

}  // namespace tessaly::SystemLog
