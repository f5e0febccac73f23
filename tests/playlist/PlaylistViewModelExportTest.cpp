/*
 * Exercises the playlist's batch exports end to end: trimmed files, joined files, one combined
 * video, audio and proxies. The fixture copies clips into a temporary folder, adds them with
 * optional segments, queues answers for the file panels and waits for each export's future.
 * Results are judged from outside, by file names, probed durations and brands, and packet hashes
 * that tell a stream copy from a re-encode. Alerts, log lines and progress values are collected
 * along the way. After each test the sources' checksums are compared, so an export that touches an
 * input fails even if its output is right.
 */
#include "core/PlaylistViewModel.h"
#include "support/Paths.h"
#include "core/TrimViewModel.h"
#include "export/FakeDesktopServices.h"
#include "export/ProxyQuality.h"
#include "export/VideoTrimExporter.h"
#include "fixtures/ExportFixtures.h"
#include "fixtures/Fixtures.h"
#include "fixtures/PassthroughFixtures.h"
#include "platform/system/Preferences.h"
#include "platform/system/SystemLog.h"
#include "support/LogCapture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <set>

using namespace tessaly;
using namespace tessaly::testing;
using fixtures::ExportClip;
using VideoTrimExporter::ProxyQuality;

namespace {

using Spans = std::vector<std::pair<double, double>>;

using tessaly::testing::q;
std::filesystem::path fs(const QString& path) { return path.toStdString(); }

// An unreadable file gives an empty array, which differs from any real sum, so a source that
// disappears during a test is reported by TearDown as changed.
QByteArray md5(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash hash(QCryptographicHash::Md5);
    hash.addData(&file);
    return hash.result();
}

// Being a set, the result drops order and repeats, and it is sorted as std::includes in copiedFrom
// requires.
std::set<std::string> packetHashes(const QString& file, const std::string& type) {
    std::set<std::string> result;
    for (const auto& packet : fixtures::probePackets(fs(file)))
        if (packet.type == type) result.insert(packet.hash);
    return result;
}

// Stream copy: every packet of that kind in the output is one of the source's.
bool copiedFrom(const QString& output, const QString& source, const std::string& type) {
    const auto written = packetHashes(output, type);
    const auto original = packetHashes(source, type);
    // std::includes is true for an empty range, so an output without packets of that type has to
    // be ruled out first.
    return !written.empty() && std::includes(original.begin(), original.end(), written.begin(), written.end());
}

// ffprobe prints the first video stream's size with x as separator, for example 1280x720. If
// nothing can be parsed the result stays 0 by 0.
std::pair<int, int> videoSize(const QString& file) {
    const std::string out = fixtures::runTool("/usr/bin/ffprobe", {"-v", "error", "-select_streams", "v:0",
                                                                  "-show_entries", "stream=width,height", "-of",
                                                                  "csv=p=0:s=x", file});
    int width = 0, height = 0;
    std::sscanf(out.c_str(), "%dx%d", &width, &height);
    return {width, height};
}

// A window's playlist with fake panels, source folders "in" and "other", an
// output folder "out", and the playlist's log lines. Every source file's
// checksum is taken when it is added and checked after the test.
class PlaylistViewModelExport : public ::testing::Test {
protected:
    // The level is kept so that failures can be told apart from the ordinary progress messages.
    struct Line {
        SystemLog::Level level;
        QString message;
    };

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        for (const char* sub : {"in", "other", "out"}) QDir(dir.path()).mkpath(sub);
        Preferences::shared().setValue("exportNaming.saveNextToOriginal", true);
        vm.desktopServices = desktop;
        // Records each announced change, including values a test sets by hand, so tests that
        // preset the progress either clear the list or expect that value in it.
        QObject::connect(&playlist.batchExportProgress, &ObservableBase::changed,
                         [this] { progress.push_back(playlist.batchExportProgress()); });
        observer.emplace([this](SystemLog::Level level, const QString& category, const QString& message) {
            std::scoped_lock hold(linesLock);
            if (category == "tessaly.Playlist") lines.push_back({level, message});
        });
    }

