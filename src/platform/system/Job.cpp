#include "platform/system/Job.h"

#include <QDeadlineTimer>
#include <QThread>
#include <algorithm>
#include <mutex>
#include <vector>

namespace tessaly {

namespace {

// The pools of our own, kept until the process ends.
struct OwnPools {
    std::mutex lock;
    std::vector<QThreadPool*> pools;
};

OwnPools& ownPools() {
    static auto* pools = new OwnPools;
    return *pools;
}

// Like Qt's global pool, ours are drained when the application ends, so no
// job runs on into the process's teardown. (The program itself leaves
// without teardown when its jobs do not end in time; see waitForJobs.)
void drainOwnPools() {
    std::vector<QThreadPool*> pools;
    {
        const std::scoped_lock hold(ownPools().lock);
        pools = ownPools().pools;
    }
    for (QThreadPool* pool : pools) pool->waitForDone();
}

}  // namespace

QThreadPool& makeJobPool(const QString& name, int maxThreads) {
    auto* pool = new QThreadPool;
    pool->setObjectName(name);
    pool->setMaxThreadCount(maxThreads);
    const std::scoped_lock hold(ownPools().lock);
    if (ownPools().pools.empty()) qAddPostRoutine(drainOwnPools);
    ownPools().pools.push_back(pool);
    return *pool;
}

QThreadPool& longJobPool() {
    // Long jobs mostly wait (on the disk, a helper process, or their own
    // worker threads), and a job queued behind another looks hung: give
    // each window's exports and scans a thread of their own.
    static QThreadPool& pool =
        makeJobPool(QStringLiteral("tessaly.longJobs"), std::max(16, QThread::idealThreadCount()));
    return pool;
}

bool waitForJobs(int milliseconds) {
    // Not QThreadPool::waitForDone: once the jobs end it also joins every
    // idle thread of the pool, one after the other, with no bound; on a busy
    // machine that took longer than the jobs. The process's end takes the
    // idle threads with it. A thread counts as active until the job it ran
    // has been deleted, with all it held.
    const QDeadlineTimer deadline(std::max(0, milliseconds));
    const auto running = [] {
        int count = QThreadPool::globalInstance()->activeThreadCount();
        const std::scoped_lock hold(ownPools().lock);
        for (QThreadPool* pool : ownPools().pools) count += pool->activeThreadCount();
        return count;
    };
    while (running() > 0) {
        if (deadline.hasExpired()) return false;
        QThread::msleep(5);
    }
    return true;
}

}  // namespace tessaly
