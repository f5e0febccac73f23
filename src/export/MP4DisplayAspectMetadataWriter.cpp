/*
 * Writes a copy of a movie with a new display aspect, leaving the encoded frames alone. Control
 * enters at write, which picks between an ffmpeg stream copy and the box patcher and falls back to
 * the patcher when ffmpeg reports an error. The patcher route builds the new moov in memory first,
 * then streams the rest of the input around it into a temporary file that replaces the output.
 * Low-level helpers throw a private error type, which writePatched turns into a read or write
 * failure depending on the phase it came from.
 */
#include "export/MP4DisplayAspectMetadataWriter.h"

#include "platform/media/Mp4EditLists.h"
#include "platform/system/Cancellation.h"
#include "platform/system/ExternalTool.h"
#include "platform/system/FileReplacement.h"

#include <QFile>
#include <QFileInfo>
#include "platform/system/Job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace tessaly::MP4DisplayAspectMetadataWriter {

namespace {

// Bytes copied between two looks at the stop token.
constexpr std::int64_t kCopyChunk = 64 << 20;

// Must not leave this file: writePatched catches it around both of its phases and rethrows it as a
// WriterError, so a new caller of the helpers below has to do the same.
struct IoError {
    std::string text;
};

std::string errnoText(int error) { return std::system_category().message(error); }

// Sole owner of a descriptor, closing it on every way out, exceptions included. Copying is deleted
// because two owners would close the same number twice. A negative value means the open failed and
// is never closed.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { if (fd_ >= 0) ::close(fd_); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Gives up ownership so that the caller can close the descriptor itself and see the result;
    // the destructor then does nothing.
    int release() { int fd = fd_; fd_ = -1; return fd; }
private:
    int fd_;
};

// Reads exactly out.size() bytes at offset, or fewer only at the end of file.
std::size_t readAt(int fd, std::int64_t offset, std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        // pread takes its own offset and leaves the file position alone, so header reads and
        // copying can share one descriptor in any order.
        ssize_t n = ::pread(fd, out.data() + done, out.size() - done, offset + static_cast<std::int64_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw IoError{errnoText(errno)};
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw IoError{errnoText(errno)};
        // A write may take only part of the data; the rest goes out on the next turn.
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Copies [offset, offset + length) of `in` to the current position of `out`,
// in the kernel where it can (no user-space buffer, reflinks where the file
// system shares extents), else through a small buffer.
void copyRange(int in, std::int64_t offset, std::int64_t length, int out, const std::stop_token& stop) {
    bool kernelCopy = true;
    std::vector<std::uint8_t> buffer;
    while (length > 0) {
        throwIfCancelled(stop);
        const std::int64_t chunk = std::min(length, kCopyChunk);
        std::int64_t copied = 0;
        if (kernelCopy) {
            // The kernel advances this copy rather than the descriptor's position. The output is
            // given no offset, so its own position moves on and successive calls append.
            loff_t from = offset;
            ssize_t n = ::copy_file_range(in, &from, out, nullptr, static_cast<std::size_t>(chunk), 0);
            if (n < 0 && errno == EINTR) continue;
            // These errors say that this pair of files cannot be copied in the kernel, not that
            // the data is bad. Nothing was copied by the failing call, so the buffer takes over at
            // the same offset and serves the rest of this range.
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
                kernelCopy = false;
                continue;
            }
            if (n < 0) throw IoError{errnoText(errno)};
            copied = n;
        } else {
            buffer.resize(1 << 20);
            // Limits a fallback turn to 1 MiB, so the stop token is then looked at more often than
            // once per 64 MiB.
            std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(chunk, std::int64_t(buffer.size())));
            copied = static_cast<std::int64_t>(readAt(in, offset, std::span(buffer.data(), want)));
            writeAll(out, buffer.data(), static_cast<std::size_t>(copied));
        }
        // No progress with bytes still due means the input is shorter than when it was measured;
        // without this the loop would never end.
        if (copied == 0) throw IoError{"The input file ended early."};
        offset += copied;
        length -= copied;
    }
}

// Writes the input with its moov box replaced; the output is replaced as a
// whole, so it never holds a partial file.
void writeSpliced(int in, std::int64_t length, const BoxLocation& moov, const Bytes& patchedMoov, mode_t mode,
                  const QString& output, const std::stop_token& stop) {
    FileReplacement::replace(output, [&](const QString& temporary) {
        // There is no O_CREAT, so the temporary file has to exist already when this callback runs.
        Fd out(::open(QFile::encodeName(temporary).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC));
        if (out.get() < 0) throw IoError{errnoText(errno)};
        copyRange(in, 0, moov.start, out.get(), stop);
        writeAll(out.get(), patchedMoov.data(), patchedMoov.size());
        // For a 1000-byte input whose moov starts at 32 and is 200 long, the first copy takes
        // bytes 0 to 32 and this one the 768 bytes from 232. A moov at the very end leaves a
        // length of 0, which copies nothing.
        copyRange(in, moov.end(), length - moov.end(), out.get(), stop);
        // Gives the output the input's read, write and execute bits; the mask drops set-user-ID,
        // set-group-ID and sticky.
        if (::fchmod(out.get(), mode & 0777) != 0) throw IoError{errnoText(errno)};
        // Closed by hand because some file systems report a failed write only here, and the file
        // must not take the output's place after that.
        if (::close(out.release()) != 0) throw IoError{errnoText(errno)};
    });
}

WriterError writeFailed(const std::optional<QString>& ffmpegMessage, const std::string& text) {
    if (ffmpegMessage)
        return WriterError::writeFailed(ffmpegMessage->toStdString() + ". Fallback writer also failed: " + text);
    return WriterError::writeFailed(text);
}

