/*
 * Runs the proxy and audio-only exports of the view model against real clips and checks the save
 * panel they offer, the files they write and the messages they leave. The fixture supplies the
 * model as vm and a scripted desktop, whose answers are queued before an export starts and whose
 * panels are recorded for later checks. Preferences and the free-space reader are shared beyond
 * one test, so tests that change them mind their state. Written files are probed for duration and
 * streams, because a success message alone proves little.
 */
#include "export/ExportCommandTestSupport.h"
#include "support/TrimViewModelTestAccess.h"
#include "export/VideoTrimExporter.h"

#include <QTest>

using namespace tessaly;
using namespace tessaly::testing;

namespace {

using TrimViewModelExportAudioProxy = ExportCommandTest;

}  // namespace

TEST_F(TrimViewModelExportAudioProxy, ProxyOffersQualitiesRenamesAndRemembersTheChoice) {
    // Two segments of one second each, hence the two seconds expected of the proxy.
    setSegments({{0.5, 1.5}, {3, 4}});
    writable(vm.source.selectedDisplayAspect).set(TrimViewModel::DisplayAspect::ratio4x3);
    desktop->saveAnswers.push_back({outPath("proxy.mp4"), 2});  // picks High
    waitFor(vm.exportProxy());

    ASSERT_EQ(desktop->savePanels.size(), 1u);
    const auto& panel = desktop->savePanels[0];
    EXPECT_EQ(panel.proposedName, "clip_trimmed_proxy_med.mp4");
    EXPECT_EQ(panel.allowedExtensions, QStringList{"mp4"});
    EXPECT_EQ(panel.directory, QDir(dir.filePath("document")).absolutePath());
    ASSERT_TRUE(panel.choice);
    EXPECT_EQ(panel.choice->label, "Quality:");
    EXPECT_EQ(panel.choice->items, (QStringList{"Low", "Medium", "High"}));
    EXPECT_EQ(panel.choice->selectedIndex, 1);
    // The proposal is made for Medium. Moving the choice to High has to change the ending from
    // _med to _hq, even though the file is then saved under the typed name.
    EXPECT_EQ(desktop->rewrittenNames, QStringList{"clip_trimmed_proxy_hq.mp4"});

    EXPECT_FALSE(vm.presentation.showError()) << vm.presentation.errorMessage().value_or("").toStdString();
    EXPECT_EQ(vm.presentation.statusMessage(), QString::fromUtf8("Proxy export complete \u2013 High (2 segments) \u00B7 4:3"));
    EXPECT_FALSE(vm.exporting.isExporting());
    // The choice is stored as a word and not as its position in the list.
    EXPECT_EQ(Preferences::shared().stringValue("proxy.lastQuality"), "high");
    // Cut exactly at the in and out points, not at keyframes.
    EXPECT_NEAR(fixtures::probeDuration(outPath("proxy.mp4").toStdString()), 2.0, 0.1);
    EXPECT_EQ(outFiles(), QStringList{"proxy.mp4"});
}

// Whoever hears that a proxy is written may end the program at once (a
// window closing, this test returning): the encoder the export held is
// freed by then. The test ends on the report, not on the job's future, so
// the sanitizer build's leak check at the exit sees anything left.
TEST_F(TrimViewModelExportAudioProxy, ProxyHoldsNothingOnceItReportsItsEnd) {
    setSegments({{0.5, 1.5}});
    desktop->saveAnswers.push_back({outPath("proxy.mp4"), 0});
    (void)vm.exportProxy();
    // The flag must already be set when exportProxy returns. Otherwise the wait below could
    // succeed before the export had begun.
    ASSERT_TRUE(vm.exporting.isExporting());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !vm.exporting.isExporting(); }, 120000));
    EXPECT_EQ(vm.presentation.statusMessage(), QString::fromUtf8("Proxy export complete \u2013 Low (1 segment)"));
}