    void TearDown() override {
        // Has to go before the members are destroyed: lines, which the hook appends to, dies
        // before observer does.
        observer.reset();
        // The reader is not part of the fixture, so one set by a test would otherwise stay in
        // force for the tests after it.
        VideoTrimExporter::setFreeSpaceReaderForTesting({});
        for (const auto& [path, sum] : checksums) EXPECT_EQ(md5(path), sum) << path.toStdString() << " changed";
    }

    QString path(const QString& relative) const { return dir.filePath(relative); }

    // Copies `source` to `relative`, drops it onto the playlist and gives its
    // item these segments.
    void add(const std::filesystem::path& source, const QString& relative, const Spans& segments = {}) {
        const QString file = path(relative);
        // ASSERT leaves only this helper. The calling test goes on, with an item missing from the
        // playlist.
        ASSERT_TRUE(QFile::copy(q(source), file)) << file.toStdString();
        const size_t before = playlist.items().size();
        waitFor(playlist.addFiles({QUrl::fromLocalFile(file)}));
        ASSERT_EQ(playlist.items().size(), before + 1) << file.toStdString();
        std::vector<TrimSegment> kept;
        for (auto [in, out] : segments)
            kept.push_back({.inPoint = MediaTime::fromSeconds(in, 600), .outPoint = MediaTime::fromSeconds(out, 600)});
        // The new item is the last one, which the size check above has just confirmed. Without
        // segments an empty list is set, which the exports treat as the whole clip.
        playlist.updateSegments(playlist.items().back().id, kept);
        // A test that alters a source on purpose must store the new sum here as well, or TearDown
        // reports the file.
        checksums[file] = md5(file);
    }
    void add(ExportClip clip, const QString& relative, const Spans& segments = {}) {
        add(fixtures::exportClip(clip), relative, segments);
    }

    // Hidden and system entries are included, so a partial or temporary file left by an export
    // shows up in the comparison.
    QStringList files(const QString& folder = "out") const {
        return QDir(path(folder)).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }

    // Without a level the lines of all levels are returned, in the order they were logged.
    QStringList messages(std::optional<SystemLog::Level> level = {}) {
        std::scoped_lock hold(linesLock);
        QStringList result;
        for (const Line& line : lines)
            if (!level || line.level == *level) result << line.message;
        return result;
    }

    void expectNoFailure() {
        EXPECT_FALSE(playlist.isBatchExporting());
        // The streamed text is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(desktop->alerts.empty()) << desktop->alerts.front().informativeText.toStdString();
        EXPECT_TRUE(messages(SystemLog::Level::Error).isEmpty()) << messages().join('\n').toStdString();
    }

    // The one alert and the one failure line of a failed batch.
    void expectFailure(const QString& failurePrefix, const QString& textStart) {
        EXPECT_FALSE(playlist.isBatchExporting());
        // Alerts add up over the whole test, so this fits a test in which exactly one batch fails.
        // The logged line must be the prefix followed by the alert's full text.
        ASSERT_EQ(desktop->alerts.size(), 1u);
        EXPECT_EQ(desktop->alerts[0].title, "Export Failed");
        EXPECT_TRUE(desktop->alerts[0].informativeText.startsWith(textStart))
            << desktop->alerts[0].informativeText.toStdString();
        EXPECT_EQ(messages(SystemLog::Level::Error), QStringList{failurePrefix + desktop->alerts[0].informativeText});
    }

    QTemporaryDir dir;
    TrimViewModel vm;
    // Refers into vm, which therefore has to be declared first.
    PlaylistViewModel& playlist = vm.playlist;
    std::shared_ptr<FakeDesktopServices> desktop = std::make_shared<FakeDesktopServices>();
    std::vector<double> progress;
    std::mutex linesLock;
    std::optional<tessaly::testing::LogHook> observer;
    std::vector<Line> lines;
    std::map<QString, QByteArray> checksums;
};

}  // namespace

