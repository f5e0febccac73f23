// The playlist's visually-similar batch scan against a shell loop of
// `ffmpeg -skip_frame nokey -i F -vf scale=320:-2 -f null -` runs over the
// same files (the tool decoding the same keyframes at the same size), in the
// same run, at 10 and 100 files. The clips are copies of one generated clip:
// 10 s, 640x360 H.264 with a keyframe every second.
//
// Ours runs in a child process: a window's playlist of the clips, the batch
// started from the first clip at 2 s and awaited on the event loop, with
// fixed-length segments, so the figure is the scan's own: a clip that is one
// long shot gives the shot detector no boundary, and it would then search
// again around every later match. Its wall
// time is the batch's; its peak memory is the child's (getrusage through
// wait4). Each tool run goes through /usr/bin/time, and the largest peak is
// reported. Rounds alternate ours and the loop; times are medians.
//
// Usage: bench_batch_scan [work folder]   (default /tmp/tessaly-bench/batch-scan)

#include "BatchBench.h"
#include "core/ShotDetectionSettings.h"
#include "core/TrimViewModel.h"
#include "detection/ReferenceFrameScanner.h"
#include "platform/media/MediaAsset.h"
#include "platform/system/PreferenceKeys.h"
#include "platform/system/Preferences.h"

#include <QSettings>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

using namespace tessaly;
namespace fs = std::filesystem;

namespace {

// The child's part. Returns the batch's wall time and the segments found.
std::pair<double, int> runOurBatch(const std::vector<fs::path>& clips) {
    // Preferences of the child's own, in the work folder.
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                       QString::fromStdString((clips.front().parent_path().parent_path() / "settings").string()));
    Preferences::shared().setValue(PreferenceKeys::ShotDetection::segmentMode, QStringLiteral("fixedSegment"));
    TrimViewModel vm;
    // The clock starts before the files are probed (the tool probes each)
    // and takes in the reference capture.
    QElapsedTimer clock;
    clock.start();
    std::vector<PlaylistItem> items;
    for (const fs::path& clip : clips) {
        const QString path = QString::fromStdString(clip.string());
        items.push_back(PlaylistItem::make(QUrl::fromLocalFile(path), MediaAsset::probe(path).duration()));
    }
    vm.playlist.items.set(items);
    const QString first = QString::fromStdString(clips.front().string());
    const auto reference = ReferenceFrameScanner::captureReference(
        first, MediaTime::make(2, 1), ShotDetectionSettings::similarShotScanConfiguration());
    bench::awaitSeconds([&] { return vm.playlist.startBatchVisualScan(reference, QUrl::fromLocalFile(first)); });
    const double seconds = clock.nsecsElapsed() / 1e9;
    int segments = 0;
    for (const PlaylistItem& item : vm.playlist.items()) segments += int(item.segments.size());
    return {seconds, segments};
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::path("/tmp/tessaly-bench/batch-scan");
    fs::create_directories(dir);
    const std::vector<fs::path> all = bench::clipCopies(
        dir, "source_10s_640x360.mp4",
        {"-f", "lavfi", "-i", "testsrc2=s=640x360:r=30:d=10", "-c:v", "libx264", "-preset", "veryfast", "-g", "30",
         "-keyint_min", "30", "-sc_threshold", "0", "-pix_fmt", "yuv420p"},
        100);
    if (all.empty()) {
        std::fprintf(stderr, "could not generate the clips\n");
        return 1;
    }
    for (int count : {10, 100}) {
        const std::vector<fs::path> clips(all.begin(), all.begin() + count);
        const auto [ours, tool] = bench::alternateRuns(
            [&] { return bench::runInChild("bench_batch_scan", [&] { return runOurBatch(clips); }); },
            [&] {
                return bench::toolLoop(clips, dir / "tool_peak.txt", [](const fs::path& clip) {
                    return std::vector<std::string>{"-v",  "error",         "-skip_frame", "nokey", "-i", clip.string(),
                                                    "-vf", "scale=320:-2", "-f",          "null",  "-"};
                });
            });
        std::printf("%d files of 10 s, visually similar to the first at 2 s (%d segments)\n", count, ours.count);
        bench::printBatch(ours, "ffmpeg loop", tool);
    }
    return 0;
}