// Each row sets or removes two preferences, opens the panel and checks the proposed name and the
// quality stored afterwards. An unknown stored word such as "ultra" falls back to Medium. A stored
// suffix replaces "_trimmed", while the proxy ending is still added after it.
TEST_F(TrimViewModelExportAudioProxy, StoredQualityAndTemplateShapeTheProposal) {
    struct Case {
        std::optional<QString> stored;
        std::optional<QString> suffix;
        int pick;  // -1: cancel
        QString proposed;
        std::optional<QString> storedAfter;
    };
    const std::vector<Case> cases{
        {"ultra", {}, 0, "clip_trimmed_proxy_med.mp4", "low"},
        {"low", "_{segments}x", -1, "clip_1x_proxy_low.mp4", "low"},  // cancel keeps the stored quality
        {"high", "_{aspect}", -1, "clip_4x3_proxy_hq.mp4", "high"},
    };
    // Gives the {aspect} placeholder its 4x3. The {segments} placeholder yields 1 here although no
    // segment is set, as the whole file counts as one.
    writable(vm.source.sourceDisplayAspectRatio).set(4.0 / 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.proposed.toStdString());
        auto& prefs = Preferences::shared();
        // A row without a value removes the preference, so nothing from the row before it remains
        // in force.
        c.stored ? prefs.setValue("proxy.lastQuality", *c.stored) : prefs.remove("proxy.lastQuality");
        c.suffix ? prefs.setValue("exportNaming.suffix", *c.suffix) : prefs.remove("exportNaming.suffix");
        desktop->savePanels.clear();
        // Confirming with an unwritable path still stores the choice.
        if (c.pick >= 0) desktop->saveAnswers.push_back({"/nonexistent-folder/p.mp4", c.pick});
        waitFor(vm.exportProxy());
        ASSERT_EQ(desktop->savePanels.size(), 1u);
        EXPECT_EQ(desktop->savePanels[0].proposedName, c.proposed);
        EXPECT_EQ(prefs.stringValue("proxy.lastQuality"), c.storedAfter);
        EXPECT_FALSE(vm.exporting.isExporting());
    }
}

TEST_F(TrimViewModelExportAudioProxy, ProxyWithoutRoomWritesAndRemovesNothing) {
    // Pretends that the disk has 1024 bytes left, which is too little for the proxy.
    VideoTrimExporter::setFreeSpaceReaderForTesting([](const QString&) { return std::optional<int64_t>(1024); });
    {
        QFile existing(outPath("proxy.mp4"));
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
        existing.write("old proxy");
    }
    desktop->saveAnswers.push_back({outPath("proxy.mp4")});
    waitFor(vm.exportProxy());
    // The reader is shared by all exports in the process, so it is put back before the checks and
    // cannot affect the tests that follow.
    VideoTrimExporter::setFreeSpaceReaderForTesting({});
    EXPECT_TRUE(vm.presentation.showError());
    EXPECT_TRUE(vm.presentation.errorMessage().value_or("").startsWith("Not enough free space in \"out\"."))
        << vm.presentation.errorMessage().value_or("").toStdString();
    EXPECT_FALSE(vm.exporting.isExporting());
    EXPECT_FALSE(vm.presentation.statusMessage());
    EXPECT_EQ(outFiles(), QStringList{"proxy.mp4"});
    // Nine bytes is the length of "old proxy": the space check has to come before the old file is
    // removed or opened for writing.
    EXPECT_EQ(QFileInfo(outPath("proxy.mp4")).size(), 9);
}

TEST_F(TrimViewModelExportAudioProxy, AudioIsNamedWithoutTheTemplateAndWritten) {
    // Would turn a trimmed movie's name into clip_2x-style text if it applied; the proposed name
    // below shows that audio exports ignore it.
    Preferences::shared().setValue("exportNaming.suffix", "_{segments}");
    setSegments({{0.5, 1.5}, {3, 4}});
    desktop->saveAnswers.push_back({outPath("sound.m4a")});
    waitFor(vm.exportAudio());
    ASSERT_EQ(desktop->savePanels.size(), 1u);
    EXPECT_EQ(desktop->savePanels[0].proposedName, "clip_audio.m4a");
    EXPECT_EQ(desktop->savePanels[0].allowedExtensions, QStringList{"m4a"});
    EXPECT_FALSE(vm.presentation.showError()) << vm.presentation.errorMessage().value_or("").toStdString();
    EXPECT_EQ(vm.presentation.statusMessage(), "Audio export complete (2 segments)");
    EXPECT_NEAR(fixtures::probeDuration(outPath("sound.m4a").toStdString()), 2.0, 0.1);
    Preferences::shared().remove("exportNaming.suffix");
}

