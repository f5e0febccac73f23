/*
 * Checks the rules that turn view model state into the texts of the status strip, without any
 * widget. Each test writes observable values through writable() and calls the rules as plain
 * functions, which read the state at the moment of the call. The frame number depends on the
 * file's frame rate, the current time and the player's last frame, and the tooltip, frame timecode
 * and copy menu have to agree with it. Steps within a test build on the values set before them.
 */
#include "editor/StatusStripRules.h"
#include "core/FakePlayer.h"
#include "support/TrimViewModelTestAccess.h"

#include <gtest/gtest.h>

using namespace tessaly;
using namespace tessaly::StatusStripRules;

namespace {

// Makes one video track per rate, in order. A nullopt entry is a track whose rate is unknown, and
// an empty list gives details without tracks.
TrimViewModel::FileDetails withRates(std::initializer_list<std::optional<float>> rates) {
    TrimViewModel::FileDetails details;
    for (const auto& rate : rates) {
        TrimViewModel::VideoTrackDetails track;
        track.frameRate = rate;
        details.videoTracks.push_back(track);
    }
    return details;
}

QStringList titles(const std::vector<CopyItem>& items) {
    QStringList result;
    for (const auto& item : items) result << item.title;
    return result;
}

}  // namespace

TEST(StatusStripRules, FrameRateIsTheFirstTrackRateAboveZero) {
    EXPECT_EQ(frameRate(std::nullopt), std::nullopt);
    EXPECT_EQ(frameRate(withRates({})), std::nullopt);
    EXPECT_EQ(frameRate(withRates({std::nullopt, 24.0f})), 24.0f);
    // A rate of zero is passed over like an unknown one, and the search stops at 25 without
    // reaching 30.
    EXPECT_EQ(frameRate(withRates({0.0f, 25.0f, 30.0f})), 25.0f);
    EXPECT_EQ(frameRate(withRates({29.97f, 24.0f})), 29.97f);
}

TEST(StatusStripRules, FrameNumberTimecodeTooltipAndCopyMenu) {
    TrimViewModel vm;
    writable(vm.playback.currentTime).set(MediaTime::fromSeconds(60));

    // No file details: only the elapsed time.
    EXPECT_EQ(frameNumber(vm), std::nullopt);
    EXPECT_EQ(timecodeHelpText(vm), "Current frame timecode. Right-click to copy the elapsed time.");
    EXPECT_EQ(titles(timecodeCopyItems(vm)), QStringList{"Copy Timecode 00:01:00.000"});

    writable(vm.source.fileDetails).set(withRates({29.97f}));
    // 60 s x 29.97 is 1798.2, cut down to 1798.
    EXPECT_EQ(frameNumber(vm), 1798);
    // The frame timecode counts 30 frames to the second here: 1798 = 59 x 30 + 28. That is why it
    // reads just under a minute while the elapsed time is exactly one.
    EXPECT_EQ(frameTimecode(vm), "00:00:59:28");
    EXPECT_EQ(timecodeHelpText(vm),
              "Current frame timecode. Right-click to copy the frame number, elapsed time, or frame timecode.");
    const auto items = timecodeCopyItems(vm);
    EXPECT_EQ(titles(items),
              (QStringList{"Copy Frame Number 1798", "Copy Timecode 00:01:00.000", "Copy Frame Timecode 00:00:59:28"}));
    // An item's text is the bare value for the clipboard; the label is only in its title.
    EXPECT_EQ(items[0].text, "1798");
    EXPECT_EQ(items[2].text, "00:00:59:28");

    // The elapsed time is read again when the item is chosen.
    writable(vm.playback.currentTime).set(MediaTime::fromSeconds(3725.5));
    EXPECT_EQ(copiedText(items[1], vm), "01:02:05.500");
    // The frame number keeps the value from when the items were made. At 3725.5 s it would be
    // 111653.
    EXPECT_EQ(copiedText(items[0], vm), "1798");

    writable(vm.source.fileDetails).set(withRates({std::nullopt, 25.0f}));
    writable(vm.playback.currentTime).set(MediaTime::make(1999, 1000));
    // 1.999 s x 25 is 49.975: the number is cut, not rounded to 50, as frame 49 is still showing.
    EXPECT_EQ(frameNumber(vm), 49);

    // An invalid time: no frame items, the placeholder for the elapsed time.
    writable(vm.playback.currentTime).set(MediaTime::invalid());
    // The rate of 25 is still set, so the invalid time alone removes the frame items.
    EXPECT_EQ(titles(timecodeCopyItems(vm)), QStringList{"Copy Timecode --:--:--.---"});
    EXPECT_EQ(timecodeHelpText(vm), "Current frame timecode. Right-click to copy the elapsed time.");
}

