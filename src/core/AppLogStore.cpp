/*
 * Keeps a bounded list of log lines that belongs to the main thread. The installed hook picks the
 * system log lines meant for the Logs window and gives them to postAppLog, which queues an append
 * on the application's thread. As the list is changed only there, it needs no lock, and its
 * signals are emitted on that thread too.
 */
#include "core/AppLogStore.h"

#include "platform/system/SystemLog.h"

#include <QCoreApplication>
#include <QThread>

namespace tessaly {

namespace {

// Without an application object there is no main thread to compare with, so the check passes.
void assertMainThread() {
    Q_ASSERT(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread());
}

}  // namespace

QString appLogLevelText(AppLogLevel level) {
    return level == AppLogLevel::error ? QStringLiteral("Error") : QStringLiteral("Info");
}

std::optional<AppLogLevel> appLogLevelFromText(const QString& text) {
    if (text == QLatin1String("Info")) return AppLogLevel::info;
    if (text == QLatin1String("Error")) return AppLogLevel::error;
    return std::nullopt;
}

AppLogStore& AppLogStore::shared() {
    static AppLogStore* store = [] {
        auto* s = new AppLogStore;  // lives until the process ends
        // The first call may come from another thread, and a QObject belongs to the thread that
        // creates it.
        if (QCoreApplication* app = QCoreApplication::instance()) s->moveToThread(app->thread());
        return s;
    }();
    return *store;
}

void AppLogStore::setNextID(qint64 id) {
    if (id == m_nextID) return;
    m_nextID = id;
    Q_EMIT nextIDChanged();
}

void AppLogStore::append(const QString& category, AppLogLevel level, const QString& message,
                         const QDateTime& timestamp) {
    assertMainThread();
    // m_nextID is raised first and then used, so it holds the id of the newest entry: 0 before the
    // first append, 1 after it. nextIDChanged is emitted before the entry is in the list.
    setNextID(m_nextID + 1);
    m_entries.push_back(AppLogEntry{m_nextID, timestamp, category, level, message});
    Q_EMIT entriesChanged();
    // When the list is full, listeners are told twice: once with 501 entries and again after the
    // oldest is removed.
    if (m_entries.size() > static_cast<size_t>(maximumEntryCount)) {
        m_entries.erase(m_entries.begin(), m_entries.end() - maximumEntryCount);
        Q_EMIT entriesChanged();
    }
}

void AppLogStore::clear() {
    assertMainThread();
    m_entries.clear();  // keeps the capacity for the next lines
    Q_EMIT entriesChanged();
}

void postAppLog(const QString& category, AppLogLevel level, const QString& message) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(
        app, [category, level, message] { AppLogStore::shared().append(category, level, message); },
        Qt::QueuedConnection);
}

void installAppLogHook() {
    // The initializer of a local static runs once, even if two threads call at the same time, so a
    // line is not posted twice.
    static const bool installed = [] {
        SystemLog::addHook([](const SystemLog::Line& line) {
            if (line.audience != SystemLog::Audience::logsWindow) return;
            postAppLog(line.category, line.level == SystemLog::Level::Error ? AppLogLevel::error : AppLogLevel::info,
                       line.message);
        });
        return true;
    }();
    (void)installed;
}

}  // namespace tessaly
