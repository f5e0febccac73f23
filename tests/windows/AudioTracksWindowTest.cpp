/*
 * Drives the audio tracks window against a loaded video with two audio tracks and checks its rows,
 * menu, solo buttons and empty pages. The tests act through the window's own menu and buttons or
 * through the view model, then read the result back from the widgets as strings. File choices come
 * from FakePanels, which the fixture installs as the view model's desktop services, so no real
 * panel opens. The undo titles show which action was recorded last.
 */
#include "windows/AudioTracksWindow.h"

#include "WindowTestSupport.h"
#include "fixtures/AudioPreviewFixtures.h"
#include "widgets/ContentUnavailableView.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QToolButton>

using namespace tessaly;
using namespace tessaly::testing;

namespace {

// Answers the open panel with the queued file.
class FakePanels : public DesktopServices {
public:
    // Each open panel takes one answer from the front; with none left it returns nullopt, as if no
    // file had been chosen. Queue the path before triggering the menu item.
    QStringList answers;
    std::optional<SavePanelResult> runSavePanel(const SavePanel&) override { return std::nullopt; }
    std::optional<QString> runFolderPanel(const FolderPanel&) override { return std::nullopt; }
    std::optional<QStringList> runOpenPanel(const OpenPanel&) override {
        if (answers.isEmpty()) return std::nullopt;
        return QStringList{answers.takeFirst()};
    }
    bool confirmReplace(const QString&) override { return false; }
    void showWarningAlert(const QString&, const QString&) override {}
    void clearClipboard() override {}
    bool writeImageToClipboard(const QImage&) override { return true; }
};

// Replaces the desktop services only after the base fixture has set up the view model it loads.
class AudioTracksWindowTest : public LoadedViewModelTest {
protected:
    void SetUp() override {
        LoadedViewModelTest::SetUp();
        vm.desktopServices = panels;
    }

    // The menu as it shows: its section titles and item texts in order.
    static QStringList menuEntries(AudioTracksWindow& window) {
        // The menu is never popped up, so the signal is sent by hand to let it fill itself for the
        // current tracks before its actions are read.
        Q_EMIT window.addTrackMenu()->aboutToShow();
        QStringList entries;
        for (QAction* action : window.addTrackMenu()->actions())
            entries << (action->isSeparator() ? "[" + action->text() + "]" : action->text());
        return entries;
    }

    // Triggers the first item with this text, passing over section titles, which are separators.
    // It returns at once because the action may change the menu being walked. A missing item fails
    // the test without stopping it.
    static void choose(AudioTracksWindow& window, const QString& text) {
        Q_EMIT window.addTrackMenu()->aboutToShow();
        for (QAction* action : window.addTrackMenu()->actions())
            if (action->text() == text && !action->isSeparator()) return action->trigger();
        ADD_FAILURE() << "no menu item " << text.toStdString();
    }

    // Gives one "name | origin | source" string for each row. The origin and source are needed
    // because an added track can have the same name as one from the video.
    static QStringList rowTexts(const AudioTracksWindow& window) {
        QStringList texts;
        for (const AudioTrackRow* row : window.rows())
            texts << row->name()->text() + " | " + row->originBadge()->text() + " | " + row->sourceName()->text();
        return texts;
    }

    // Shows the badge and the button text together: a soloed row reads "Solo badge Unsolo",
    // another just "Solo".
    static QStringList soloStates(const AudioTracksWindow& window) {
        QStringList states;
        for (const AudioTrackRow* row : window.rows())
            states << (row->soloBadge() ? "Solo badge " : "") + row->soloButton()->text();
        return states;
    }

    std::shared_ptr<FakePanels> panels = std::make_shared<FakePanels>();
};

// Builds a track from only the fields the detail line uses; {} leaves an optional one unset.
EditableAudioTrack detailed(QString codec, std::optional<QString> format, std::optional<int> channels,
                            std::optional<double> rate, std::optional<float> bitRate, std::optional<QString> language) {
    EditableAudioTrack track;
    track.codecName = std::move(codec);
    track.formatName = std::move(format);
    track.channelCount = channels;
    track.sampleRate = rate;
    track.estimatedDataRate = bitRate;
    track.languageCode = std::move(language);
    return track;
}

}  // namespace

// Empty strings are left out just like unset values, so no doubled dots appear. Numbers are
// rounded: 44100.4 gives 44100 Hz, and a bit rate of 447999 gives 448 kbps.
TEST(trackDetailLine, JoinsThePresentPartsWithDots) {
    const struct {
        EditableAudioTrack track;
        QString line;
    } cases[] = {
        {detailed("AAC", {}, {}, {}, {}, {}), "AAC"},
        {detailed("", {}, {}, {}, {}, {}), ""},
        {detailed("AAC", "", 2, {}, {}, ""), "AAC  ·  2 ch"},
        {detailed("AAC", "MPEG-4 AAC LC", {}, 44100, {}, {}), "AAC  ·  MPEG-4 AAC LC  ·  44100 Hz"},
        {detailed("Opus", {}, {}, 44100.4, 96000, {}), "Opus  ·  44100 Hz  ·  96 kbps"},
        {detailed("AAC", {}, 2, 48000, 128000, "en"), "AAC  ·  2 ch  ·  48000 Hz  ·  128 kbps  ·  en"},
        {detailed("AC-3", {}, 6, {}, 447999, "de"), "AC-3  ·  6 ch  ·  448 kbps  ·  de"},
    };
    for (const auto& c : cases) EXPECT_EQ(trackDetailLine(c.track), c.line);
}