// Past the start of the player's last frame the picture holds that frame:
// at the end of a file of frames 0-29 the number is 29, not 30.
TEST(StatusStripRules, FrameNumberAtTheEndIsTheLastFrames) {
    TrimViewModel vm;
    writable(vm.source.fileDetails).set(withRates({10.0f}));
    writable(vm.playback.currentTime).set(MediaTime::fromSeconds(3));
    EXPECT_EQ(frameNumber(vm), 30);  // no player, no last frame known
    auto player = std::make_shared<tessaly::testing::FakePlayer>();
    writable(vm.playback.player).set(player);
    // A player that has not reported a last frame does not limit the number either.
    EXPECT_EQ(frameNumber(vm), 30);
    player->lastFrame = MediaTime::fromSeconds(2.9, 600);
    // 3 s x 10 would be 30, but the last frame starts at 2.9 s, which is frame 29.
    EXPECT_EQ(frameNumber(vm), 29);
    EXPECT_EQ(frameTimecode(vm), "00:00:02:09");
    // Only the frame items are held at the last frame; the elapsed time still reads the full 3 s.
    EXPECT_EQ(titles(timecodeCopyItems(vm)),
              (QStringList{"Copy Frame Number 29", "Copy Timecode 00:00:03.000", "Copy Frame Timecode 00:00:02:09"}));
    writable(vm.playback.currentTime).set(MediaTime::fromSeconds(2.85, 600));
    // 2.85 s lies before the last frame's start, so the plain rule applies: 28.5 is cut to 28.
    EXPECT_EQ(frameNumber(vm), 28);
}

TEST(StatusStripRules, ReferenceBadgeNeedsBothTimeAndKind) {
    using Kind = TrimViewModel::ScanKind;
    TrimViewModel vm;
    writable(vm.scan.scanReferenceTime).set(MediaTime::fromSeconds(2));
    // A reference time without a scan kind gives no badge.
    EXPECT_EQ(referenceBadgeLabel(vm), std::nullopt);
    const std::pair<Kind, const char*> labels[] = {{Kind::similarShot, "Ref Frame"}, {Kind::similarFace, "Ref Face"},
                                                   {Kind::speech, "Speech"},         {Kind::object, "Ref Object"},
                                                   {Kind::silence, "Audio"},         {Kind::blackFrames, "Black"}};
    for (const auto& [kind, label] : labels) {
        writable(vm.scan.lastScanKind).set(kind);
        EXPECT_EQ(referenceBadgeLabel(vm), label);
    }
    // The last kind is still set from the loop, so clearing the time alone must remove the badge.
    writable(vm.scan.scanReferenceTime).set(std::nullopt);
    EXPECT_EQ(referenceBadgeLabel(vm), std::nullopt);
}

TEST(StatusStripRules, StatusLineCountsFoundCandidatesInTheRecognitionPhase) {
    TrimViewModel vm;
    EXPECT_EQ(statusLine(vm), std::nullopt);
    // The message lasts an hour, so it cannot expire while the test runs.
    vm.showStatus(QStringLiteral("Scanning similar shots…"), std::chrono::hours(1));
    writable(vm.scan.activeScanKind).set(TrimViewModel::ScanKind::similarShot);
    writable(vm.scan.scanCandidateCount).set(3);
    // Three candidates are counted already, but without recognition progress the message stays as
    // it was given.
    EXPECT_EQ(statusLine(vm)->fullText(), "Scanning similar shots…");

    writable(vm.scan.recognitionPhaseProgress).set(0.2);
    auto line = statusLine(vm);
    // The closing ellipsis gives way to a colon, and the count is a separate part that brings its
    // own leading space; fullText() joins the two.
    EXPECT_EQ(line->text, "Scanning similar shots:");
    EXPECT_EQ(line->found, " 3 found");
    EXPECT_EQ(line->fullText(), "Scanning similar shots: 3 found");

    writable(vm.scan.scanCandidateCount).set(0);
    // With nothing found yet the line keeps its ellipsis instead of saying "0 found".
    EXPECT_EQ(statusLine(vm)->fullText(), "Scanning similar shots…");
    writable(vm.scan.scanCandidateCount).set(3);
    writable(vm.scan.recognitionPhaseProgress).set(std::nullopt);
    EXPECT_EQ(statusLine(vm)->fullText(), "Scanning similar shots…");
}
