#include "platform/media/ImageReading.h"
#include "platform/media/MediaAsset.h"
#include "platform/media/SyncSampleIndex.h"
#include "platform/system/RegularFile.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaly {
namespace {

using namespace std::chrono_literals;

// Every reader of a user's file answers at once for a pipe, which no one
// writes to: opening or reading it would wait for ever.
TEST(RegularFile, ReadersOfAUsersFileRefuseAPipeAtOnce) {
    QTemporaryDir dir;
    const QString pipe = dir.filePath("clip.mp4");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const std::pair<const char*, std::function<bool()>> readers[] = {
        {"openRegularFile", [&] { return openRegularFile(pipe) < 0; }},
        {"keyframes", [&] { return SyncSampleIndex::load(pipe).empty(); }},
        {"MP4 sample tables", [&] { return !SyncSampleIndex::fromSampleTables(pipe); }},
        {"Matroska blocks", [&] { return !SyncSampleIndex::fromMatroskaBlocks(pipe); }},
        {"probe", [&] { return !MediaAsset::probe(pipe).isReadable(); }},
        {"image", [&] { return readImageFile(pipe).isNull(); }},
    };
    for (const auto& [name, read] : readers) {
        SCOPED_TRACE(name);
        auto answer = std::async(std::launch::async, read);
        const bool answered = answer.wait_for(10s) == std::future_status::ready;
        if (!answered) {
            // Free the blocked reader: a writer opens the pipe and leaves.
            ::close(::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK));
        }
        EXPECT_TRUE(answered);
        EXPECT_TRUE(answer.get());
    }
}

}  // namespace
}  // namespace tessaly
