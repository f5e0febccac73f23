#pragma once

// Runs external command-line tools safely: only executables named by an
// absolute path, found only in absolute folders (a relative search-path entry
// would pick up whatever sits in the current folder), with standard input
// closed, a time limit and cancellation. run() blocks its caller: call it
// from a worker thread, never from the main thread.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <stop_token>

namespace tessaly::ExternalTool {

struct Result {
    bool launched = false;
    QString launchError;       // why the tool could not be started
    bool timedOut = false;     // killed at the time limit
    bool crashed = false;      // ended by a signal
    int exitCode = -1;
    QByteArray standardOutput;
    QByteArray standardError;

    bool succeeded() const { return launched && !timedOut && !crashed && exitCode == 0; }
};

// The folders of a PATH-style value in order; empty and relative entries are
// left out, duplicates kept.
QStringList searchFolders(const QString& pathVariable);

// The first folder holding an executable file of that name, as an absolute
// file path. Relative folders are skipped.
std::optional<QString> find(const QString& name, const QStringList& folders);

// Runs the tool to its end and collects both outputs. Throws CancelledError
// (after killing the tool) when `stop` is requested.
Result run(const QString& program, const QStringList& arguments, std::stop_token stop,
           std::chrono::milliseconds timeout);

}  // namespace tessaly::ExternalTool
