/*
 * Exercises the playlist's list and active item: adding, refreshing, removing and moving entries,
 * and loading files in the background. Signal spies count change notices, which separates a silent
 * store from a visible change. Cases that need only list behaviour use paths under a missing
 * folder, while loading cases use fixture media. Background results are awaited by running the
 * event loop, so the playlist can be updated while a test waits.
 */
#include "core/PlaylistViewModel.h"
#include "support/MediaTimes.h"
#include "fixtures/Fixtures.h"
#include "fixtures/MediaFixtures.h"
#include "fixtures/PlaylistFixtures.h"
#include "platform/media/MediaAsset.h"
#include "support/Paths.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace tessaly;

namespace {

// In milliseconds, so each wait gives up after 60 s.
constexpr int kTimeout = 60000;

using tessaly::testing::sec;
using tessaly::testing::fileUrl;

QUrl movieURL() { return fileUrl(fixtures::frameCodedClip({.seconds = 3})); }
QUrl movieWithAudioURL() { return fileUrl(fixtures::multiAudioTrackMovie({{440, "eng"}}, 2)); }
QUrl audioURL() { return fileUrl(fixtures::silenceClip({}, 2)); }

std::vector<QUrl> urls(const PlaylistViewModel& playlist) {
    std::vector<QUrl> result;
    for (const auto& item : playlist.items()) result.push_back(item.url);
    return result;
}

std::vector<QString> names(const PlaylistViewModel& playlist) {
    std::vector<QString> result;
    for (const auto& item : playlist.items()) result.push_back(item.fileName);
    return result;
}

// Polling through qWaitFor keeps this thread's events running. Blocking on the future instead
// would hold up anything that needs this thread to finish. False means the timeout passed.
bool waitFor(const QFuture<void>& future) {
    return QTest::qWaitFor([&] { return future.isFinished(); }, kTimeout);
}

// Items named a, b, c, ... at fake paths; thumbnails of missing files never arrive.
void fill(PlaylistViewModel& playlist, int count) {
    // Durations grow with the position: 1 s for a, 2 s for b and so on. Each insert activates its
    // item, so the last one is active afterwards. Letters limit the useful count to 26.
    for (int i = 0; i < count; ++i)
        playlist.upsertItem(QUrl::fromLocalFile(QString("/missing/%1.mp4").arg(QChar('a' + i))), sec(1 + i), {}, {},
                            {}, {});
}

}  // namespace

