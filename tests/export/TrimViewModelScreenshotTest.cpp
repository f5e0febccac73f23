/*
 * Drives the trim view model's save-frame and copy-frame actions against a fake player, which
 * supplies the current time, and a fake desktop, which records panels and clipboard calls. The
 * fixture injects a real clip through test access, so the captured image comes from decoded media
 * and its frame index can be read back from the pixels. Each action is waited for before its
 * results are checked. Outcomes are read from the desktop record, the files on disk, and the
 * status and error text in the presentation state.
 */
#include "core/TrimViewModel.h"
#include "support/Paths.h"
#include "support/TrimViewModelTestAccess.h"
#include "export/FakeDesktopServices.h"
#include "fixtures/FrameFixtures.h"
#include "core/FakePlayer.h"
#include "platform/media/MediaAsset.h"
#include "platform/system/Preferences.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tessaly;
using namespace tessaly::testing;

namespace {

using tessaly::testing::q;

// A window with a 90-degree phone clip loaded, named after a document in a
// temporary folder.
class TrimViewModelScreenshots : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        Preferences::shared().setValue("exportNaming.saveNextToOriginal", true);
        load(q(fixtures::storedFrameCodedClip({.rotation = 90})));
        // No clip.mov is ever created. It only gives the model a document whose base name and
        // folder differ from the loaded clip's, and the save panel is expected to propose both.
        writable(vm.source.projectDisplayURL).set(QUrl::fromLocalFile(dir.filePath("clip.mov")));
        vm.desktopServices = desktop;
    }
    void load(const QString& path) {
        writable(vm.source.asset).set(std::make_shared<MediaAsset>(MediaAsset::probe(path)));
        writable(vm.source.sourceURL).set(QUrl::fromLocalFile(path));
        writable(vm.playback.player).set(player);
    }

    // Declared first, so it is destroyed last: the folder outlives the model that may write into
    // it.
    QTemporaryDir dir;
    TrimViewModel vm;
    std::shared_ptr<FakePlayer> player = std::make_shared<FakePlayer>();
    std::shared_ptr<FakeDesktopServices> desktop = std::make_shared<FakeDesktopServices>();
};

}  // namespace

TEST_F(TrimViewModelScreenshots, SavesTheExactUprightFrameNamedAfterItsTime) {
    // 45/30 is 1.5 s, which reads 00:00:01.500 in the status line and 00-00-01.500 in the file
    // name, where colons become hyphens.
    player->now = MediaTime::make(45, 30);  // frame 45 at 30 fps
    const QString target = dir.filePath("chosen.png");
    // The answer must be queued before the save starts; with an empty queue the panel counts as
    // cancelled.
    desktop->saveAnswers.push_back({target});
    waitFor(vm.saveCurrentFrameScreenshot());

    ASSERT_EQ(desktop->savePanels.size(), 1u);
    const auto& panel = desktop->savePanels[0];
    EXPECT_EQ(panel.proposedName, "clip_00-00-01.500.png");
    EXPECT_EQ(panel.directory, QDir(dir.path()).absolutePath());
    EXPECT_EQ(panel.allowedExtensions, QStringList{"png"});
    EXPECT_EQ(panel.message, "Save the current frame as an image");
    EXPECT_EQ(panel.prompt, "Save");

    QImage saved(target);
    ASSERT_FALSE(saved.isNull());
    EXPECT_EQ(saved.size(), QSize(320, 240));
    // Reading the index from the saved pixels proves that frame 45 itself was captured, not a
    // neighbour that would round to a similar time.
    EXPECT_EQ(fixtures::readFrameIndex(saved), 45);
    EXPECT_EQ(vm.presentation.statusMessage(), "Saved frame 00:00:01.500");
    EXPECT_FALSE(vm.presentation.showError());
}

