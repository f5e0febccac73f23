#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <optional>
#include <vector>

namespace tessaly {

enum class AppLogLevel { info, error };

// "Info" or "Error": the text the Logs window shows for a level.
QString appLogLevelText(AppLogLevel level);
// Accepts exactly "Info" and "Error" (case-sensitive).
std::optional<AppLogLevel> appLogLevelFromText(const QString& text);

struct AppLogEntry {
    qint64 id = 0;
    QDateTime timestamp;
    QString category;
    AppLogLevel level = AppLogLevel::info;
    QString message;
};

// The in-memory log the Logs window shows: the newest 500 lines, oldest first.
// Ids count from 1 and are never reused, not even after clear(). Main thread
// only; other threads use postAppLog.
class AppLogStore : public QObject {
    Q_OBJECT
public:
    static constexpr int maximumEntryCount = 500;

    static AppLogStore& shared();

    void append(const QString& category, AppLogLevel level, const QString& message,
                const QDateTime& timestamp = QDateTime::currentDateTime());
    void clear();

    const std::vector<AppLogEntry>& entries() const { return m_entries; }
    qint64 nextID() const { return m_nextID; }

Q_SIGNALS:
    void entriesChanged();
    void nextIDChanged();

private:
    AppLogStore() = default;
    void setNextID(qint64 id);

    std::vector<AppLogEntry> m_entries;
    qint64 m_nextID = 0;
};

// Appends to the shared store from any thread: the append is queued to the
// main thread and timestamped when it runs there, so lines keep the order in
// which they were posted. Without an application object the line is dropped.
void postAppLog(const QString& category, AppLogLevel level, const QString& message);

// Makes the lines logged for the Logs window (SystemLog::logForLogsWindow)
// reach the shared store by postAppLog: errors as errors, everything else as
// info. The program and the test runner call it at start; a second call adds
// nothing.
void installAppLogHook();

}  // namespace tessaly