TEST(PlaylistViewModel, LoadFormatInfoReadsTheFirstTracks) {
    struct Case {
        const char* name;
        QUrl url;
        std::optional<QSizeF> size;
        std::optional<uint32_t> video;
        std::optional<uint32_t> audio;
        std::optional<double> rate;
    };
    // A file without a video track leaves size and video codec unset, and one without audio leaves
    // codec and rate unset. The unreadable file must yield four empty fields and no exception.
    const Case cases[] = {
        {"two video tracks: the first decides", fileUrl(fixtures::twoVideoTrackMovie()), QSizeF(320, 240),
         fourCC("avc1"), {}, {}},
        {"video and audio", movieWithAudioURL(), QSizeF(320, 240), fourCC("avc1"), fourCC("mp4a"), 44100},
        {"audio only", audioURL(), {}, {}, fourCC("mp4a"), 48000},
        {"unreadable", fileUrl(fixtures::notAMovie("format_info.mp4")), {}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto info = PlaylistViewModel::loadFormatInfo(MediaAsset::probe(c.url.toLocalFile()));
        EXPECT_EQ(info.pixelSize, c.size);
        EXPECT_EQ(info.videoCodec, c.video);
        EXPECT_EQ(info.audioCodec, c.audio);
        EXPECT_EQ(info.sampleRate, c.rate);
    }
}

TEST(PlaylistViewModel, UpsertTwiceKeepsTheItemAndRefreshesItsFacts) {
    PlaylistViewModel playlist;
    const QUrl url = QUrl::fromLocalFile("/missing/clip.mp4");
    playlist.upsertItem(url, sec(5), QSizeF(640, 480), fourCC("avc1"), fourCC("mp4a"), 48000);
    const QUuid id = playlist.items().front().id;
    playlist.updateSegments(id, {TrimSegment{.inPoint = sec(1), .outPoint = sec(2)}});
    // This stores an empty list, which is a choice of its own. The refresh below must keep it and
    // not reset it to unset.
    playlist.updateAudioTracks(id, {});
    // Another item has to become active first, otherwise the final check could not show that the
    // second upsert activates the existing entry again.
    fill(playlist, 1);
    ASSERT_NE(playlist.activeItemID(), id);

    // The spy is attached after the setup so that earlier inserts and edits are not counted.
    QSignalSpy itemsChanged(&playlist.items, &ObservableBase::changed);
    // All five facts differ from the first call: duration, size, both codecs and rate. Passing
    // nullopt for audio clears the stored codec and does not mean leave it alone.
    playlist.upsertItem(url, sec(6), QSizeF(1280, 720), fourCC("hvc1"), std::nullopt, 44100);
    EXPECT_EQ(itemsChanged.count(), 5);  // one notice per refreshed field
    ASSERT_EQ(playlist.items().size(), 2u);
    const PlaylistItem& item = playlist.items().front();
    EXPECT_EQ(item.id, id);
    EXPECT_EQ(item.segments.size(), 1u);
    EXPECT_EQ(item.audioTracks, std::vector<EditableAudioTrack>{});
    EXPECT_EQ(item.duration, sec(6));
    EXPECT_EQ(item.pixelSize, QSizeF(1280, 720));
    EXPECT_EQ(item.videoCodec, fourCC("hvc1"));
    EXPECT_FALSE(item.audioCodec);
    EXPECT_EQ(item.audioSampleRate, 44100);
    EXPECT_EQ(playlist.activeItemID(), id);
}

TEST(PlaylistViewModel, UpsertOfANewFileAppendsItActivatesItAndMakesItsThumbnail) {
    PlaylistViewModel playlist;
    fill(playlist, 2);
    playlist.upsertItem(movieURL(), sec(3), {}, {}, {}, {});
    ASSERT_EQ(playlist.items().size(), 3u);
    EXPECT_EQ(playlist.items().back().url, movieURL());
    EXPECT_EQ(playlist.activeItemID(), playlist.items().back().id);
    // The item is listed at once but its thumbnail arrives later, so the test has to wait before
    // it can look at the image.
    ASSERT_TRUE(QTest::qWaitFor([&] { return playlist.items().back().thumbnailImage.has_value(); }, kTimeout));
    const QImage& thumbnail = *playlist.items().back().thumbnailImage;
    // The limit applies to the longer side, whichever that is.
    EXPECT_LE(std::max(thumbnail.width(), thumbnail.height()), 200);
    EXPECT_FALSE(playlist.items()[0].thumbnailImage);
}

TEST(PlaylistViewModel, SyncOperationsWithAnUnknownID) {
    PlaylistViewModel playlist;
    fill(playlist, 1);
    // This must be a copy, because a reference to the live list would compare equal to itself
    // whatever the calls below did.
    const auto before = playlist.items();
    const QUuid unknown = QUuid::createUuid();
    playlist.updateSegments(unknown, {TrimSegment{.inPoint = sec(0), .outPoint = sec(1)}});
    playlist.updateAudioTracks(unknown, {});
    EXPECT_EQ(playlist.items(), before);
    EXPECT_TRUE(playlist.segmentsForItem(unknown).empty());
    EXPECT_FALSE(playlist.audioTracksForItem(unknown));
    // Unset audio is reported both for an unknown item and for a known one that was never given a
    // list, so the caller can't tell these apart from the result.
    EXPECT_FALSE(playlist.audioTracksForItem(before.front().id));  // never given a list
}

TEST(PlaylistViewModel, RemoveItemTable) {
    struct Case {
        const char* name;
        int count;
        int active;  // -1: none
        int removed;
        std::optional<int> wantActive;  // position in the remaining list
    };
    // Positions in the last column count after the removal. With three items and the third active,
    // removing the first leaves the same item active at position 1. Removing the active middle
    // item instead moves activity to position 0, not to a neighbour.
    const Case cases[] = {
        {"active, others remain: the first row", 3, 1, 1, 0},
        {"active first row: the new first row", 3, 0, 0, 0},
        {"the only item", 1, 0, 0, std::nullopt},
        {"an inactive item", 3, 2, 0, 1},
        {"nothing active", 2, -1, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlaylistViewModel playlist;
        fill(playlist, c.count);
        const auto ids = [&] {
            std::vector<QUuid> r;
            for (const auto& item : playlist.items()) r.push_back(item.id);
            return r;
        }();
        // Filling leaves the last item active, so each case sets its own starting point, including
        // none.
        playlist.activeItemID.set(c.active < 0 ? std::nullopt : std::optional<QUuid>(ids[c.active]));
        playlist.removeItem(ids[c.removed]);
        ASSERT_EQ(playlist.items().size(), size_t(c.count - 1));
        // This tests whether a position is present, so an expected position of 0 still takes the
        // first branch.
        if (c.wantActive)
            EXPECT_EQ(playlist.activeItemID(), playlist.items()[*c.wantActive].id);
        else
            EXPECT_FALSE(playlist.activeItemID());
    }
}

TEST(PlaylistViewModel, MoveItemsTable) {
    struct Case {
        std::set<int> positions;
        int destination;
        std::vector<QString> want;
    };
    // The destination is a gap in the list as it was before the move. Moving 0 to 2 puts a in
    // front of c, giving b, a, c, d. Moving 0 and 2 to 4 appends a and c in their original order.
    const Case cases[] = {
        {{0}, 2, {"b", "a", "c", "d"}},
        {{0, 2}, 4, {"b", "d", "a", "c"}},
        {{3}, 0, {"d", "a", "b", "c"}},
        {{1, 3}, 1, {"a", "b", "d", "c"}},
        {{1}, 1, {"a", "b", "c", "d"}},
    };
    for (const Case& c : cases) {
        PlaylistViewModel playlist;
        fill(playlist, 4);
        const auto active = playlist.activeItemID();
        QSignalSpy itemsChanged(&playlist.items, &ObservableBase::changed);
        playlist.moveItems(c.positions, c.destination);
        EXPECT_EQ(names(playlist), c.want);
        // Exactly one notice is due per move, however many rows travel, and also for the last
        // case, where the order ends up unchanged.
        EXPECT_EQ(itemsChanged.count(), 1);
        EXPECT_EQ(playlist.activeItemID(), active);
    }
}

TEST(PlaylistViewModel, AssigningEqualValuesNotifiesNobody) {
    PlaylistViewModel playlist;
    fill(playlist, 2);
    QSignalSpy itemsChanged(&playlist.items, &ObservableBase::changed);
    QSignalSpy activeChanged(&playlist.activeItemID, &ObservableBase::changed);
    // An edited copy is assigned back as a whole. Thumbnail and codec take no part in item
    // equality, so the new list equals the old one and no notice is due.
    auto refreshed = playlist.items();
    refreshed[0].thumbnailImage = QImage(2, 2, QImage::Format_RGB32);
    refreshed[1].videoCodec = fourCC("avc1");
    playlist.items.set(refreshed);
    playlist.activeItemID.set(playlist.activeItemID());
    EXPECT_EQ(itemsChanged.count(), 0);
    EXPECT_EQ(activeChanged.count(), 0);
    // Suppressing the notice must not suppress the store, or a fact outside equality would be
    // lost.
    EXPECT_TRUE(playlist.items()[0].thumbnailImage);  // stored all the same
}

TEST(PlaylistViewModel, AddFilesSkipRules) {
    PlaylistViewModel playlist;
    const QUrl listed = movieWithAudioURL();
    playlist.upsertItem(listed, sec(2), {}, {}, {}, {});
    const auto active = playlist.activeItemID();
    // Only the first 4096 bytes are kept, so the name looks like a movie but the content is
    // incomplete.
    const QUrl broken = fileUrl(fixtures::truncatedCopy(fixtures::frameCodedClip({.seconds = 3}), "cut_short.mp4", 4096));

    // One batch mixes a remote URL, a repeated file, one already listed, two that cannot be used,
    // an audio file and an empty audio file.
    ASSERT_TRUE(waitFor(playlist.addFiles({QUrl("https://example.com/a.mp4"), movieURL(), movieURL(), listed,
                                           fileUrl(fixtures::notAMovie("add_files.mp4")), broken, audioURL(),
                                           fileUrl(fixtures::emptyAudio())})));

    // New files follow the listed one in the order they were passed, and the repeated movie
    // appears once.
    EXPECT_EQ(urls(playlist), (std::vector<QUrl>{listed, movieURL(), audioURL(), fileUrl(fixtures::emptyAudio())}));
    // A duration of zero is no reason to skip a file that can be read.
    EXPECT_EQ(playlist.items().back().duration, MediaTime::zero());
    // Adding files leaves the active item alone, in contrast to an upsert.
    EXPECT_EQ(playlist.activeItemID(), active);
    const PlaylistItem& movie = playlist.items()[1];
    EXPECT_EQ(movie.duration, sec(3));
    EXPECT_EQ(movie.pixelSize, QSizeF(320, 240));
    // The finished future covers the thumbnail as well, so no further wait is needed here.
    EXPECT_TRUE(movie.thumbnailImage);
    const PlaylistItem& audio = playlist.items()[2];
    EXPECT_FALSE(audio.pixelSize);
    EXPECT_FALSE(audio.videoCodec);
    EXPECT_EQ(audio.audioCodec, fourCC("mp4a"));
    EXPECT_FALSE(audio.thumbnailImage);
}

TEST(PlaylistViewModel, OverlappingDropsAddAFileOnce) {
    PlaylistViewModel playlist;
    // No events are processed between these calls, so the later ones start before this one has
    // been waited for. Checking for duplicates only at the start would let both drops add the
    // movie.
    const QFuture<void> first = playlist.addFiles({movieURL()});
    const QFuture<void> second = playlist.addFiles({movieURL()});
    // The editor lists the other file while both drops read it.
    const QFuture<void> third = playlist.addFiles({audioURL()});
    // The upsert inserts at once, ahead of the pending results. The third drop must then notice
    // that its file is already listed, which leaves the audio first and the movie once after it.
    playlist.upsertItem(audioURL(), sec(2), {}, {}, {}, {});
    ASSERT_TRUE(waitFor(first) && waitFor(second) && waitFor(third));
    EXPECT_EQ(urls(playlist), (std::vector<QUrl>{audioURL(), movieURL()}));
}