// As soon as one item has segments, the items without any are left out: B and D produce no file
// and do not count towards the progress, which moves in quarters for the four others.
TEST_F(PlaylistViewModelExport, TrimmedWritesTheItemsWithSegmentsByStreamCopy) {
    add(ExportClip::h264Aac, "in/A.mp4", {{1, 3}});
    add(ExportClip::h264Aac, "in/B.mp4");
    // The parts are given out of time order; together they keep 1 + 1.5 = 2.5 s.
    add(ExportClip::h264Aac, "in/C.mp4", {{3, 4}, {0.5, 2}});
    add(ExportClip::h264Aac, "in/D.mp4");
    add(ExportClip::h264Aac, "in/E.mp4", {{2, 5}});
    add(ExportClip::aviMp3, "in/F.avi", {{1, 3}});  // an AVI numbers its streams from 0
    desktop->folderAnswers.push_back(path("out"));
    waitFor(playlist.exportVideos());

    ASSERT_EQ(desktop->folderPanels.size(), 1u);
    EXPECT_EQ(desktop->folderPanels[0].message, "Choose a folder for the exported trimmed videos.");
    EXPECT_EQ(desktop->folderPanels[0].prompt, "Export Here");
    EXPECT_EQ(desktop->folderPanels[0].directory, path("in"));
    expectNoFailure();
    EXPECT_EQ(files(), (QStringList{"A_trimmed.mp4", "C_trimmed.mp4", "E_trimmed.mp4", "F_trimmed.mp4"}));
    EXPECT_EQ(progress, (std::vector<double>{1.0 / 4, 2.0 / 4, 3.0 / 4, 1.0}));
    EXPECT_EQ(messages(), QStringList{"Batch export complete"});
    // The kept durations, cut at keyframes (one every second) at worst.
    EXPECT_NEAR(fixtures::probeDuration(fs(path("out/A_trimmed.mp4"))), 2, 1);
    EXPECT_NEAR(fixtures::probeDuration(fs(path("out/C_trimmed.mp4"))), 2.5, 1);
    EXPECT_NEAR(fixtures::probeDuration(fs(path("out/E_trimmed.mp4"))), 3, 1);
    for (const char* type : {"video", "audio"})
        EXPECT_TRUE(copiedFrom(path("out/C_trimmed.mp4"), path("in/C.mp4"), type)) << type;
    const auto streams = fixtures::probeStreams(fs(path("out/F_trimmed.mp4")));
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].type, "video");
    EXPECT_EQ(streams[1].type, "audio");
    // The sound has to match the 2 s of the kept range closely, whereas the whole files above may
    // be off by up to a second.
    EXPECT_NEAR(streams[1].duration, 2, 0.05);
    EXPECT_TRUE(copiedFrom(path("out/F_trimmed.mp4"), path("in/F.avi"), "audio"));
}

