#include "platform/media/FileLoad.h"

#include "fixtures/PassthroughFixtures.h"
#include "platform/media/Composition.h"
#include "platform/media/CutOffRecording.h"
#include "platform/media/FFmpeg.h"
#include "platform/media/PassthroughWriter.h"
#include "platform/media/SyncSampleIndex.h"
#include "support/Paths.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// Every opening and read of a file in this program, by whatever library,
// goes through these: they count the openings of one watched file and the
// bytes read from it, and where in it, can hold the reader of that file at
// a read until the test lets it go, and can fail its reads from some point
// on as a failing disk does.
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
int64_t gFileReadFailAfter = -1;  // bytes; the reads begun after that many fail
std::atomic<int> gFileOpenings{0};
dev_t gWatchedDevice = 0;
ino_t gWatchedInode = 0;

bool isWatchedFile(int fd) {
    if (!gFileReadWatch.load()) return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t length = ::readlink(link, target, sizeof target);
    const std::scoped_lock guard(gFileReadLock);
    return length > 0 && std::string_view(target, size_t(length)) == gFileReadPath;
}

// Counts an opening of the watched file.
void noteOpening(const char* path) {
    struct stat status {};
    if (!gFileReadWatch.load() || !path || ::stat(path, &status) != 0) return;
    if (status.st_dev == gWatchedDevice && status.st_ino == gWatchedInode) ++gFileOpenings;
}

// Whether a read of the watched file fails now.
bool failsNow() {
    const std::scoped_lock guard(gFileReadLock);
    if (gFileReadFailAfter < 0) return false;
    int64_t total = 0;
    for (const FileRead& r : gFileReads) total += r.bytes;
    return total >= gFileReadFailAfter;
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

namespace {

// The kernel's open, after noting an opening of the watched file; the mode
// comes after the flags only where they create a file.
int openNoted(int dir, const char* path, int flags, va_list args) {
    const mode_t mode = flags & (O_CREAT | O_TMPFILE) ? va_arg(args, mode_t) : 0;
    if (dir == AT_FDCWD || (path && path[0] == '/')) noteOpening(path);
    return int(syscall(SYS_openat, dir, path, flags, mode));
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = openNoted(AT_FDCWD, path, flags, args);
    va_end(args);
    return fd;
}

extern "C" int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = openNoted(AT_FDCWD, path, flags, args);
    va_end(args);
    return fd;
}

extern "C" int openat(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = openNoted(dir, path, flags, args);
    va_end(args);
    return fd;
}

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
    if (!isWatchedFile(fd)) return syscall(SYS_read, fd, buffer, count);
    if (failsNow()) {
        errno = EIO;
        return -1;
    }
    const int epoch = beginWatchedRead();
    const int64_t at = ::lseek(fd, 0, SEEK_CUR);
    const ssize_t got = syscall(SYS_read, fd, buffer, count);
    endWatchedRead(at, got, epoch);
    return got;
}

