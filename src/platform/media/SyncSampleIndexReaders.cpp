/*
 * Asks three readers in turn for a file's keyframe times and returns the first answer, with a
 * cancellation check between them; nullopt when none answers.
 */
#include "platform/media/SyncSampleIndex.h"

#include "platform/system/Cancellation.h"

namespace tessaly::SyncSampleIndex {

std::optional<std::vector<double>> fromOwnReaders(const QString& path, std::stop_token stop) {
    if (auto fast = fromSampleTables(path)) return fast;
    throwIfCancelled(stop);
    if (auto fast = fromMatroskaBlocks(path, stop)) return fast;
    throwIfCancelled(stop);
    return fromTransportStream(path, stop);
}

}  // namespace tessaly::SyncSampleIndex
