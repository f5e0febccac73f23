// What the user sees is what is cut: for every kind of file users bring, the
// player after an exact seek, the grabber and an export from a keyframe show
// the frame ffmpeg's decoder shows at that time.

#include "fixtures/PassthroughFixtures.h"
#include "fixtures/ViewFixtures.h"
#include "platform/media/Player.h"
#include "support/ShownFrameOracle.h"

#include <QFile>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace tessaly;

namespace {

class ShownFrameOracle : public ::testing::TestWithParam<fixtures::ViewFixtureClass> {};

// The first frame, the keyframes after it, a frame inside a group of
// pictures and one near the end.
std::vector<double> timesToCheck(const oracle::ShownFrames& truth) {
    std::vector<double> times{0.0};
    int keyframes = 0;
    for (const auto& frame : truth.frames())
        if (frame.key && frame.time > 0.01 && keyframes++ < 2) times.push_back(frame.time);
    times.push_back(1.55);
    times.push_back(truth.frames().back().time - 0.05);
    return times;
}

}  // namespace

TEST_P(ShownFrameOracle, PlayerGrabberAndExportShowTheDecodersFrame) {
    const std::filesystem::path file = GetParam().make();
    const oracle::ShownFrames truth(file);
    ASSERT_TRUE(truth.error().empty()) << truth.error();
    ASSERT_GT(truth.frames().size(), 20u);

    Player player;
    ASSERT_TRUE(player.isUsable());
    QSignalSpy ready(&player, &Player::itemReady);
    player.load(QFile::decodeName(file.c_str()));
    ASSERT_TRUE(ready.wait(20000));
    for (double t : timesToCheck(truth)) {
        const oracle::ShownFrameCheck check = oracle::checkShownFrame(player, truth, file, t, true);
        EXPECT_TRUE(check.ok()) << check.text();
    }
}

INSTANTIATE_TEST_SUITE_P(FileClasses, ShownFrameOracle, ::testing::ValuesIn(fixtures::viewFixtureClasses()),
                         [](const auto& info) { return info.param.name; });

// A cut whose edit list hides the frames from its keyframe exports from its
// first shown frame: the export starts at the hidden keyframe and hides the
// same lead-in, so it starts with the frame shown at 0.
TEST(ShownFrameOracleEditList, ExportFromZeroStartsWithTheFirstShownFrame) {
    const auto file = fixtures::editListCutClip();
    const oracle::ShownFrames truth(file);
    const oracle::ShownFrameCheck check = oracle::checkExportStart(truth, file, 0.0);
    EXPECT_TRUE(check.ok()) << check.text();
}

// An all-intra file whose picture starts after zero: an in point on a frame
// exports from that frame, as from the same file without the offset.
TEST(ShownFrameOracleAllIntra, ExportFromAnInPointStartsWithTheFrameShownThere) {
    for (auto clip : {fixtures::ExportClip::allIntraOffset, fixtures::ExportClip::allIntraMpegTs}) {
        const auto file = fixtures::exportClip(clip);
        SCOPED_TRACE(file.filename().string());
        const oracle::ShownFrames truth(file);
        ASSERT_TRUE(truth.error().empty()) << truth.error();
        for (double t : {0.3, 0.7, 1.1, 1.5, 2.3}) {
            const oracle::ShownFrameCheck check = oracle::checkExportStart(truth, file, t);
            EXPECT_TRUE(check.ok()) << "in " << t << ": " << check.text();
        }
    }
}
