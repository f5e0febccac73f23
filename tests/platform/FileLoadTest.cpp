#include "platform/media/FileLoad.h"

#include "fixtures/PassthroughFixtures.h"
#include "platform/media/CutOffRecording.h"
#include "platform/media/SyncSampleIndex.h"
#include "support/Paths.h"

#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

// Every read of a file in this program, by whatever library, goes through
// these: they count the bytes read from one watched file, and where in it,
// and can hold the reader of that file at a read until the test lets it go.
// (The program's own definitions take the place of the C library's for every
// caller; the kernel is called directly.)
namespace {

struct FileRead {
    int64_t offset = 0;
    int64_t bytes = 0;
    int epoch = 0;  // of the watch when the read began
};

std::atomic<bool> gFileReadWatch{false};
std::atomic<int> gFileReadEpoch{0};
std::mutex gFileReadLock;
std::condition_variable gFileReadGate;
std::string gFileReadPath;
std::vector<FileRead> gFileReads;
int64_t gFileReadHoldAfter = -1;  // bytes; the read begun after that many waits
bool gFileReadHeld = false;

bool isWatchedFile(int fd) {
    if (!gFileReadWatch.load()) return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t length = ::readlink(link, target, sizeof target);
    const std::scoped_lock guard(gFileReadLock);
    return length > 0 && std::string_view(target, size_t(length)) == gFileReadPath;
}

// Before a read of the watched file: its epoch, once the hold, if any, is over.
int beginWatchedRead() {
    std::unique_lock guard(gFileReadLock);
    int64_t total = 0;
    for (const FileRead& r : gFileReads) total += r.bytes;
    const int epoch = gFileReadEpoch.load();
    if (gFileReadHoldAfter >= 0 && total >= gFileReadHoldAfter) {
        gFileReadHoldAfter = -1;
        gFileReadHeld = true;
        gFileReadGate.notify_all();
        gFileReadGate.wait(guard, [] { return !gFileReadHeld; });
    }
    return epoch;
}

void endWatchedRead(int64_t offset, ssize_t got, int epoch) {
    const std::scoped_lock guard(gFileReadLock);
    if (got > 0) gFileReads.push_back({offset, got, epoch});
}

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
    if (!isWatchedFile(fd)) return syscall(SYS_read, fd, buffer, count);
    const int epoch = beginWatchedRead();
    const int64_t at = ::lseek(fd, 0, SEEK_CUR);
    const ssize_t got = syscall(SYS_read, fd, buffer, count);
    endWatchedRead(at, got, epoch);
    return got;
}

extern "C" ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
    if (!isWatchedFile(fd)) return syscall(SYS_pread64, fd, buffer, count, offset);
    const int epoch = beginWatchedRead();
    const ssize_t got = syscall(SYS_pread64, fd, buffer, count, offset);
    endWatchedRead(offset, got, epoch);
    return got;
}

extern "C" ssize_t pread(int fd, void* buffer, size_t count, off_t offset) { return pread64(fd, buffer, count, offset); }

using namespace tessaly;
namespace fx = tessaly::fixtures;

namespace {

using tessaly::testing::q;

constexpr int kLoadWaitMs = 60000;

// Watches one file's reads while it lives.
class FileReadWatch {
public:
    explicit FileReadWatch(const std::filesystem::path& file) {
        const std::scoped_lock guard(gFileReadLock);
        gFileReadPath = std::filesystem::canonical(file).string();
        gFileReads.clear();
        gFileReadWatch = true;
    }
    ~FileReadWatch() {
        gFileReadWatch = false;
        release();
    }
    // Reads begun from now on count as later ones.
    void markLater() { ++gFileReadEpoch; }
    // The read begun once `bytes` have been read waits until released.
    void holdAfter(int64_t bytes) {
        const std::scoped_lock guard(gFileReadLock);
        gFileReadHoldAfter = bytes;
    }
    bool holding() const {
        const std::scoped_lock guard(gFileReadLock);
        return gFileReadHeld;
    }
    void release() {
        const std::scoped_lock guard(gFileReadLock);
        gFileReadHoldAfter = -1;
        gFileReadHeld = false;
        gFileReadGate.notify_all();
    }

    int64_t bytes(bool laterOnly = false) const {
        const std::scoped_lock guard(gFileReadLock);
        int64_t total = 0;
        for (const FileRead& r : gFileReads)
            if (!laterOnly || r.epoch == gFileReadEpoch.load()) total += r.bytes;
        return total;
    }
    // How many bytes of the file were read at all, however often.
    int64_t distinctBytes() const {
        const std::scoped_lock guard(gFileReadLock);
        std::map<int64_t, int64_t> ranges;  // start -> end
        for (const FileRead& r : gFileReads) {
            int64_t& end = ranges[r.offset];
            end = std::max(end, r.offset + r.bytes);
        }
        int64_t total = 0, reached = 0;
        for (const auto& [start, end] : ranges) {
            const int64_t from = std::max(start, reached);
            if (end > from) total += end - from;
            reached = std::max(reached, end);
        }
        return total;
    }
};

// Starts a load and waits until its keyframes, the last thing it reads, are read.
std::shared_ptr<FileLoad> loadWhole(const std::filesystem::path& file) {
    auto load = FileLoad::start(q(file));
    bool read = false;
    load->whenKeyframesRead(load.get(), [&](auto) { read = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return read; }, kLoadWaitMs)) << file;
    return load;
}

}  // namespace

