/*
 * Runs the speech recogniser as a child process and talks to it over a socket pair, so a crash
 * there ends as an exception here. The constructor starts the worker, awaitReady() takes its first
 * reply, send() passes a stretch of samples, receive() reads the words found, and finish() closes
 * the sending side and checks the exit status. A stop request kills the worker from whichever
 * thread asks, which breaks off a blocked read or write; fail() then reports the cancellation. The
 * mutex keeps that kill apart from the reaping.
 */
#include "platform/speech/SpeechWorker.h"

#include "platform/speech/Transcriber.h"
#include "platform/system/Cancellation.h"

#include <QFile>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <climits>
#include <cstring>

extern char** environ;

namespace tessaly {

using namespace speechworker;

namespace {

const QString kEnded = QStringLiteral("The speech recogniser ended unexpectedly.");
const QString kMalformed = QStringLiteral("The speech recogniser sent a malformed reply.");

// Starts `program` with `socket` as its descriptor 3, standard input empty,
// no other descriptor of ours, default signal handling and no blocked
// signal; no shell sees the arguments.
pid_t spawn(const QByteArray& program, const QByteArray& folder, int socket) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the order added: the socket has to sit at 3 before everything from 4 up
    // is closed. The duplicate loses close-on-exec, so it outlives the exec.
    posix_spawn_file_actions_adddup2(&actions, socket, kSocket);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, kSocket + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    // A blocked mask and ignored signals would otherwise pass through the exec into the worker.
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char* argv[] = {const_cast<char*>(program.constData()), const_cast<char*>(folder.constData()), nullptr};
    pid_t pid = -1;
    const int error = posix_spawn(&pid, program.constData(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        throw TranscriberError(QStringLiteral("The speech recogniser %1 could not be started: %2")
                                   .arg(QFile::decodeName(program), QString::fromLocal8Bit(std::strerror(error))));
    }
    return pid;
}

}  // namespace

SpeechWorker::SpeechWorker(const QString& program, const QString& modelFolder, std::stop_token stop)
    : stop_(std::move(stop)) {
    throwIfCancelled(stop_);
    int ends[2];
    // Close-on-exec keeps other children from inheriting either end; a stray copy of the worker's
    // end would hide its death, as reads would see no end of file.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        throw TranscriberError(QStringLiteral("The speech recogniser could not be started: %1")
                                   .arg(QString::fromLocal8Bit(std::strerror(errno))));
    }
    socket_ = ends[0];
    try {
        // No destructor runs when a constructor throws, so both ends are closed by hand.
        pid_ = spawn(QFile::encodeName(program), QFile::encodeName(modelFolder), ends[1]);
    } catch (...) {
        ::close(ends[1]);
        ::close(socket_);
        throw;
    }
    ::close(ends[1]);
    // Registered last because kill() needs pid_; if a stop has already come, it runs right here.
    onStop_.emplace(stop_, [this] { kill(); });
}

SpeechWorker::~SpeechWorker() {
    onStop_.reset();  // waits for a stop callback that is running
    // No callback can run any more, so reaped_ is read without the lock.
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    ::close(socket_);
}

QString SpeechWorker::defaultProgram() {
    char self[PATH_MAX];
    // readlink adds no terminator, so the length bounds the path.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        const QString path = QFile::decodeName(QByteArray(self, int(length)));
        const QString beside = path.left(path.lastIndexOf(QLatin1Char('/')) + 1) + QStringLiteral("tessaly-speech-worker");
        if (::access(QFile::encodeName(beside).constData(), X_OK) == 0) return beside;
    }
    return QStringLiteral(TESSALY_SPEECH_WORKER);
}

void SpeechWorker::fail(const QString& message) {
    throwIfCancelled(stop_);  // a stop killed the worker
    throw TranscriberError(message);
}

void SpeechWorker::kill() {
    std::lock_guard lock(mutex_);
    if (!reaped_) ::kill(pid_, SIGKILL);
}

// Waits for the worker's end, then reaps it under the lock: until then its
// process ID cannot be reused, so a stop never signals another process.
int SpeechWorker::reap() {
    siginfo_t info{};
    // WNOWAIT leaves the ended process unreaped, and waiting outside the lock lets kill() get in
    // meanwhile.
    while (waitid(P_PID, id_t(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    std::lock_guard lock(mutex_);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    return status;
}

void SpeechWorker::awaitReady() {
    // Ready is a reply of zero words. Calling receive() before this would take it for a result.
    if (!receive().empty()) fail(kMalformed);
    ready_ = true;
}

void SpeechWorker::send(const int16_t* samples, size_t count) {
    const StretchHeader header{count};
    if (count > kMaxSamples) fail(QStringLiteral("A stretch of speech was too long."));
    if (!writeAll(socket_, &header, sizeof header) || !writeAll(socket_, samples, count * sizeof(int16_t))) {
        fail(kEnded);
    }
}

std::vector<SpeechWorker::Word> SpeechWorker::receive() {
    ReplyHeader header{};
    if (!readAll(socket_, &header, sizeof header)) fail(kEnded);
    if (header.status == Status::error) {
        // Lengths are checked before they size a buffer or are narrowed to int.
        if (header.count > kMaxText) fail(kMalformed);
        QByteArray message(int(header.count), Qt::Uninitialized);
        if (!readAll(socket_, message.data(), size_t(message.size()))) fail(kEnded);
        fail(QString::fromUtf8(message));
    }
    if (header.status != Status::words || header.count > kMaxWords) fail(kMalformed);
    std::vector<Word> words;
    for (uint32_t i = 0; i < header.count; ++i) {
        WordHeader word{};
        if (!readAll(socket_, &word, sizeof word)) fail(kEnded);
        if (word.length > kMaxText) fail(kMalformed);
        QByteArray text(int(word.length), Qt::Uninitialized);
        if (!readAll(socket_, text.data(), size_t(text.size()))) fail(kEnded);
        words.push_back({QString::fromUtf8(text), word.first, word.last});
    }
    return words;
}

void SpeechWorker::finish() {
    // An error reply sent at startup is read first, so its text is reported rather than a bare
    // exit status.
    if (!ready_) awaitReady();
    ::shutdown(socket_, SHUT_WR);
    const int status = reap();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
    fail(WIFEXITED(status) ? QStringLiteral("The speech recogniser ended with status %1.").arg(WEXITSTATUS(status))
                           : kEnded);
}

}  // namespace tessaly
