/*
 * Finds command-line tools in absolute folders and runs one to its end, watching the stop token
 * and a deadline. A failed start, a timeout, a crash and an exit code come back in the Result,
 * while a cancellation is thrown. Both outputs are read once the process has ended.
 */
#include "platform/system/ExternalTool.h"

#include "platform/system/Cancellation.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <csignal>
#include <sys/prctl.h>

namespace tessaly::ExternalTool {

namespace {
// How often a waiting run looks at its stop token.
constexpr int kPollMs = 50;
}

QStringList searchFolders(const QString& pathVariable) {
    QStringList folders;
    // "/usr/bin::bin:/opt" gives "/usr/bin" and "/opt": the empty piece is skipped in the split,
    // the relative "bin" here.
    for (const QString& piece : pathVariable.split(u':', Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(piece)) folders << piece;
    return folders;
}

std::optional<QString> find(const QString& name, const QStringList& folders) {
    for (const QString& folder : folders) {
        if (!QDir::isAbsolutePath(folder)) continue;
        QFileInfo candidate(QDir(folder).filePath(name));
        if (candidate.isFile() && candidate.isExecutable()) return candidate.absoluteFilePath();
    }
    return std::nullopt;
}

Result run(const QString& program, const QStringList& arguments, std::stop_token stop,
           std::chrono::milliseconds timeout) {
    throwIfCancelled(stop);
    Result result;
    if (!QDir::isAbsolutePath(program)) {
        result.launchError = QStringLiteral("Not an absolute path: %1").arg(program);
        return result;
    }
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    // The tool goes with the thread waiting for it: a program that leaves
    // without waiting for its work (see waitForJobs) leaves no tool behind
    // writing a file.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    process.start(program, arguments, QIODevice::ReadOnly);
    if (!process.waitForStarted(-1)) {
        result.launchError = process.errorString();
        return result;
    }
    result.launched = true;

    QDeadlineTimer deadline(timeout);
    // waitForFinished() gives false when its 50 ms pass, which lets the body look at the token and
    // the deadline, but also when the process has already ended; the state test ends the loop
    // then.
    while (process.state() != QProcess::NotRunning && !process.waitForFinished(kPollMs)) {
        if (stop.stop_requested() || deadline.hasExpired()) {
            process.kill();
            process.waitForFinished(-1);
            // A stop wins over the deadline when both have come: this throws, and timedOut is set
            // just for a plain timeout.
            throwIfCancelled(stop);
            result.timedOut = true;
            break;
        }
    }
    // The kill at the deadline also shows up as CrashExit, so a timeout is kept from counting as a
    // crash.
    result.crashed = !result.timedOut && process.exitStatus() == QProcess::CrashExit;
    result.exitCode = process.exitCode();
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    return result;
}

}  // namespace tessaly::ExternalTool
