#include "platform/system/Job.h"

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
        // no job runs on into the process's teardown.
        qAddPostRoutine([] { longJobPool().waitForDone(); });
        return created;
    }();
    return *pool;
}

}  // namespace tessaly