TEST_F(TrimViewModelExportAudioProxy, AudioErrorsAndCancelledPanels) {
    waitFor(vm.exportAudio());  // cancelled
    EXPECT_FALSE(vm.presentation.statusMessage());
    EXPECT_FALSE(vm.presentation.showError());

    // A file without sound.
    const QString silent = documentPath("silent.mp4");
    ASSERT_TRUE(QFile::copy(q(fixtures::exportClip(fixtures::ExportClip::silentMp4)), silent));
    // Asset and URL are replaced together, so that both describe the silent file.
    writable(vm.source.asset).set(std::make_shared<MediaAsset>(MediaAsset::probe(silent)));
    writable(vm.source.sourceURL).set(QUrl::fromLocalFile(silent));
    desktop->saveAnswers.push_back({outPath("silent_audio.m4a")});
    waitFor(vm.exportAudio());
    EXPECT_FALSE(vm.exporting.isExporting());
    EXPECT_TRUE(vm.presentation.showError());
    EXPECT_EQ(vm.presentation.errorMessage(), "This file has no audio track to export.");
    EXPECT_FALSE(vm.presentation.statusMessage());
    EXPECT_TRUE(outFiles().isEmpty());
}

// An unchanged list keeps the one source track, and an empty list has to give a movie without
// sound instead of falling back to the source's audio.
TEST_F(TrimViewModelExportAudioProxy, ProxyCarriesTheEditedAudioList) {
    setSegments({{0.5, 1.5}});
    const auto audio = vm.source.asset()->tracks(MediaType::audio);
    ASSERT_FALSE(audio.empty());
    std::vector<EditableAudioTrack> defaults(1);
    defaults[0].origin = AudioTrackOrigin::sourceAsset(audio[0].trackID);
    // The session defaults are what the current list is compared with to tell whether the user has
    // edited it. They stay the same for both rows.
    writable(vm.audio.sessionDefaultAudioTracks).set(defaults);
    struct Case {
        const char* file;
        std::vector<EditableAudioTrack> list;
        int audioStreams;
    };
    const std::vector<Case> cases{{"kept.mp4", defaults, 1}, {"silent.mp4", {}, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        writable(vm.audio.audioTracks).set(c.list);
        desktop->saveAnswers.push_back({outPath(c.file), 0});
        waitFor(vm.exportProxy());
        EXPECT_FALSE(vm.presentation.showError()) << vm.presentation.errorMessage().value_or("").toStdString();
        int audioStreams = 0;
        for (const auto& s : fixtures::probeStreams(outPath(c.file).toStdString())) audioStreams += s.type == "audio";
        EXPECT_EQ(audioStreams, c.audioStreams);
    }
}

TEST_F(TrimViewModelExportAudioProxy, ProxyOfAMissingListedTrackSaysSoOnce) {
    std::vector<EditableAudioTrack> list(1);
    // The clip has no track with ID 99, so the export must fail when it looks the track up.
    list[0].origin = AudioTrackOrigin::sourceAsset(99);
    writable(vm.audio.audioTracks).set(list);
    desktop->saveAnswers.push_back({outPath("missing.mp4"), 0});
    waitFor(vm.exportProxy());
    EXPECT_FALSE(vm.exporting.isExporting());
    EXPECT_TRUE(vm.presentation.showError());
    // The whole text is compared, so a prefix added twice on the way to the alert would fail here.
    // No partial file may remain either.
    EXPECT_EQ(vm.presentation.errorMessage(), "Export failed: A selected source audio track could not be found.");
    EXPECT_TRUE(outFiles().isEmpty());
}
