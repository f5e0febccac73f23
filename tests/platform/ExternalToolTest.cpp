/*
 * Checks how ExternalTool splits a search path, picks a program from folders and runs it to its
 * end, its time limit or its cancellation. The tools are small shell scripts that makeScript
 * writes into a temporary folder, so each test decides what its tool prints, how long it lives and
 * how it exits. A run that ends, times out or cannot start is judged by the fields of its result,
 * while a cancelled run has to throw CancelledError.
 */
#include "platform/system/Cancellation.h"
#include "platform/system/ExternalTool.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent/QtConcurrent>
#include <gtest/gtest.h>

using namespace tessaly;
using namespace std::chrono_literals;

namespace {

// Closing flushes the buffered body to disk before the path is handed out, and the owner's execute
// bit lets the script be started by its path.
QString makeScript(const QDir& dir, const QString& name, const QByteArray& body) {
    QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("#!/bin/sh\n" + body + "\n");
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

}  // namespace

TEST(ExternalTool, SearchFoldersKeepOnlyAbsoluteEntries) {
    struct Row { QString path; QStringList folders; };
    // The second row drops the relative "bin" and "./x" and the empty entry after the last colon,
    // yet keeps both copies of /usr/bin in order.
    const Row rows[] = {
        {"/usr/bin::/opt/tools", {"/usr/bin", "/opt/tools"}},
        {"bin:./x:/usr/bin:/usr/bin:", {"/usr/bin", "/usr/bin"}},
        {"", {}},
    };
    for (const Row& r : rows) EXPECT_EQ(ExternalTool::searchFolders(r.path), r.folders) << r.path.toStdString();
}

TEST(ExternalTool, FindSkipsRelativeAndNonExecutable) {
    QTemporaryDir dir;
    QDir base(dir.path());
    base.mkdir("here");
    base.mkdir("plain");
    base.mkdir("tool");
    makeScript(QDir(base.filePath("here")), "probe", "exit 0");
    QFile plain(base.filePath("plain/probe"));
    plain.open(QIODevice::WriteOnly);
    plain.close();
    QString tool = makeScript(QDir(base.filePath("tool")), "probe", "exit 0");

    // The current folder belongs to the whole process, so it is put back at the end. Inside
    // "here", the entry "." would lead to an executable probe, which makes a skipped relative
    // entry tell apart from a missing file.
    const QString previous = QDir::currentPath();
    QDir::setCurrent(base.filePath("here"));
    EXPECT_EQ(ExternalTool::find("probe", {".", "here", base.filePath("plain")}), std::nullopt);
    EXPECT_EQ(ExternalTool::find("probe", {".", base.filePath("plain"), base.filePath("tool")}), tool);
    QDir::setCurrent(previous);
}

TEST(ExternalTool, RunsWithClosedInputAndCollectsOutput) {
    QTemporaryDir dir;
    // `cat` would wait forever on an open standard input.
    QString script = makeScript(QDir(dir.path()), "t", "cat; echo out; echo err >&2; exit 3");
    auto result = ExternalTool::run(script, {}, {}, 60s);
    EXPECT_TRUE(result.launched);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.standardOutput, "out\n");
    EXPECT_EQ(result.standardError, "err\n");
    EXPECT_FALSE(result.succeeded());
}

TEST(ExternalTool, RefusesWhatItCannotLaunch) {
    QTemporaryDir dir;
    // A bare "sh" must be refused although a shell would run these arguments, because run does not
    // look names up.
    for (const QString& program : {QString("sh"), dir.filePath("missing")}) {
        auto result = ExternalTool::run(program, {"-c", "exit 0"}, {}, 60s);
        EXPECT_FALSE(result.launched) << program.toStdString();
        EXPECT_FALSE(result.launchError.isEmpty());
    }
}

TEST(ExternalTool, KillsAtTimeLimit) {
    QTemporaryDir dir;
    // With exec, sleep takes the shell's place, so the process killed is the one that holds the
    // outputs open.
    QString script = makeScript(QDir(dir.path()), "t", "exec sleep 600");
    auto result = ExternalTool::run(script, {}, {}, 100ms);
    EXPECT_TRUE(result.timedOut);
    EXPECT_FALSE(result.succeeded());
}

TEST(ExternalTool, CancelKillsRunningTool) {
    QTemporaryDir dir;
    QString marker = dir.filePath("started");
    // The marker appears only once the script is running, so the stop request meets a live tool
    // and not one still to be launched.
    QString script = makeScript(QDir(dir.path()), "t", "touch '" + marker.toUtf8() + "'; exec sleep 600");
    std::stop_source stop;
    auto future = QtConcurrent::run([&] {
        try {
            ExternalTool::run(script, {}, stop.get_token(), 600s);
            return false;
        } catch (const CancelledError&) {
            return true;
        }
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(marker); }, 30000));
    stop.request_stop();
    EXPECT_TRUE(future.result());
}

// More than a pipe buffer on both outputs must not stall the tool.
TEST(ExternalTool, DrainsLargeOutput) {
    QTemporaryDir dir;
    // The script fills standard output completely before it writes any error output, so a reader
    // waiting for the end of standard error first would block it for good.
    QString script = makeScript(QDir(dir.path()), "t", "head -c 1000000 /dev/zero; head -c 1000000 /dev/zero >&2");
    auto result = ExternalTool::run(script, {}, {}, 600s);
    EXPECT_TRUE(result.succeeded());
    EXPECT_EQ(result.standardOutput.size(), 1000000);
    EXPECT_EQ(result.standardError.size(), 1000000);
}
