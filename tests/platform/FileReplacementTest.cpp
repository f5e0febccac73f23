/*
 * Checks on real files in temporary folders that a replacement either takes full effect or leaves
 * the old file as it was. Each test gives replace() a destination and a callback that fills a
 * temporary file; the destination still holds its old content while the callback runs. Afterwards
 * the tests read the content back and list the folder to catch leftovers. abandonUnfinished() is
 * called only in the death test's child process, because replacements after it are refused.
 */
#include "platform/system/FileReplacement.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <thread>

namespace tessaly {
namespace {

// A failed open ends only this helper, not the calling test. The file is flushed and closed when
// `file` goes out of scope, so the text can be read back on return.
void writeText(const QString& path, const QByteArray& text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// An unreadable file gives the same empty result as an empty one, so callers compare with
// non-empty text.
QByteArray readText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Hidden entries must be listed because temporary names start with a dot. The default order is by
// name, which lets callers compare with a fixed list.
QStringList entries(const QTemporaryDir& dir) {
    return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

}  // namespace

TEST(FileReplacement, ReplacesTheOldFileKeepingItsPermissions) {
    QTemporaryDir dir;
    const QString path = dir.filePath("notes.txt");
    writeText(path, "old");
    // This is mode 0640. A file newly made under the common umask 022 would be 0644, so kept
    // permissions can be told from default ones.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    QString seen;
    FileReplacement::replace(path, [&](const QString& temporary) {
        seen = temporary;
        // A rename cannot cross file systems, so the temporary file has to sit beside its
        // destination.
        EXPECT_EQ(QFileInfo(temporary).absolutePath(), QFileInfo(path).absolutePath());
        EXPECT_TRUE(QFileInfo(temporary).fileName().startsWith('.'));
        EXPECT_TRUE(temporary.endsWith(".txt"));
        EXPECT_EQ(readText(path), "old") << "the old file is untouched while the new one is written";
        writeText(temporary, "new");
    });
    EXPECT_EQ(readText(path), "new");
    // Qt reports the current user's rights as User flags in addition to the Owner flags, hence
    // both pairs for one 0640 file.
    EXPECT_EQ(QFile::permissions(path),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser |
                  QFileDevice::ReadGroup);
    EXPECT_EQ(entries(dir), QStringList{"notes.txt"});

    FileReplacement::replace(dir.filePath("fresh"), [](const QString& t) { writeText(t, "x"); }, "mov");
    EXPECT_EQ(readText(dir.filePath("fresh")), "x");
}

// Each failure leaves what was there before and no temporary file; the
// error names the user's file.
TEST(FileReplacement, FailuresKeepWhatWasThere) {
    QTemporaryDir dir;
    const QString file = dir.filePath("movie.mp4");
    const QString folder = dir.filePath("taken.mp4");
    writeText(file, "previous");
    // The inner folder makes `taken.mp4` non-empty, so the check at the end can tell that its
    // contents survived.
    QDir(dir.path()).mkpath("taken.mp4/inner");
    auto fill = [](const QString& t) { writeText(t, "replacement"); };

    struct Row {
        const char* name;
        QString destination;
        std::function<void(const QString&)> write;
        // 0 forces nothing: the error then comes from the file system itself.
        int forcedRenameError;
        FileReplacement::Error::Step step;
        std::string text;
    };
    const Row rows[] = {
        {"refused rename", file, fill, EACCES, FileReplacement::Error::Step::rename,
         "Could not replace movie.mp4: Permission denied"},
        // Renaming a file over a folder fails even for root.
        {"folder in the way", folder, fill, 0, FileReplacement::Error::Step::rename,
         "Could not replace taken.mp4: Is a directory"},
        {"missing folder", dir.filePath("none/movie.mp4"), fill, 0, FileReplacement::Error::Step::create,
         "Could not create movie.mp4: No such file or directory"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Declared inside the loop so that a forced failure ends with its row; otherwise EACCES
        // would hide the next row's "Is a directory".
        std::optional<FileReplacement::RenameFailureForTesting> refuse;
        if (r.forcedRenameError) refuse.emplace(r.forcedRenameError);
        try {
            FileReplacement::replace(r.destination, r.write);
            ADD_FAILURE() << "no error";
        } catch (const FileReplacement::Error& e) {
            EXPECT_EQ(e.step, r.step);
            EXPECT_EQ(e.what(), r.text);
        }
    }

    // An error of the writing itself comes out unchanged.
    EXPECT_THROW(FileReplacement::replace(file, [](const QString& t) {
        // Writing before throwing leaves a partial temporary file to clean up, which the folder
        // listing below would reveal.
        writeText(t, "half");
        throw std::logic_error("stop");
    }), std::logic_error);

    EXPECT_EQ(readText(file), "previous");
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("taken.mp4/inner")));
    EXPECT_EQ(entries(dir), (QStringList{"movie.mp4", "taken.mp4"}));
}

// A program that leaves without waiting for a writer (one busy with a long
// step) removes the writer's temporary file and lets no new one be made:
// only the old file stays. Run in a process of its own, which ends at once
// as the program does.
TEST(FileReplacementDeathTest, AbandonedReplacementsLeaveOnlyTheOldFile) {
    // This style runs the test binary afresh for the child instead of only forking, which suits a
    // body that starts a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Expectations failing in the child do not reach the parent, so the outcome is gathered in
    // booleans and passed on as the exit code.
    EXPECT_EXIT(
        {
            QTemporaryDir dir;
            const QString file = dir.filePath("movie.mp4");
            writeText(file, "previous");
            std::promise<void> started;
            std::promise<void> never;
            std::thread([&] {
                FileReplacement::replace(file, [&](const QString& t) {
                    writeText(t, "half");
                    // Signals only after the half-written file exists, so abandonUnfinished()
                    // meets a replacement in progress.
                    started.set_value();
                    // No value is ever set, so the writer blocks until std::_Exit ends the
                    // process; that call skips destructors, which is why the folder is removed
                    // explicitly.
                    never.get_future().wait();
                });
            }).detach();
            started.get_future().wait();
            FileReplacement::abandonUnfinished();
            bool refused = false;
            try {
                FileReplacement::replace(dir.filePath("other.mp4"), [](const QString& t) { writeText(t, "x"); });
            } catch (const FileReplacement::Error& e) {
                // An error at another step leaves this false and the child exits with 1.
                refused = e.step == FileReplacement::Error::Step::create;
            }
            const bool onlyTheOld = entries(dir) == QStringList{"movie.mp4"} && readText(file) == "previous";
            dir.remove();
            std::_Exit(onlyTheOld && refused ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace tessaly