TEST_F(PlaylistViewModelExport, TrimmedNamesNeverReplaceAnInputOrAnEarlierOutput) {
    // Same name from two folders; a source whose "_trimmed" name is another
    // item, exported into the sources' own folder; an older file that is no
    // input, replaced; a container outside the mapping.
    add(ExportClip::h264Aac, "in/Clip.MOV", {{1, 2}});
    add(ExportClip::h264Aac, "other/Clip.mov", {{2, 3}});
    add(ExportClip::h264Aac, "in/A.mov", {{1, 2}});
    // Has no segments, so it is not exported, but as a playlist item it still blocks its name:
    // A.mov has to move on to A_trimmed_2.mov.
    add(ExportClip::h264Aac, "in/A_trimmed.mov");
    add(ExportClip::mkvH264Aac, "in/M.mkv", {{1, 2}});
    add(ExportClip::h264Aac, "in/Old.mp4", {{1, 2}});
    QFile old(path("in/Old_trimmed.mp4"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("an older export");
    old.close();
    desktop->folderAnswers.push_back(path("in"));
    waitFor(playlist.exportVideos());

    expectNoFailure();
    // The extension is written in lower case, so Clip.MOV becomes Clip_trimmed.mov, and the mkv
    // source ends up as mp4. Old_trimmed.mp4 belongs to no item and is replaced under the same
    // name.
    EXPECT_EQ(files("in"), (QStringList{"A.mov", "A_trimmed.mov", "A_trimmed_2.mov", "Clip.MOV", "Clip_trimmed.mov",
                                        "Clip_trimmed_2.mov", "M.mkv", "M_trimmed.mp4", "Old.mp4",
                                        "Old_trimmed.mp4"}));
    // The first Clip keeps its output: the second took the next name.
    EXPECT_TRUE(copiedFrom(path("in/Clip_trimmed.mov"), path("in/Clip.MOV"), "video"));
    // Major brands are four characters long, so the two trailing spaces belong to the value. It
    // shows that the container really is QuickTime, not just the extension.
    EXPECT_EQ(fixtures::probeMajorBrand(fs(path("in/Clip_trimmed.mov"))), "qt  ");
    EXPECT_EQ(fixtures::probeMajorBrand(fs(path("in/M_trimmed.mp4"))), "isom");
    EXPECT_NEAR(fixtures::probeDuration(fs(path("in/Old_trimmed.mp4"))), 1, 1);
}

// With no segments anywhere the export joins instead of trimming. The two H.264 clips outnumber
// the HEVC one, so they are joined even though the HEVC clip comes first, and the odd one is
// copied under its own name.
TEST_F(PlaylistViewModelExport, JoinedWithoutSegmentsFollowsTheLargerGroup) {
    add(ExportClip::hevcAac, "in/First.mov");
    add(ExportClip::h264Aac, "in/A.mp4");
    add(ExportClip::h264Aac, "in/B.mp4");
    desktop->folderAnswers.push_back(path("out"));
    waitFor(playlist.exportVideos());

    EXPECT_EQ(desktop->folderPanels.at(0).message, "Choose a folder for the concatenated output.");
    expectNoFailure();
    // Names sort by case here, so the capital F comes before the small c.
    EXPECT_EQ(files(), (QStringList{"First.mov", "combined.mp4"}));
    EXPECT_EQ(fixtures::probeMajorBrand(fs(path("out/combined.mp4"))), "isom");
    // Two clips of 6 s each.
    EXPECT_NEAR(fixtures::probeDuration(fs(path("out/combined.mp4"))), 12, 0.1);
    EXPECT_EQ(md5(path("out/First.mov")), md5(path("in/First.mov")));
    EXPECT_EQ(messages(), (QStringList{"Concatenated to combined.mp4", "Exported separately: First.mov",
                                       "Batch export complete"}));
    // The join and the separate copy together make a single progress step.
    EXPECT_EQ(progress, std::vector<double>{1.0});
}

TEST_F(PlaylistViewModelExport, JoiningOneItemCopiesItAndNoneFails) {
    add(ExportClip::h264Aac, "in/Only.mp4");
    desktop->folderAnswers.push_back(path("out"));
    waitFor(playlist.exportVideos());
    expectNoFailure();
    EXPECT_EQ(files(), QStringList{"Only.mp4"});
    EXPECT_EQ(messages(), (QStringList{"Exported separately: Only.mp4", "Batch export complete"}));
    EXPECT_EQ(progress, std::vector<double>{1.0});

    // Emptying the playlist does not keep the folder panel from opening; the failure comes after a
    // folder has been chosen.
    playlist.items.set({});
    progress.clear();
    desktop->folderAnswers.push_back(path("out"));
    waitFor(playlist.exportVideos());
    EXPECT_EQ(desktop->folderPanels.size(), 2u);
    expectFailure("Batch export failed: ", "No items to concatenate.");
    // expectFailure compares only the start of the text, so the full wording is checked here.
    EXPECT_EQ(desktop->alerts[0].informativeText, "No items to concatenate.");
    EXPECT_EQ(progress, std::vector<double>{0.0});  // reset when the batch starts, then held
}

TEST_F(PlaylistViewModelExport, CombinedLaysTheKeptPartsBackToBack) {
    add(ExportClip::h264Aac, "in/A.mp4", {{1, 3}});
    add(ExportClip::h264Aac, "in/B.mp4");
    desktop->saveAnswers.push_back({path("out/all.mp4")});
    waitFor(playlist.exportCombinedVideo());

    ASSERT_EQ(desktop->savePanels.size(), 1u);
    const auto& panel = desktop->savePanels[0];
    EXPECT_EQ(panel.title, "Export Combined Video");
    EXPECT_EQ(panel.message, "Choose where to save the combined video (segments where set, otherwise whole clips, "
                             "in playlist order).");
    EXPECT_EQ(panel.proposedName, "combined.mp4");
    EXPECT_EQ(panel.allowedExtensions, QStringList{"mp4"});
    EXPECT_EQ(panel.directory, path("in"));
    expectNoFailure();
    // 2 s kept from A plus all 6 s of B.
    EXPECT_NEAR(fixtures::probeDuration(fs(path("out/all.mp4"))), 8, 1);
    EXPECT_TRUE(copiedFrom(path("out/all.mp4"), path("in/B.mp4"), "video"));
    EXPECT_EQ(messages(), QStringList{"Combined segment export complete"});
    EXPECT_EQ(progress, std::vector<double>{1.0});
}

TEST_F(PlaylistViewModelExport, CombinedRefusesAPlaylistFileAndNeedsItems) {
    add(ExportClip::h264Aac, "in/A.mov", {{1, 3}});
    add(ExportClip::h264Aac, "in/B.mov");
    // The chosen target is itself an item of the playlist, so the export has to fail before
    // anything is written to it.
    desktop->saveAnswers.push_back({path("in/B.mov")});
    waitFor(playlist.exportCombinedVideo());
    EXPECT_EQ(desktop->savePanels.at(0).proposedName, "combined.mov");
    expectFailure("Combined export failed: ", "Concatenation failed: ");
    EXPECT_EQ(files("in"), (QStringList{"A.mov", "B.mov"}));  // B's checksum is checked after the test

    playlist.items.set({});
    waitFor(playlist.exportCombinedVideo());
    // The count is still that of the first call: with no items the combined export returns before
    // showing its panel, unlike exportVideos.
    EXPECT_EQ(desktop->savePanels.size(), 1u);
}

TEST_F(PlaylistViewModelExport, AudioTakesFreeNamesAndSkipsFilesWithoutSound) {
    add(ExportClip::h264Aac, "in/Clip.mp4", {{1, 3}});
    add(ExportClip::silentMp4, "in/Silent.mp4");
    add(ExportClip::silentMp4, "other/Silent.mp4", {{0.5, 1}, {2, 2.5}});
    // The second run meets the first run's file and must step aside to _2. Trimmed exports, by
    // contrast, replace an older output that is no input.
    for (int run = 0; run < 2; ++run) {
        desktop->folderAnswers.push_back(path("out"));
        waitFor(playlist.exportAudioBatch());
    }
    EXPECT_EQ(desktop->folderPanels.at(0).message, "Choose a folder for the exported audio files (M4A).");
    EXPECT_EQ(desktop->folderPanels.at(0).prompt, "Export Here");
    expectNoFailure();
    EXPECT_EQ(files(), (QStringList{"Clip_audio.m4a", "Clip_audio_2.m4a"}));
    const QString skip = QString::fromUtf8("Skipping Silent \u2014 no audio tracks");
    EXPECT_EQ(messages(), (QStringList{skip, skip, "Batch audio export complete", skip, skip,
                                       "Batch audio export complete"}));
    // Skipped files count as steps, so three items move in thirds. The 0 in the middle is the
    // second run's reset from 1.0; the first run started at 0 and had no change to announce.
    EXPECT_EQ(progress, (std::vector<double>{1.0 / 3, 2.0 / 3, 1.0, 0, 1.0 / 3, 2.0 / 3, 1.0}));
    const auto streams = fixtures::probeStreams(fs(path("out/Clip_audio.m4a")));
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].type, "audio");
    EXPECT_TRUE(copiedFrom(path("out/Clip_audio.m4a"), path("in/Clip.mp4"), "audio"));
}