TEST_F(AudioTracksWindowTest, ARestoredTrackLandsAheadOfAddedOnes) {
    AudioTracksWindow window(activeWindow);
    ASSERT_EQ(window.rows().size(), 2);
    EXPECT_EQ(menuEntries(window), QStringList{"From File…"}) << "every track of the file is listed";

    // Removing the first track is what makes it appear in the menu again under "From Current
    // Video"; the second keeps its name.
    vm.removeAudioTrack(vm.audio.audioTracks().front().id);
    panels->answers << QString::fromStdString(fixtures::toneFile({660}).string());
    choose(window, "From File…");
    // Adding a file finishes later, so this waits up to 60 s until both the model and the window
    // have two tracks again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.rows().size() == 2 && vm.audio.audioTracks().size() == 2; }, 60000));
    EXPECT_EQ(rowTexts(window), (QStringList{"Audio Track 2 | Current Video | Current Video",
                                             "Audio Track 1 | Added | preview_tones_660.m4a"}));

    EXPECT_EQ(menuEntries(window), (QStringList{"[From Current Video]", "Audio Track 1", "From File…"}));
    // The restored track returns to its place before Audio Track 2 instead of going to the end,
    // and the added file stays last.
    choose(window, "Audio Track 1");
    EXPECT_EQ(rowTexts(window), (QStringList{"Audio Track 1 | Current Video | Current Video",
                                             "Audio Track 2 | Current Video | Current Video",
                                             "Audio Track 1 | Added | preview_tones_660.m4a"}));
    EXPECT_EQ(vm.editing.undoManager.undoMenuItemTitle(), "Undo Add Audio Track 1");
    EXPECT_TRUE(window.rows().at(0)->detailLine()->text().startsWith("AAC")) << window.rows().at(0)->detailLine()->text().toStdString();
}

TEST_F(AudioTracksWindowTest, TheSoloMovesAndRemovingTheSoloedTrackClearsIt) {
    AudioTracksWindow window(activeWindow);
    QTest::mouseClick(window.rows().at(0)->soloButton(), Qt::LeftButton);
    EXPECT_EQ(soloStates(window), (QStringList{"Solo badge Unsolo", "Solo"}));
    // Soloing the second row takes the solo from the first, so at most one row has the badge.
    QTest::mouseClick(window.rows().at(1)->soloButton(), Qt::LeftButton);
    EXPECT_EQ(soloStates(window), (QStringList{"Solo", "Solo badge Unsolo"}));
    EXPECT_EQ(vm.editing.undoManager.undoMenuItemTitle(), "Undo Solo Audio Track 2");

    // The removed row holds the solo. Its ID must be cleared with it, and the last undo title
    // names the removal, not a separate solo change.
    QTest::mouseClick(window.rows().at(1)->removeButton(), Qt::LeftButton);
    EXPECT_EQ(vm.audio.soloAudioTrackID(), std::nullopt);
    EXPECT_EQ(soloStates(window), QStringList{"Solo"});
    EXPECT_EQ(vm.editing.undoManager.undoMenuItemTitle(), "Undo Remove Audio Track 2");
}

TEST_F(AudioTracksWindowTest, EmptyStates) {
    activeWindow.activeViewModel.set(nullptr);
    AudioTracksWindow window(activeWindow);
    EXPECT_EQ(window.currentPage(), window.noFileState());
    EXPECT_EQ(window.noFileState()->title(), "No File Loaded");
    EXPECT_FALSE(window.addTrackAction()->isVisible()) << "no menu without a main window";

    // A view model without a file shows the same page as no view model, but the add action becomes
    // visible.
    TrimViewModel empty;
    activeWindow.activeViewModel.set(&empty);
    EXPECT_EQ(window.currentPage(), window.noFileState());
    EXPECT_TRUE(window.addTrackAction()->isVisible());

    // Also takes the window off `empty`, which is declared after `window` and so destroyed before
    // it.
    activeWindow.activeViewModel.set(&vm);
    EXPECT_NE(window.currentPage(), window.noFileState());
    EXPECT_NE(window.currentPage(), window.noTracksState());
    EXPECT_EQ(window.rows().size(), 2);
    EXPECT_TRUE(window.footer()->text().startsWith("Solo affects preview only."));
    // The list copies both IDs before the loop starts, since removing the first track shifts the
    // positions in audioTracks().
    for (const QUuid& id : {vm.audio.audioTracks()[0].id, vm.audio.audioTracks()[1].id}) vm.removeAudioTrack(id);
    EXPECT_EQ(window.currentPage(), window.noTracksState());
    EXPECT_EQ(window.noTracksState()->title(), "No Active Audio Tracks");
    // With every track removed, the menu offers both for restoring, in their original order.
    EXPECT_EQ(menuEntries(window), (QStringList{"[From Current Video]", "Audio Track 1", "Audio Track 2", "From File…"}));
}
