/*
 * Pins down the value rules of a playlist item: how its name is derived, which time ranges it
 * keeps, when two items can be joined, and what counts as equal. Helpers build segments and items
 * from plain numbers, and ranges are turned back into pairs of seconds for comparison. Most rules
 * are checked through tables whose case name is attached to a failure by a scoped trace. No media
 * is opened here, since paths serve only as text and the format facts are filled in by hand.
 */
#include "core/PlaylistItem.h"
#include "support/MediaTimes.h"
#include "platform/media/MediaAsset.h"

#include <gtest/gtest.h>

using namespace tessaly;

namespace {

using tessaly::testing::sec;

// The resolved bounds stay unset unless passed, so a case can give one end a resolved value and
// let the other fall back to the requested point.
TrimSegment segment(double in, double out, std::optional<double> resolvedIn = {},
                    std::optional<double> resolvedOut = {}) {
    TrimSegment s{.inPoint = sec(in), .outPoint = sec(out)};
    if (resolvedIn) s.resolvedInPoint = sec(*resolvedIn);
    if (resolvedOut) s.resolvedOutPoint = sec(*resolvedOut);
    return s;
}

using Spans = std::vector<std::pair<double, double>>;

Spans spans(const std::vector<TimeRange>& ranges) {
    Spans result;
    for (const auto& r : ranges) result.emplace_back(r.start.seconds(), r.end().seconds());
    return result;
}

// The rate defaults to 48000 even when no audio codec is given, so a case without audio still
// carries a sample rate.
PlaylistItem movie(std::optional<uint32_t> video, std::optional<QSizeF> size, std::optional<uint32_t> audio,
                   std::optional<double> rate = 48000) {
    PlaylistItem item = PlaylistItem::make(QUrl::fromLocalFile("/m/clip.mp4"), sec(10));
    item.videoCodec = video;
    item.pixelSize = size;
    item.audioCodec = audio;
    item.audioSampleRate = rate;
    return item;
}

const uint32_t avc1 = fourCC("avc1");
const uint32_t hvc1 = fourCC("hvc1");
const uint32_t mp4a = fourCC("mp4a");
const QSizeF hd(1920, 1080);

}  // namespace

TEST(PlaylistItem, MakeTakesTheNameWithoutTheLastExtension) {
    const PlaylistItem item = PlaylistItem::make(QUrl::fromLocalFile("/videos/take.2.final.mov"), sec(3));
    EXPECT_EQ(item.fileName, "take.2.final");
    EXPECT_TRUE(item.segments.empty());
    EXPECT_FALSE(item.audioTracks);
    EXPECT_FALSE(item.thumbnailImage);
    // Identity belongs to the item and not to its file: making a second item from the same URL
    // must give a different id.
    EXPECT_NE(item.id, PlaylistItem::make(item.url, sec(3)).id);
}