// The bytes a reading of the file takes.
template <class Read>
int64_t bytesReading(const std::filesystem::path& file, Read read) {
    FileReadWatch watch(file);
    read();
    return watch.bytes();
}

// A load reads the file for its description once: the probe, the player's
// layout (start, turn, seek lead, last frames, a cut-off recording's end)
// come from one opening of the file, which reads each of its bytes from the
// disk at most once however often the passes over the file's tail go back
// over it. A Matroska file read whole by then (one without cues is read to
// its end to find it) has its keyframes from that reading; elsewhere the
// keyframe index reads the file on its own, once. The cut-off check reads
// the file's start, and a killed recording's elements.
TEST(FileLoad, ReadsAFileOnceForItsDescription) {
    struct Case {
        const char* name;
        fx::ExportClip clip;
        bool indexReadsAlone;
        bool cutOff;
    };
    for (const Case& c : {Case{"matroska", fx::ExportClip::mkvH264Aac, false, false},
                          Case{"mp4 with an edit list", fx::ExportClip::editListStart, true, false},
                          Case{"mpeg-ts", fx::ExportClip::mpegTs, true, false},
                          Case{"cut-off matroska", fx::ExportClip::mkvCutOff, false, true},
                          Case{"cut-off matroska longer than the probe reads", fx::ExportClip::mkvGapCutOff, false, true},
                          Case{"killed matroska", fx::ExportClip::mkvKilled, false, true}}) {
        SCOPED_TRACE(c.name);
        const auto file = fx::exportClip(c.clip);
        const QString path = q(file);
        const int64_t index = bytesReading(file, [&] { SyncSampleIndex::load(path); });
        const int64_t cutOffCheck = bytesReading(file, [&] { isCutOffRecording(path); });
        FileReadWatch watch(file);
        const auto load = loadWhole(file);
        ASSERT_TRUE(load->description());
        const int64_t total = watch.bytes(), distinct = watch.distinctBytes();
        EXPECT_LE(total, distinct + (c.indexReadsAlone ? index : 0) + cutOffCheck)
            << distinct << " distinct, " << index << " for the index, " << cutOffCheck << " for the cut-off check";

        const FileDescription& d = *load->description();
        EXPECT_TRUE(d.asset.isReadable());
        const std::vector<double> expected = SyncSampleIndex::load(path);
        ASSERT_EQ(load->keyframes()->size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR((*load->keyframes())[i], expected[i], 1e-9) << i;
        EXPECT_FALSE(d.layout.lastFrames.empty());
        EXPECT_EQ(d.layout.playableEnd.isNumeric(), c.cutOff);
    }
}

// Dropped while its file is read (the window closed, another file opened),
// a load reads nothing more of it: amid the description of a recording
// killed while it was written (which states no length, so its description
// reads the whole file and then its tail again), and amid the keyframe
// index of a transport stream, which reads the file on its own.
TEST(FileLoad, ADroppedLoadReadsNoMoreOfItsFile) {
    const auto killed = fx::exportClip(fx::ExportClip::mkvKilled);
    const auto stream = fx::exportClip(fx::ExportClip::mpegTs);
    const int64_t describingKilled = bytesReading(killed, [&] { describeFile(q(killed)); });
    const int64_t describingStream = bytesReading(stream, [&] { describeFile(q(stream)); });
    struct Case {
        const char* name;
        std::filesystem::path file;
        int64_t holdAfter;
    };
    for (const Case& c : {Case{"while it is described", killed, describingKilled / 3},
                          Case{"while its keyframes are read", stream, describingStream},
                          Case{"amid the keyframes", stream, describingStream + 64 * 1024}}) {
        SCOPED_TRACE(c.name);
        FileReadWatch watch(c.file);
        watch.holdAfter(c.holdAfter);
        auto load = FileLoad::start(q(c.file));
        ASSERT_TRUE(QTest::qWaitFor([&] { return watch.holding(); }, kLoadWaitMs));
        watch.markLater();
        load->drop();
        watch.release();
        const QFuture<void> reading = load->reading();
        ASSERT_TRUE(QTest::qWaitFor([&] { return reading.isFinished(); }, kLoadWaitMs));
        EXPECT_EQ(watch.bytes(true), 0);
        EXPECT_FALSE(load->keyframes());
    }
}
