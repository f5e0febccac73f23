// The playlist's trimmed batch ("Export Videos…" with one segment per item)
// against a shell loop of `ffmpeg -ss 1 -to 4 -i F -c copy` runs over the same
// files, in the same run, at 10 and 100 files. The clips are copies of one
// generated clip: 5 s, 640x360 H.264 with a keyframe every second, AAC.
//
// Ours runs in a child process that plays the window: a view model whose
// folder panel answers the output folder, the command awaited on the event
// loop. Its wall time is the command's; its peak memory is the child's
// (getrusage through wait4); its clock starts before the files are probed.
// Each tool run goes through /usr/bin/time, and the largest peak is
// reported. Rounds alternate ours and the loop; times are medians.
//
// Usage: bench_batch_export [work folder]   (default /tmp/tessaly-bench/batch)

#include "BatchBench.h"
#include "core/DesktopServices.h"
#include "core/TrimViewModel.h"
#include "platform/media/MediaAsset.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

using namespace tessaly;
namespace fs = std::filesystem;

namespace {

void resetFolder(const fs::path& folder) {
    fs::remove_all(folder);
    fs::create_directories(folder);
}

// The child's part: the playlist of the clips, each cut 1 s to 4 s, exported
// by the batch command. Returns the command's wall time (-1 on failure) and
// the files written.
std::pair<double, int> runOurBatch(const std::vector<fs::path>& clips, const fs::path& output) {
    TrimViewModel vm;
    auto panels = std::make_shared<bench::FolderAnswer>(QString::fromStdString(output.string()));
    vm.desktopServices = panels;
    // The clock starts before the files are probed: the tool probes each.
    QElapsedTimer clock;
    clock.start();
    std::vector<PlaylistItem> items;
    for (const fs::path& clip : clips) {
        const QString path = QString::fromStdString(clip.string());
        PlaylistItem item = PlaylistItem::make(QUrl::fromLocalFile(path), MediaAsset::probe(path).duration());
        item.segments.push_back({.inPoint = MediaTime::make(1, 1), .outPoint = MediaTime::make(4, 1)});
        items.push_back(std::move(item));
    }
    vm.playlist.items.set(items);
    bench::awaitSeconds([&] { return vm.playlist.exportVideos(); });
    const double seconds = clock.nsecsElapsed() / 1e9;
    const auto written = std::distance(fs::directory_iterator(output), fs::directory_iterator());
    return {panels->failed ? -1 : seconds, int(written)};
}

bench::BatchRun measureOurs(const std::vector<fs::path>& clips, const fs::path& output) {
    resetFolder(output);
    bench::BatchRun run = bench::runInChild("bench_batch_export", [&] { return runOurBatch(clips, output); });
    run.ok &= run.count == int(clips.size());
    return run;
}

bench::BatchRun measureTool(const std::vector<fs::path>& clips, const fs::path& output) {
    resetFolder(output);
    return bench::toolLoop(clips, output.parent_path() / "tool_peak.txt", [&](const fs::path& clip) {
        return std::vector<std::string>{"-y", "-v", "error", "-ss", "1", "-to", "4", "-i", clip.string(), "-c", "copy",
                                        (output / clip.filename()).string()};
    });
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::path("/tmp/tessaly-bench/batch");
    fs::create_directories(dir);
    const std::vector<fs::path> all = bench::clipCopies(
        dir, "source_5s_640x360.mp4",
        {"-f", "lavfi", "-i", "testsrc2=s=640x360:r=30:d=5", "-f", "lavfi", "-i", "sine=f=440:r=48000:d=5", "-c:v",
         "libx264", "-preset", "veryfast", "-g", "30", "-keyint_min", "30", "-sc_threshold", "0", "-pix_fmt", "yuv420p",
         "-c:a", "aac", "-b:a", "128k"},
        100);
    if (all.empty()) {
        std::fprintf(stderr, "could not generate the clips\n");
        return 1;
    }
    for (int count : {10, 100}) {
        const std::vector<fs::path> clips(all.begin(), all.begin() + count);
        const auto [ours, tool] = bench::alternateRuns([&] { return measureOurs(clips, dir / "ours"); },
                                                       [&] { return measureTool(clips, dir / "tool"); });
        std::printf("%d files, one segment each (1 s to 4 s of 5 s)\n", count);
        bench::printBatch(ours, "ffmpeg loop", tool);
    }
    return 0;
}