TEST_F(PlaylistViewModelExport, ProxiesFitTheQualityAndCheckForRoom) {
    add(fixtures::proxySource(1600, 900, 10, 1.0), "in/Clip.mp4");
    // An item without ranges is skipped without a progress step.
    add(ExportClip::h264Aac, "in/Unknown.mp4");
    // An indefinite duration leaves an item without segments with no range to export.
    playlist.items.modify([](auto& all) { all[1].duration = MediaTime::indefinite(); });
    desktop->folderAnswers.push_back(path("out"));
    waitFor(playlist.exportProxyBatch(ProxyQuality::medium));

    EXPECT_EQ(desktop->folderPanels.at(0).message, "Choose a folder for the re-encoded MP4 files.");
    expectNoFailure();
    EXPECT_EQ(files(), QStringList{"Clip_proxy_med.mp4"});
    const auto [width, height] = videoSize(path("out/Clip_proxy_med.mp4"));
    // The 1600 by 900 source is scaled to a longer side of 1280, which makes it 1280 by 720.
    EXPECT_EQ(std::max(width, height), 1280);
    // The sum of the remainders is 0 only if both sides are even.
    EXPECT_EQ(width % 2 + height % 2, 0) << width << "x" << height;
    EXPECT_FALSE(copiedFrom(path("out/Clip_proxy_med.mp4"), path("in/Clip.mp4"), "video"));
    EXPECT_EQ(messages(), QStringList{"Batch proxy export complete"});
    // Half is the final value: the first of two items is done and the skipped one adds nothing.
    EXPECT_EQ(progress, std::vector<double>{0.5});

    // 100 s at Low needs 29227216 bytes.
    playlist.items.modify([](auto& all) {
        all.erase(all.begin() + 1);
        // The segment runs far past the clip's end; it only serves to raise the estimated size.
        all[0].segments = {{.inPoint = MediaTime::zero(), .outPoint = MediaTime::fromSeconds(100, 600)}};
    });
    // One byte less than needed, which pins the check to its exact limit.
    VideoTrimExporter::setFreeSpaceReaderForTesting([](const QString&) { return std::optional<int64_t>(29227215); });
    desktop->folderAnswers.push_back(path("out"));
    waitFor(playlist.exportProxyBatch(ProxyQuality::low));
    expectFailure("Batch proxy export failed: ", "Not enough free space in");
    EXPECT_EQ(files(), QStringList{"Clip_proxy_med.mp4"});
}

