/*
 * Pins down the file name, folder and container kind that exports get by default. The suffix
 * template and the folder choice come from the shared Preferences, so those tests set or remove
 * the key they depend on before calling the naming code. The name-collision test works on real
 * empty files in a temporary folder, while the other tests pass plain strings and touch no media.
 */
#include "export/ExportNaming.h"

#include "platform/system/Preferences.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tessaly;

namespace {

// Opening with WriteOnly creates the file empty. A failed ASSERT_TRUE returns from this helper
// only, so the calling test carries on.
void touch(const QString& path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

}  // namespace

TEST(ExportNaming, ExpandsTokensLiterally) {
    struct Case {
        QString suffix;
        std::optional<QString> aspect;
        int segments;
        QString expected;
    };
    // A missing aspect expands to nothing, so "_{aspect}_{segments}" with 3 gives "__3". An
    // unknown token such as "{segment}" stays as typed.
    const std::vector<Case> cases{
        {"_trimmed", "16x9", 3, "_trimmed"},
        {"_{aspect}_{segments}", "16x9", 3, "_16x9_3"},
        {"_{aspect}_{segments}", std::nullopt, 3, "__3"},
        {"_{segment}", "4x3", 2, "_{segment}"},
        {"{segments}{segments}", std::nullopt, 12, "1212"},
        {"", "4x3", 1, ""},
        {"_{segments}x_proxy_med", std::nullopt, 2, "_2x_proxy_med"},
        // A template cannot reach outside the chosen folder.
        {"/../../etc/{segments}", std::nullopt, 1, "_.._.._etc_1"},
    };
    for (const auto& c : cases) EXPECT_EQ(ExportNaming::expandSuffix(c.suffix, c.aspect, c.segments), c.expected);
}

TEST(ExportNaming, SuffixTemplateDefaultsOnlyWhenAbsent) {
    auto& prefs = Preferences::shared();
    prefs.remove("exportNaming.suffix");
    EXPECT_EQ(ExportNaming::suffixTemplate(), "_trimmed");
    // A key that is set counts as present even with a null string, so the "_trimmed" default must
    // not come back here.
    prefs.setValue("exportNaming.suffix", QString());
    EXPECT_EQ(ExportNaming::suffixTemplate(), "");
    prefs.remove("exportNaming.suffix");
}

TEST(ExportNaming, UniqueURLCountsThenFallsBackToAUUIDTag) {
    QTemporaryDir dir;
    const QString folder = dir.path();
    EXPECT_EQ(ExportNaming::uniqueURL(folder, "a.mov"), folder + "/a.mov");
    touch(folder + "/a.mov");
    touch(folder + "/a_2.mov");
    EXPECT_EQ(ExportNaming::uniqueURL(folder, "a.mov"), folder + "/a_3.mov");
    touch(folder + "/notes");
    EXPECT_EQ(ExportNaming::uniqueURL(folder, "notes"), folder + "/notes_2");
    // With a.mov and a_2.mov already there, this takes every counted name up to a_999.mov. The tag
    // is then matched by pattern, as its digits are not predictable.
    for (int n = 3; n <= 999; ++n) touch(folder + QString("/a_%1.mov").arg(n));
    const QString last = ExportNaming::uniqueURL(folder, "a.mov");
    EXPECT_TRUE(QRegularExpression("/a_[0-9A-F]{6}\\.mov$").match(last).hasMatch()) << last.toStdString();
}

TEST(ExportNaming, SavePanelOpensBesideTheDocumentWhenAsked) {
    auto& prefs = Preferences::shared();
    const QUrl document = QUrl::fromLocalFile("/media/clips/clip.mov");
    QString directory = "/start";
    prefs.setValue("exportNaming.saveNextToOriginal", false);
    ExportNaming::configureSavePanel(directory, document);
    EXPECT_EQ(directory, "/start");
    prefs.setValue("exportNaming.saveNextToOriginal", true);
    ExportNaming::configureSavePanel(directory, std::nullopt);
    EXPECT_EQ(directory, "/start");
    // Comes last because it overwrites the directory that the two earlier calls must leave at
    // "/start".
    ExportNaming::configureSavePanel(directory, document);
    EXPECT_EQ(directory, "/media/clips");
}

TEST(ExportNaming, OutputKindFollowsTheLowerCaseExtension) {
    struct Case {
        QString path;
        OutputContainer container;
        QString extension;
    };
    // Only the last extension decides, so "b.mov.mp4" is MPEG-4; other or absent extensions also
    // fall back to mp4.
    const std::vector<Case> cases{
        {"/a/b.MOV", OutputContainer::quickTime, "mov"}, {"/a/b.m4v", OutputContainer::m4v, "m4v"},
        {"/a/b.M4V", OutputContainer::m4v, "m4v"},       {"/a/b.mkv", OutputContainer::mpeg4, "mp4"},
        {"/a/b.avi", OutputContainer::mpeg4, "mp4"},     {"/a/b", OutputContainer::mpeg4, "mp4"},
        {"/a/b.mov.mp4", OutputContainer::mpeg4, "mp4"},
    };
    for (const Case& c : cases) {
        const auto kind = ExportNaming::outputKind(c.path);
        EXPECT_EQ(kind.container, c.container) << c.path.toStdString();
        EXPECT_EQ(kind.extension, c.extension) << c.path.toStdString();
    }
}
