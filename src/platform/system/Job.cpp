#include "platform/system/Job.h"

#include <QDeadlineTimer>
#include <QThread>
#include <algorithm>

namespace tessaly {

QThreadPool& longJobPool() {
    static QThreadPool* pool = [] {
        auto* created = new QThreadPool;
        created->setObjectName(QStringLiteral("tessaly.longJobs"));
        // Long jobs mostly wait (on the disk, a helper process, or their own
        // worker threads), and a job queued behind another looks hung: give
        // each window's exports and scans a thread of their own.
        created->setMaxThreadCount(std::max(16, QThread::idealThreadCount()));
        // Like Qt's global pool, it is drained when the application ends, so
        // no job runs on into the process's teardown. (The program itself
        // leaves without teardown when its jobs do not end in time; see
        // waitForJobs.)
        qAddPostRoutine([] { longJobPool().waitForDone(); });
        return created;
    }();
    return *pool;
}

bool waitForJobs(int milliseconds) {
    // Not QThreadPool::waitForDone: once the jobs end it also joins every
    // idle thread of the pool, one after the other, with no bound; on a busy
    // machine that took longer than the jobs. The process's end takes the
    // idle threads with it.
    const QDeadlineTimer deadline(std::max(0, milliseconds));
    const auto running = [] {
        return longJobPool().activeThreadCount() + QThreadPool::globalInstance()->activeThreadCount();
    };
    while (running() > 0) {
        if (deadline.hasExpired()) return false;
        QThread::msleep(5);
    }
    return true;
}

}  // namespace tessaly
