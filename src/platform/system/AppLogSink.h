#pragma once

#include "platform/system/SystemLog.h"

#include <QString>
#include <functional>

// Lines the user sees in the application's Logs window as well as in the
// system log. Code below the application log (the scan engines) writes
// through here; the application log installs the sink that takes the lines
// to the main thread, so the engines never depend on it.
namespace tessaly::AppLogSink {

// Receives each line on the thread that logged it.
using Sink = std::function<void(SystemLog::Level, const QString& category, const QString& message)>;

// Replaces the sink and returns the previous one; an empty sink drops the
// lines (they still reach the system log).
Sink install(Sink sink);

// Writes the line to the system log at once, then hands it to the sink.
// Any thread.
void log(SystemLog::Level level, const QString& category, const QString& message);

}  // namespace tessaly::AppLogSink