extern "C" ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
    if (!isWatchedFile(fd)) return syscall(SYS_pread64, fd, buffer, count, offset);
    if (failsNow()) {
        errno = EIO;
        return -1;
    }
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
        struct stat status {};
        ::stat(gFileReadPath.c_str(), &status);
        gWatchedDevice = status.st_dev;
        gWatchedInode = status.st_ino;
        gFileOpenings = 0;
        gFileReadFailAfter = -1;
        gFileReadWatch = true;
    }
    ~FileReadWatch() {
        gFileReadWatch = false;
        release();
        const std::scoped_lock guard(gFileReadLock);
        gFileReadFailAfter = -1;
    }
    int openings() const { return gFileOpenings.load(); }
    // Every read begun once `bytes` have been read fails, as on a failing disk.
    void failAfter(int64_t bytes) {
        const std::scoped_lock guard(gFileReadLock);
        gFileReadFailAfter = bytes;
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

// Keeps a load's blocks few while it lives: the test files, small as they
// are, outgrow what a load keeps, as the files people open do.
class FewKeptBlocks {
public:
    FewKeptBlocks() { FileLoad::setKeptBlocksForTests(4); }
    ~FewKeptBlocks() { FileLoad::setKeptBlocksForTests(256); }
};

// The bytes of the 64 KiB blocks of an MP4 file that hold a top-level box
// header: FFmpeg reads the header of every fragment as it opens a
// fragmented file, and reads them again among the media data (its
// first frames, its last seconds).
int64_t mp4HeaderBlockBytes(const std::filesystem::path& file) {
    QFile in(q(file));
    if (!in.open(QIODevice::ReadOnly) || in.peek(8).mid(4, 4) != "ftyp") return 0;
    std::set<int64_t> blocks;
    for (int64_t at = 0; at + 8 <= in.size();) {
        in.seek(at);
        const QByteArray header = in.read(8);
        const int64_t length = qFromBigEndian<quint32>(header.constData());
        if (length < 8) break;
        blocks.insert(at / (64 << 10));
        at += length;
    }
    return int64_t(blocks.size()) * (64 << 10);
}

// A load opens its file once and reads it once, whatever its size and
// whether it states its length: the probe, the player's layout (start,
// turn, seek lead, last frames, a cut-off recording's end) and the cut-off
// check come from one opening of the file, whose passes over the file's
// last packets share one read, and the keyframe readers run through the
// same opening. A Matroska file read whole by then (one without cues is
// read to its end to find it) has its keyframes from that reading;
// elsewhere the keyframe index reads the file on its own, once. The
// cut-off check reads a few bytes of the file's start and its top-level
// boxes or elements on its own.
TEST(FileLoad, ReadsAFileOnceForItsDescription) {
    struct Case {
        const char* name;
        std::filesystem::path file;
        bool indexReadsAlone;
        bool cutOff;
        // Samples lost inside its last fragment: the player reads its sound
        // through an opening of its own.
        bool soundApart = false;
    };
    const FewKeptBlocks few;
    for (const Case& c : {Case{"matroska", fx::exportClip(fx::ExportClip::mkvH264Aac), false, false},
                          Case{"matroska written to a pipe", fx::exportClip(fx::ExportClip::mkvPiped), false, false},
                          Case{"mp4 with an edit list", fx::exportClip(fx::ExportClip::editListStart), true, false},
                          Case{"fragmented mp4", fx::uncutSource(fx::ExportClip::mp4FragmentsCut), true, false},
                          Case{"mpeg-ts", fx::exportClip(fx::ExportClip::mpegTs), true, false},
                          Case{"cut-off matroska", fx::exportClip(fx::ExportClip::mkvCutOff), false, true},
                          Case{"cut-off matroska longer than the probe reads",
                               fx::exportClip(fx::ExportClip::mkvGapCutOff), false, true},
                          Case{"killed matroska", fx::exportClip(fx::ExportClip::mkvKilled), false, true},
                          Case{"cut-off fragmented mp4", fx::exportClip(fx::ExportClip::mp4FragmentsCut), true, true, true},
                          Case{"fragmented mp4 cut 60 % in", fx::exportClip(fx::ExportClip::mp4LongFragmentsCut), true,
                               true, true},
                          Case{"fragmented mp4 cut in its sound",
                               fx::exportClip(fx::ExportClip::mp4FragmentsCutApart), true, true, true}}) {
        SCOPED_TRACE(c.name);
        const QString path = q(c.file);
        const int64_t index = bytesReading(c.file, [&] { SyncSampleIndex::load(path); });
        const int64_t cutOffCheck = bytesReading(c.file, [&] { isCutOffRecording(path); });
        const int64_t headers = mp4HeaderBlockBytes(c.file);
        FileReadWatch watch(c.file);
        const auto load = loadWhole(c.file);
        ASSERT_TRUE(load->description());
        const int64_t total = watch.bytes(), distinct = watch.distinctBytes();
        EXPECT_LE(total, distinct + (c.indexReadsAlone ? index : 0) + cutOffCheck + headers)
            << distinct << " distinct, " << index << " for the index, " << cutOffCheck << " for the cut-off check, "
            << headers << " for the header blocks";
        EXPECT_EQ(watch.openings(), 1);

        const FileDescription& d = *load->description();
        EXPECT_TRUE(d.asset.isReadable());
        const std::vector<double> expected = SyncSampleIndex::load(path);
        ASSERT_EQ(load->keyframes()->size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR((*load->keyframes())[i], expected[i], 1e-9) << i;
        EXPECT_FALSE(d.layout.lastFrames.empty());
        EXPECT_EQ(d.layout.playableEnd.isNumeric(), c.cutOff);
        EXPECT_EQ(d.layout.soundApart, c.soundApart);
    }
}

namespace {

// Every track of the file, from `from` to `to` seconds.
Composition fileLoadComposition(const std::filesystem::path& file, double from, double to) {
    Composition c;
    const ff::InputPtr in = ff::openInput(file.string());
    for (unsigned i = 0; in && i < in->nb_streams; ++i) {
        const AVMediaType type = in->streams[i]->codecpar->codec_type;
        if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) continue;
        const int t = c.addTrack(type == AVMEDIA_TYPE_VIDEO ? CompositionTrack::Kind::video : CompositionTrack::Kind::audio);
        c.insert(t, q(file), ff::trackID(in.get(), int(i)),
                 TimeRange::fromStartEnd(MediaTime::fromSeconds(from, 600), MediaTime::fromSeconds(to, 600)),
                 MediaTime::zero());
    }
    return c;
}

}  // namespace

// A file whose reads fail part way (a failing disk, a network share gone)
// is not a shorter file: its description, a probe and an export each fail
// with the system's message.
TEST(FileLoad, AReadErrorIsNoShorterFile) {
    for (const auto clip : {fx::ExportClip::mkvH264Aac, fx::ExportClip::h264Bf3, fx::ExportClip::mkvPiped}) {
        const auto file = fx::exportClip(clip);
        SCOPED_TRACE(file.filename().string());
        const Composition whole = fileLoadComposition(file, 0, 3.5);
        QTemporaryDir dir;
        const QString out = dir.path() + "/out.mp4";
        // Each read fails half way through what it reads of the file.
        const auto failingHalfWay = [&](auto read) {
            const int64_t bytes = bytesReading(file, read);
            FileReadWatch watch(file);
            watch.failAfter(bytes / 2);
            return read();
        };
        const FileDescription d = failingHalfWay([&] { return describeFile(q(file)); });
        EXPECT_FALSE(d.asset.isReadable());
        EXPECT_EQ(d.asset.errorText(), "Input/output error");
        const MediaAsset asset = failingHalfWay([&] { return MediaAsset::probe(q(file)); });
        EXPECT_FALSE(asset.isReadable());
        EXPECT_EQ(asset.errorText(), "Input/output error");
        std::string failed;
        failingHalfWay([&] {
            try {
                PassthroughWriter::write(whole, out, OutputContainer::mpeg4);
            } catch (const PassthroughWriter::Failure& e) {
                failed = e.what();
            }
        });
        EXPECT_NE(failed.find("Input/output error"), std::string::npos) << failed;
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
