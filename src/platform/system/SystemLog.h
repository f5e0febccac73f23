#pragma once

#include <QString>
#include <functional>

// The system log: Qt logging categories named "<subsystem>.<Category>"
// ("tessaly.ShotDetection", "tessaly.VideoInfo"). The updater logs under the
// subsystem "com.tessaly".
namespace tessaly::SystemLog {

enum class Level { Debug, Info, Error };
// Who reads a line: the system log only, or the program's Logs window too.
enum class Audience { system, logsWindow };

inline constexpr const char* kSubsystem = "tessaly";

// One logged line as the hooks see it.
struct Line {
    Level level = Level::Info;
    QString category;      // as logged: "ShotDetection"
    QString fullCategory;  // with the subsystem: "tessaly.ShotDetection"
    QString message;
    Audience audience = Audience::system;
};

void log(Level level, const QString& category, const QString& message, const char* subsystem = kSubsystem,
         Audience audience = Audience::system);
inline void info(const QString& category, const QString& message) { log(Level::Info, category, message); }
inline void error(const QString& category, const QString& message) { log(Level::Error, category, message); }
inline void debug(const QString& category, const QString& message) { log(Level::Debug, category, message); }
// A line the user also sees in the Logs window. Code below the application
// log (the scan engines) logs so; the application log's hook takes these
// lines to the main thread, so the engines never depend on it.
inline void logForLogsWindow(Level level, const QString& category, const QString& message) {
    log(level, category, message, kSubsystem, Audience::logsWindow);
}

// The one hook on the log: each hook sees every line once the system log has
// it, on the thread that logged it. The application log adds one for the
// Logs window; tests add their own. addHook returns the key that removeHook
// takes. Any thread.
using Hook = std::function<void(const Line&)>;
int addHook(Hook hook);
void removeHook(int key);

}  // namespace tessaly::SystemLog
