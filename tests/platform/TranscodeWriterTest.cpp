/*
 * Checks that a transcode whose final rename fails leaves the earlier output untouched. The test
 * writes a placeholder output, makes the rename fail, runs the writer, and then examines the
 * error, the old content and the directory.
 */
#include "platform/media/TranscodeWriter.h"

#include "fixtures/ExportFixtures.h"
#include "platform/system/FileReplacement.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>

namespace tessaly {

// The proxy writer once removed the previous proxy before its rename.
TEST(TranscodeWriter, KeepsThePreviousOutputWhenTheRenameFails) {
    const QString source = QString::fromStdString(fixtures::proxySource(160, 120, 30, 1.0).string());
    QTemporaryDir dir;
    const QString output = dir.filePath("proxy.mp4");
    {
        // The inner scope closes the file, so its content is on disk before the writer starts.
        QFile file(output);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("previous proxy");
    }
    TranscodeWriter::Settings settings;
    settings.outputWidth = settings.pictureWidth = 160;
    settings.outputHeight = settings.pictureHeight = 120;
    const std::vector<TimeRange> whole{{MediaTime::zero(), MediaTime::fromSeconds(1.0, 600)}};

    // Has to be in place before write is called; EACCES is what gives the "Permission denied" text
    // expected below.
    FileReplacement::RenameFailureForTesting refuse(EACCES);
    try {
        TranscodeWriter::write(source, whole, output, settings);
        ADD_FAILURE() << "no error";
    } catch (const TranscodeWriter::TranscodeError& e) {
        EXPECT_STREQ(e.what(), "Could not replace proxy.mp4: Permission denied");
    }
    QFile file(output);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "previous proxy");
    // Hidden files are listed too, so a leftover temporary file would show even with a leading
    // dot.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"proxy.mp4"});
}

}  // namespace tessaly