TEST(PlaylistItem, KeptTimeRangesTable) {
    struct Case {
        const char* name;
        std::vector<TrimSegment> segments;
        Spans want;
    };
    // The first case gives 4 to 9 because both resolved bounds replace 5 and 8. The second has
    // only a resolved start, so 2.5 replaces 3 while the end stays at the requested 6. Sorting
    // happens by start and does not merge: 2 to 6 and 4 to 8 both remain although they share 4 to
    // 6.
    const Case cases[] = {
        {"resolved bounds win, sorted by start",
         {segment(5, 8, 4, 9), segment(1, 2)},
         {{1, 2}, {4, 9}}},
        {"each end chosen on its own", {segment(3, 6, 2.5)}, {{2.5, 6}}},
        {"overlaps are kept", {segment(4, 8), segment(2, 6)}, {{2, 6}, {4, 8}}},
        {"no segments", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlaylistItem item = PlaylistItem::make(QUrl::fromLocalFile("/a.mp4"), sec(5));
        item.segments = c.segments;
        EXPECT_EQ(spans(item.keptTimeRanges()), c.want);
    }
}

// Overlaps the user made stay, in segment order; a range that only its
// keyframe widening makes touch another joins it.
TEST(PlaylistItem, KeptTimeRangesWithEqualStartsKeepSegmentOrder) {
    PlaylistItem item = PlaylistItem::make(QUrl::fromLocalFile("/a.mp4"), sec(5));
    // The first two ranges both start at 1, so the longer one stays ahead only if sorting
    // preserves segment order. The third has its resolved start equal to its end, which makes it 1
    // to 1 with no length, and it adds no entry of its own.
    item.segments = {segment(1, 5), segment(1, 2), segment(0.5, 1, 1)};
    EXPECT_EQ(spans(item.keptTimeRanges()), (Spans{{1, 5}, {1, 2}}));
}

TEST(PlaylistItem, BatchRangesFallBackToAWholeFileWithAKnownDuration) {
    struct Case {
        const char* name;
        std::vector<TrimSegment> segments;
        MediaTime duration;
        Spans want;
    };
    // With no segments the duration becomes the end of a single range from 0. An indefinite or
    // invalid duration gives no usable end, so the result is empty.
    const Case cases[] = {
        {"segments win", {segment(1, 2)}, sec(5), {{1, 2}}},
        {"no segments: the whole file", {}, sec(5), {{0, 5}}},
        {"indefinite duration", {}, MediaTime::indefinite(), {}},
        {"invalid duration", {}, MediaTime::invalid(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlaylistItem item = PlaylistItem::make(QUrl::fromLocalFile("/a.mp4"), c.duration);
        item.segments = c.segments;
        EXPECT_EQ(spans(item.keptTimeRangesOrWholeFile()), c.want);
    }
}

TEST(PlaylistItem, ConcatenationTable) {
    struct Case {
        const char* name;
        PlaylistItem a, b;
        bool want;
    };
    // Differing sample rates do not prevent joining, but a codec or size difference does, down to
    // 1080 against 1088 in height. Audio missing on both sides counts as a match, whereas a
    // missing video codec or pixel size fails even when both sides lack it.
    const Case cases[] = {
        {"same video, no audio", movie(avc1, hd, {}), movie(avc1, hd, {}), true},
        {"same video and audio, other rates", movie(avc1, hd, mp4a, 44100), movie(avc1, hd, mp4a, 48000), true},
        {"audio on one side only", movie(avc1, hd, mp4a), movie(avc1, hd, {}), false},
        {"other audio codec", movie(avc1, hd, mp4a), movie(avc1, hd, fourCC("ac-3")), false},
        {"other video codec", movie(avc1, hd, {}), movie(hvc1, hd, {}), false},
        {"other height", movie(avc1, hd, {}), movie(avc1, QSizeF(1920, 1088), {}), false},
        {"no pixel size", movie(avc1, {}, {}), movie(avc1, hd, {}), false},
        {"no video codec", movie({}, hd, {}), movie({}, hd, {}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a.isCompatibleForConcatenation(c.b), c.want);
        // The relation must be symmetric, so each pair is also asked in the other direction.
        EXPECT_EQ(c.b.isCompatibleForConcatenation(c.a), c.want);
    }
    const PlaylistItem sizeless = movie(avc1, {}, {});
    // An unknown size does not match even itself, so the check is not reflexive.
    EXPECT_FALSE(sizeless.isCompatibleForConcatenation(sizeless));
}

TEST(PlaylistItem, EqualityIgnoresThumbnailAndMediaFacts) {
    const PlaylistItem base = movie(avc1, hd, mp4a);
    PlaylistItem facts = base;
    facts.thumbnailImage = QImage(4, 4, QImage::Format_RGB32);
    facts.pixelSize = QSizeF(640, 480);
    facts.videoCodec = hvc1;
    facts.audioCodec.reset();
    facts.audioSampleRate = 8000;
    // The name is outside equality too, along with the image and the format facts.
    facts.fileName = "other";
    EXPECT_EQ(facts, base);

    PlaylistItem otherID = base;
    otherID.id = QUuid::createUuid();
    PlaylistItem otherSegments = base;
    otherSegments.segments = {segment(1, 2)};
    PlaylistItem emptyTracks = base;
    // An empty audio list differs from the unset one in the base item, so the two states must not
    // be folded together.
    emptyTracks.audioTracks = std::vector<EditableAudioTrack>{};
    PlaylistItem otherDuration = base;
    otherDuration.duration = sec(11);
    for (const PlaylistItem* different : {&otherID, &otherSegments, &emptyTracks, &otherDuration})
        EXPECT_NE(*different, base);

    PlaylistItem sameInstant = base;
    // 10000 units at 1000 per second is the same 10 s as the base duration. Equality goes by the
    // instant and not by how the time is stored.
    sameInstant.duration = MediaTime::make(10000, 1000);
    EXPECT_EQ(sameInstant, base);
}