TEST_F(PlaylistViewModelExport, TheFirstFailureEndsTheBatchAndKeepsEarlierFiles) {
    for (const char* name : {"A", "B", "C", "D", "E"}) add(ExportClip::h264Aac, QString("in/%1.mp4").arg(name), {{1, 2}});
    // C is damaged after it was added.
    QFile damaged(path("in/C.mp4"));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damaged.write("no longer a movie");
    damaged.close();
    // The damage is deliberate, so the stored sum is renewed and TearDown accepts the file.
    checksums[path("in/C.mp4")] = md5(path("in/C.mp4"));
    desktop->folderAnswers.push_back(path("out"));
    waitFor(playlist.exportVideos());

    expectFailure("Batch export failed: ", "Export failed: ");
    EXPECT_EQ(files(), (QStringList{"A_trimmed.mp4", "B_trimmed.mp4"}));
    // Two of five items finished. The progress stays at 0.4 after the failure, and D and E are not
    // exported although they are intact.
    EXPECT_EQ(progress, (std::vector<double>{0.2, 0.4}));
    EXPECT_DOUBLE_EQ(playlist.batchExportProgress(), 0.4);
}

TEST_F(PlaylistViewModelExport, ACancelledBatchEndsSilentlyAndLeavesNoPartialFile) {
    // Stopped by the playlist's own cancel, then by the window closing.
    const std::vector<std::function<void()>> stoppers{[this] { playlist.cancelBatchExports(); },
                                                      [this] { vm.teardown(); }};
    const auto source = fixtures::proxySource(640, 360, 25, 4.0);
    for (const char* name : {"A", "B", "C"}) add(source, QString("in/%1.mp4").arg(name));
    // The teardown comes in the last round, so no export is started on the view model after it.
    for (size_t i = 0; i < stoppers.size(); ++i) {
        SCOPED_TRACE(i);
        // A folder for each round, so the second does not meet the first round's A_proxy_low.mp4.
        const QString folder = QString("out%1").arg(i);
        QDir(dir.path()).mkpath(folder);
        // After the first round the progress stands at 1/3. Setting it to 0 before clearing the
        // list keeps this reset, and the one at the batch's start, out of the recorded values.
        playlist.batchExportProgress.set(0);
        progress.clear();
        // The first value above 0 means that A is finished, so the stop arrives from inside that
        // change signal, before B can be completed.
        auto stopAfterFirst = QObject::connect(&playlist.batchExportProgress, &ObservableBase::changed, [&, i] {
            if (playlist.batchExportProgress() > 0) stoppers[i]();
        });
        desktop->folderAnswers.push_back(path(folder));
        waitFor(playlist.exportProxyBatch(ProxyQuality::low));
        // The lambda refers to locals of this test and would otherwise add a second stopper in the
        // next round.
        QObject::disconnect(stopAfterFirst);

        expectNoFailure();
        EXPECT_TRUE(messages().isEmpty()) << messages().join('\n').toStdString();
        // A was complete before the stop and stays; an unfinished B must leave nothing behind, not
        // even a hidden file.
        EXPECT_EQ(files(folder), QStringList{"A_proxy_low.mp4"});
        EXPECT_NEAR(fixtures::probeDuration(fs(path(folder + "/A_proxy_low.mp4"))), 4, 0.2);
        EXPECT_EQ(progress, std::vector<double>{1.0 / 3});
    }
}

