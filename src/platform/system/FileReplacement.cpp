/*
 * Replaces a file by writing a hidden temporary beside it, flushing that to disk and renaming it
 * over the destination, so the old content stays in place until the new is complete. A failure in
 * any of these steps removes the temporary and rethrows. Each temporary stays in a mutex-guarded
 * list from its creation until it is renamed or removed, and abandonUnfinished() uses that list to
 * delete what is left and to refuse new ones.
 */
#include "platform/system/FileReplacement.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <random>
#include <set>
#include <system_error>

namespace tessaly::FileReplacement {

namespace {

std::atomic<int> forcedRenameError{0};

// The temporary files of the replacements being written, so that a program
// leaving in a hurry can remove them. Once abandoned, no new one is made.
struct Unfinished {
    std::mutex lock;
    std::set<std::string> paths;
    bool abandoned = false;
};
Unfinished& unfinished() {
    // Never deleted, so the list can still be used while static objects are being destroyed at
    // exit.
    static auto* list = new Unfinished;  // kept until the process ends
    return *list;
}

std::string errnoText(int error) { return std::system_category().message(error); }

[[noreturn]] void fail(Error::Step step, const QString& destination, int error) {
    const std::string name = QFileInfo(destination).fileName().toStdString();
    const std::string reason = errnoText(error);
    const char* verb = step == Error::Step::rename ? "Could not replace " : step == Error::Step::create
                                                                               ? "Could not create "
                                                                               : "Could not write ";
    throw Error(step, verb + name + ": " + reason, reason);
}

QString randomTag() {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 random{std::random_device{}()};
    // The bounds are inclusive and sizeof counts the closing NUL: 63 bytes for 62 characters, so
    // the last index is 61.
    std::uniform_int_distribution<int> pick(0, int(sizeof letters) - 2);
    QString tag;
    for (int i = 0; i < 8; ++i) tag += QLatin1Char(letters[pick(random)]);
    return tag;
}

// Creates the hidden temporary file; returns its path.
QString createTemporary(const QFileInfo& destination, const QString& suffix) {
    const QString ending = suffix.isEmpty() ? QString() : "." + suffix;
    struct stat old {};
    const bool replacing = ::stat(QFile::encodeName(destination.absoluteFilePath()).constData(), &old) == 0 &&
                           S_ISREG(old.st_mode);
    // Starting at EEXIST lets the loop run; ECANCELED skips it. A name already taken leads to
    // another try, up to 100, while any other error from open() ends the loop and is reported.
    int error = EEXIST;
    Unfinished& list = unfinished();
    // Held from the check of `abandoned` until the path is listed, so abandonUnfinished() cannot
    // run in between and miss a file just created.
    const std::scoped_lock guard(list.lock);
    if (list.abandoned) error = ECANCELED;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        // The same folder keeps the rename within one file system. "report.tar.gz" with the suffix
        // "gz" gives ".report.tar.", eight random characters and ".gz".
        const QString path = destination.absoluteDir().filePath("." + destination.completeBaseName() + "." +
                                                                randomTag() + ending);
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            error = errno;
            continue;
        }
        // fchmod() ignores the umask, so a replaced regular file passes on its exact permission
        // bits; a new file keeps 0666 less the umask.
        if (replacing) ::fchmod(fd, old.st_mode & 07777);
        ::close(fd);
        list.paths.insert(QFile::encodeName(path).toStdString());
        return path;
    }
    fail(Error::Step::create, destination.filePath(), error);
}

void forget(const QString& temporary) {
    Unfinished& list = unfinished();
    const std::scoped_lock guard(list.lock);
    list.paths.erase(QFile::encodeName(temporary).toStdString());
}

void flushToDisk(const QString& path, const QString& destination) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail(Error::Step::finish, destination, errno);
    const int result = ::fsync(fd);
    // Saved at once, as close() may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (result != 0) fail(Error::Step::finish, destination, error);
}

// The folder entry itself, so the rename survives a power loss; best effort.
void flushFolder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

void replace(const QString& destination, const std::function<void(const QString& temporaryPath)>& write,
             const QString& suffix) {
    const QFileInfo info(destination);
    const QString temporary = createTemporary(info, suffix.isEmpty() ? info.suffix() : suffix);
    try {
        write(temporary);
        flushToDisk(temporary, destination);
        // Raised after the write and the flush, so a forced failure goes through the same cleanup
        // as a real one.
        const int forced = forcedRenameError.load();
        if (forced != 0) fail(Error::Step::rename, destination, forced);
        if (::rename(QFile::encodeName(temporary).constData(),
                     QFile::encodeName(info.absoluteFilePath()).constData()) != 0)
            fail(Error::Step::rename, destination, errno);
    } catch (...) {
        ::unlink(QFile::encodeName(temporary).constData());
        forget(temporary);
        throw;
    }
    forget(temporary);
    flushFolder(info.absolutePath());
}

// A replacement that has finished writing but not yet renamed then finds its temporary gone, fails
// at the flush or the rename, and leaves the destination as it was.
void abandonUnfinished() {
    Unfinished& list = unfinished();
    const std::scoped_lock guard(list.lock);
    list.abandoned = true;
    for (const std::string& path : list.paths) ::unlink(path.c_str());
    list.paths.clear();
}

// Applies to replace() on every thread while the object lives; the destructor resets to zero, so
// nested objects do not restore an outer error.
RenameFailureForTesting::RenameFailureForTesting(int error) { forcedRenameError = error; }
RenameFailureForTesting::~RenameFailureForTesting() { forcedRenameError = 0; }

}  // namespace tessaly::FileReplacement