TEST_F(TrimViewModelScreenshots, CopiesTheFullSizeFrame) {
    waitFor(vm.copyCurrentFrameScreenshot());
    // The order matters here: the clipboard is cleared first, then written.
    EXPECT_EQ(desktop->clipboardCalls, (QStringList{"clear", "write"}));
    EXPECT_EQ(desktop->clipboardImage.size(), QSize(320, 240));
    EXPECT_EQ(fixtures::readFrameIndex(desktop->clipboardImage), 0);
    EXPECT_EQ(vm.presentation.statusMessage(), "Copied frame 00:00:00.000");
}

TEST_F(TrimViewModelScreenshots, FailuresShowTheirTextAndNoStatus) {
    struct Case {
        const char* name;
        bool copy;
        bool unreadableClip;
        bool refuseClipboard;
        // When empty, no answer is queued for the panel.
        QString savePath;
        // Only a prefix, because the reason after a failed capture is not pinned down; the length
        // check below still requires one.
        QString expectedPrefix;
        QStringList clipboardCalls;
    };
    const std::vector<Case> cases{
        // A failed capture stops before the clipboard is touched.
        {"copy capture", true, true, false, {}, "Failed to copy screenshot: ", {}},
        {"copy refused", true, false, true, {},
         "Failed to copy screenshot: Could not copy the screenshot to the clipboard.", {"clear", "write"}},
        {"save capture", false, true, false, {}, "Failed to save screenshot: ", {}},
        {"save write", false, false, false, "/nonexistent-folder/x.png",
         "Failed to save screenshot: Could not create the screenshot file.", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new model and desktop for each case keep messages and recorded calls from carrying
        // over; only the player is shared.
        TrimViewModel model;
        auto fake = std::make_shared<FakeDesktopServices>();
        fake->clipboardRefuses = c.refuseClipboard;
        if (!c.savePath.isEmpty()) fake->saveAnswers.push_back({c.savePath});
        const QString clip = c.unreadableClip ? q(fixtures::undecodableClip()) : vm.source.sourceURL()->toLocalFile();
        writable(model.source.asset).set(std::make_shared<MediaAsset>(MediaAsset::probe(clip)));
        writable(model.source.sourceURL).set(QUrl::fromLocalFile(clip));
        writable(model.playback.player).set(player);
        model.desktopServices = fake;
        waitFor(c.copy ? model.copyCurrentFrameScreenshot() : model.saveCurrentFrameScreenshot());
        ASSERT_TRUE(model.presentation.errorMessage());
        EXPECT_TRUE(model.presentation.errorMessage()->startsWith(c.expectedPrefix)) << model.presentation.errorMessage()->toStdString();
        // The copy and save prefixes are both 27 characters long, so one bound serves both.
        EXPECT_GT(model.presentation.errorMessage()->size(), QString("Failed to copy screenshot: ").size());
        EXPECT_TRUE(model.presentation.showError());
        EXPECT_FALSE(model.presentation.statusMessage());
        EXPECT_EQ(fake->clipboardCalls, c.clipboardCalls);
        // No panel after a failed capture.
        EXPECT_EQ(fake->savePanels.size(), c.unreadableClip || c.copy ? 0u : 1u);
    }
}

TEST_F(TrimViewModelScreenshots, CancelledPanelOrMissingPlayerDoNothing) {
    waitFor(vm.saveCurrentFrameScreenshot());  // no answer: cancel
    EXPECT_EQ(desktop->savePanels.size(), 1u);
    EXPECT_FALSE(vm.presentation.statusMessage());
    EXPECT_FALSE(vm.presentation.showError());
    // The folder being empty shows that cancelling leaves no partial image behind.
    EXPECT_TRUE(QDir(dir.path()).isEmpty());

    writable(vm.playback.player).set(nullptr);
    waitFor(vm.saveCurrentFrameScreenshot());
    waitFor(vm.copyCurrentFrameScreenshot());
    // Still the one panel from the cancelled save: without a player, neither action reaches the
    // desktop.
    EXPECT_EQ(desktop->savePanels.size(), 1u);
    EXPECT_TRUE(desktop->clipboardCalls.isEmpty());
}