TEST_F(PlaylistViewModelExport, ACancelledPanelChangesNothing) {
    add(ExportClip::h264Aac, "in/A.mp4", {{1, 2}});
    playlist.batchExportProgress.set(0.75);
    // No answers are queued, so each of the four panels counts as cancelled.
    waitFor(playlist.exportVideos());
    waitFor(playlist.exportCombinedVideo());
    waitFor(playlist.exportAudioBatch());
    waitFor(playlist.exportProxyBatch(ProxyQuality::high));
    EXPECT_EQ(desktop->folderPanels.size(), 3u);
    EXPECT_EQ(desktop->savePanels.size(), 1u);
    EXPECT_FALSE(playlist.isBatchExporting());
    EXPECT_EQ(playlist.batchExportProgress(), 0.75);
    // The one entry is the value set by hand above; a batch that had started would have added its
    // reset to 0.
    EXPECT_EQ(progress, std::vector<double>{0.75});
    EXPECT_TRUE(messages().isEmpty());
    EXPECT_TRUE(files().isEmpty());
}

// Shots saved from the editor carry their keyframe-aligned bounds; four shots
// inside three groups of pictures are written as those three seconds once,
// not as six, by every batch export that writes one file per item.
TEST_F(PlaylistViewModelExport, WidenedShotsAreWrittenOnceInEachFile) {
    add(ExportClip::h264Aac, "in/Shots.mp4");
    std::vector<TrimSegment> shots;
    // Widened to the keyframes at whole seconds, the shots become 0 to 1, 0 to 2, 1 to 2 and 1 to
    // 3. Their lengths add up to 6 s, but together they cover only 0 to 3.
    for (auto [in, out] : Spans{{0.2, 0.6}, {0.6, 1.3}, {1.3, 1.7}, {1.7, 2.4}}) {
        shots.push_back({.inPoint = MediaTime::fromSeconds(in, 600), .outPoint = MediaTime::fromSeconds(out, 600)});
        shots.back().snapToKeyframes(std::vector<double>{0, 1, 2, 3, 4, 5}, 6.0);
    }
    playlist.updateSegments(playlist.items().back().id, shots);

    desktop->folderAnswers.push_back(path("out"));
    waitFor(playlist.exportVideos());
    desktop->folderAnswers.push_back(path("out"));
    waitFor(playlist.exportAudioBatch());
    desktop->saveAnswers.push_back({path("out/all.mp4")});
    waitFor(playlist.exportCombinedVideo());
    expectNoFailure();
    for (const char* name : {"out/Shots_trimmed.mp4", "out/Shots_audio.m4a", "out/all.mp4"}) {
        SCOPED_TRACE(name);
        // The widened bounds lie on keyframes, so a tenth of a second is enough tolerance; writing
        // the overlaps twice would give 6 s.
        EXPECT_NEAR(fixtures::probeDuration(fs(path(name))), 3.0, 0.1);
    }
}
