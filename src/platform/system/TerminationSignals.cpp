/*
 * Carries signals from a handler into the Qt event loop through a socket pair. The constructor
 * opens the pair and then installs the handlers; writeSignalNumber sends one byte per signal, and
 * drain reads the bytes and emits received. The pair and the saved handlers are global because a
 * plain signal handler gets no object.
 */
#include "platform/system/TerminationSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <sys/socket.h>
#include <unistd.h>

namespace tessaly {

// The header writes these numbers out; this stops the build where they differ.
static_assert(SIGTERM == 15 && SIGINT == 2 && SIGHUP == 1);

namespace {

// [0] is written by the handler, [1] read by the notifier.
int pipeEnds[2] = {-1, -1};
std::map<int, struct sigaction> previousHandlers;

void writeSignalNumber(int signalNumber) {
    // write may change errno under the code the signal interrupted.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // Nothing useful can be done about a full socket: a quit is pending anyway.
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[0], &byte, 1);
    errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    Q_ASSERT(pipeEnds[0] < 0);
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pipeEnds) != 0) {
        qWarning("Termination signals are not watched: no socket pair");
        pipeEnds[0] = pipeEnds[1] = -1;
        return;
    }
    notifier_ = new QSocketNotifier(pipeEnds[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::drain);
    for (const int number : kSignals) {
        struct sigaction action {};
        action.sa_handler = writeSignalNumber;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        struct sigaction previous {};
        if (::sigaction(number, &action, &previous) == 0) previousHandlers[number] = previous;
    }
}

TerminationSignals::~TerminationSignals() {
    // The old handlers go back first, so that writeSignalNumber does not write to a closed
    // descriptor.
    for (const auto& [number, previous] : previousHandlers) ::sigaction(number, &previous, nullptr);
    previousHandlers.clear();
    delete notifier_;
    for (int& end : pipeEnds) {
        if (end >= 0) ::close(end);
        end = -1;
    }
}

// The socket is non-blocking, so the loop ends when it is empty instead of waiting.
void TerminationSignals::drain() {
    unsigned char byte = 0;
    while (::read(pipeEnds[1], &byte, 1) == 1) Q_EMIT received(byte);
}

}  // namespace tessaly
