#include "fixtures/Fixtures.h"

#include <QFile>
#include <QImage>
#include <functional>
#include <gtest/gtest.h>
#include <sched.h>

using namespace tessaly;

// The frame-coded clip is the oracle of every frame-accuracy test: check that
// the index read back from a decoded frame is the frame's own.
TEST(Fixtures, FrameCodedClipSpellsFrameIndex) {
    auto clip = fixtures::frameCodedClip({.seconds = 2.0});
    ASSERT_TRUE(std::filesystem::exists(clip));
    auto png = fixtures::cacheDir() / "framecoded_probe_45.png";
    fixtures::runTool("/usr/bin/ffmpeg", {"-y", "-loglevel", "error", "-i", QString::fromStdString(clip.string()),
                                          "-vf", "select=eq(n\\,45)", "-frames:v", "1",
                                          QString::fromStdString(png.string())});
    EXPECT_EQ(fixtures::readFrameIndex(QImage(QString::fromStdString(png.string()))), 45);
}

namespace {

QByteArray bytesOf(const std::filesystem::path& path) {
    QFile file(QString::fromStdString(path.string()));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs `make` with this thread, and so the tools it starts, on one CPU, as
// on a small machine.
std::filesystem::path onOneCpu(const std::function<std::filesystem::path()>& make) {
    cpu_set_t all, one;
    sched_getaffinity(0, sizeof all, &all);
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &all)) continue;
        CPU_SET(cpu, &one);
        break;
    }
    sched_setaffinity(0, sizeof one, &one);
    const auto path = make();
    sched_setaffinity(0, sizeof all, &all);
    return path;
}

}  // namespace

// Encoders that split their work by the CPUs they may use write the same
// file on one CPU as on all of them. The audio goes first, so the video's
// thread count has to reach the second stream.
TEST(Fixtures, EncodersWriteTheSameFileOnAnyNumberOfCpus) {
    const std::vector<std::string> source{"-f", "lavfi", "-i", "testsrc2=s=384x216:r=25:d=1", "-f", "lavfi",
                                          "-i", "sine=d=1", "-map", "1", "-map", "0"};
    const struct {
        std::string name;
        std::vector<std::string> encoder;
    } cases[] = {
        {"x264.mp4", {"-c:v", "libx264", "-preset", "veryfast", "-c:a", "aac"}},
        {"mpeg2.mpg", {"-c:v", "mpeg2video", "-c:a", "mp2"}},
    };
    for (const auto& c : cases) {
        const auto args = fixtures::join(source, c.encoder);
        const auto all = fixtures::generate("cpus_all_" + c.name, args);
        const auto one = onOneCpu([&] { return fixtures::generate("cpus_one_" + c.name, args); });
        EXPECT_EQ(bytesOf(one), bytesOf(all)) << c.name;
    }
}
