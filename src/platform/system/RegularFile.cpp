/*
 * Opens regular files for reading, or hands out duplicates of a descriptor that a SharedOpening
 * keeps in a per-thread chain, searched from the innermost one outwards.
 */
#include "platform/system/RegularFile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaly {

namespace {

thread_local SharedOpening* tSharedOpening = nullptr;

}  // namespace

SharedOpening::SharedOpening(QString path, int fd) : path_(std::move(path)), fd_(fd), outer_(tSharedOpening) {
    tSharedOpening = this;
}

SharedOpening::~SharedOpening() {
    // Openings must end in reverse order of creation, on the thread that made them, or the chain
    // would point at a dead one.
    tSharedOpening = outer_;
    ::close(fd_);
}

int openRegularFile(const QString& path) {
    for (const SharedOpening* shared = tSharedOpening; shared; shared = shared->outer_) {
        if (shared->path_ != path) continue;
        const int fd = ::fcntl(shared->fd_, F_DUPFD_CLOEXEC, 0);
        // A duplicate shares its file offset with the original, so one reader must be done before
        // the next one opens the path.
        if (fd >= 0) ::lseek(fd, 0, SEEK_SET);
        return fd;
    }
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        errno = ENODEV;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace tessaly