// A stream copy keeps one edit per track: the edits that hide frames at the
// joins of a merged export would be lost, and frames past a range's end
// shown while others go missing.
bool hasMidTrackEdits(const QString& input) {
    const auto movie = Mp4EditLists::read(std::filesystem::path(QFile::encodeName(input).toStdString()));
    // A movie whose edit lists cannot be read counts as having none, which leaves the ffmpeg route
    // open.
    if (!movie) return false;
    return std::any_of(movie->tracks.begin(), movie->tracks.end(), [](const auto& t) { return t.edits.size() > 1; });
}

}  // namespace

ToolSearch ToolSearch::system() {
    return {qEnvironmentVariable("PATH"), {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"}};
}

std::optional<QString> findFFmpeg(const ToolSearch& search) {
    return ExternalTool::find("ffmpeg", ExternalTool::searchFolders(search.pathVariable) + search.fixedFolders);
}

void runFFmpeg(const QString& ffmpeg, const QString& input, const QString& output, int aspectWidth,
               int aspectHeight, std::stop_token stop) {
    // Absolute paths can never be taken for options.
    const QStringList arguments{"-hide_banner", "-loglevel", "error", "-y", "-i", QFileInfo(input).absoluteFilePath(),
                                "-map", "0", "-c", "copy", "-aspect",
                                QStringLiteral("%1:%2").arg(aspectWidth).arg(aspectHeight),
                                QFileInfo(output).absoluteFilePath()};
    const auto result = ExternalTool::run(ffmpeg, arguments, stop, kFFmpegTimeLimit);
    if (!result.launched) throw WriterError::ffmpegFailed(result.launchError.toStdString());
    if (result.timedOut)
        throw WriterError::ffmpegFailed(QStringLiteral("ffmpeg did not finish within %1 minutes.")
                                            .arg(kFFmpegTimeLimit.count()).toStdString());
    if (result.succeeded()) return;
    QString text = QString::fromUtf8(result.standardError).trimmed();
    if (text.isEmpty()) text = QStringLiteral("Unknown ffmpeg error.");
    throw WriterError::ffmpegFailed(text.toStdString());
}

void writePatched(const QString& input, const QString& output, int aspectWidth, int aspectHeight,
                  std::stop_token stop, const std::optional<QString>& ffmpegMessage) {
    Fd in(::open(QFile::encodeName(input).constData(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (in.get() < 0 || ::fstat(in.get(), &status) != 0) throw WriterError::readFailed(errnoText(errno));
    // st_size is the number of bytes to copy, which is meaningful only for a regular file.
    if (!S_ISREG(status.st_mode)) throw WriterError::readFailed(errnoText(EISDIR));
    const std::int64_t length = status.st_size;

    Bytes patchedMoov;
    BoxLocation moov;
    try {
        ByteReader reader = [&](std::int64_t offset, std::span<std::uint8_t> out) { return readAt(in.get(), offset, out); };
        auto found = findTopLevelBox(reader, length, "moov");
        if (!found) throw WriterError::moovNotFound();
        if (!findTopLevelBox(reader, length, "mdat")) throw WriterError::invalidLayout();
        moov = *found;
        Bytes moovBytes(static_cast<std::size_t>(moov.size));
        if (readAt(in.get(), moov.start, moovBytes) != moovBytes.size()) throw IoError{"The input file ended early."};
        // Receives the old end of moov in file terms, because chunk offsets count from the start
        // of the file and not from the start of this buffer.
        patchedMoov = patchMoovBox(moovBytes, moov.end(), aspectWidth, aspectHeight);
    } catch (const IoError& e) {
        throw WriterError::readFailed(e.text);
    }
    throwIfCancelled(stop);

    const std::filesystem::path outputPath(QFile::encodeName(output).toStdString());
    // Waits until the patched moov is ready, so a damaged input leaves an existing output in
    // place. symlink_status looks at the link itself, so a link is removed and its target stays.
    if (std::filesystem::exists(std::filesystem::symlink_status(outputPath))) std::filesystem::remove(outputPath);

    try {
        writeSpliced(in.get(), length, moov, patchedMoov, status.st_mode, output, stop);
    } catch (const IoError& e) {
        throw writeFailed(ffmpegMessage, e.text);
    } catch (const FileReplacement::Error& e) {
        throw writeFailed(ffmpegMessage, e.reason);
    }
}

void write(const QString& input, const QString& output, int aspectWidth, int aspectHeight, std::stop_token stop,
           const ToolSearch& search) {
    std::optional<QString> ffmpegMessage;
    if (hasMidTrackEdits(input)) {
        // Goes straight to the patcher without looking for ffmpeg, so there is no earlier message
        // to lead a failure text.
        writePatched(input, output, aspectWidth, aspectHeight, stop);
        return;
    }
    if (auto ffmpeg = findFFmpeg(search)) {
        try {
            runFFmpeg(*ffmpeg, input, output, aspectWidth, aspectHeight, stop);
            return;
        } catch (const WriterError& e) {
            // Kept so that a failure of the patcher can report both causes. Whatever a failed
            // ffmpeg run left at the output is removed by writePatched.
            ffmpegMessage = QString::fromStdString(e.what());
        }
    }
    writePatched(input, output, aspectWidth, aspectHeight, stop, ffmpegMessage);
}

QFuture<void> writeAsync(const QString& input, const QString& output, int aspectWidth, int aspectHeight,
                         std::stop_token stop, const ToolSearch& search) {
    // Captures by value: the job may start after the caller's strings are gone.
    return runOnPool(longJobPool(),
                     [=] { write(input, output, aspectWidth, aspectHeight, stop, search); });
}

}  // namespace tessaly::MP4DisplayAspectMetadataWriter
