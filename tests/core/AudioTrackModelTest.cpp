/*
 * Checks the editable audio track list: building it from inspected tracks, comparing and hashing
 * its parts, moving it to another file and asking whether a track uses a given file. A track's
 * origin is either the current video or an external file, each with the track id inside that file,
 * and this origin is separate from the track's own fresh QUuid. Most tests build their lists from
 * the same two inspected tracks, with or without a file URL.
 */
#include "core/AudioTrackModel.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace tessaly;

namespace {

// The ids run 3, then 1, against the list order, so code that confused position with track id
// would be caught. The second track leaves channel count, sample rate, data rate and language
// unset.
std::vector<AudioTrackDetails> inspectedTracks() {
    AudioTrackDetails a;
    a.id = 3;
    a.codecName = "AAC";
    a.codecIdentifier = "mp4a";
    a.channelCount = 2;
    a.sampleRate = 48000;
    a.estimatedDataRate = 128000.f;
    a.languageCode = "en";
    AudioTrackDetails b;
    b.id = 1;
    b.codecName = "Linear PCM";
    b.codecIdentifier = "lpcm";
    b.profileLevel = "x";
    return {a, b};
}

// Nothing here creates these files; the tests need just the URLs and their last path component.
const QUrl kMusic = QUrl::fromLocalFile("/media/music.m4a");
const QUrl kOther = QUrl::fromLocalFile("/media/other.wav");

}  // namespace

TEST(AudioTrackModel, ListsFromInspectedTracks) {
    auto own = makeEditableAudioTracks(inspectedTracks());
    ASSERT_EQ(own.size(), 2u);
    // Names count positions in the file, not track ids.
    EXPECT_EQ(own[0].name, "Audio Track 1");
    EXPECT_EQ(own[1].name, "Audio Track 2");
    EXPECT_EQ(own[0].origin, AudioTrackOrigin::sourceAsset(3));
    EXPECT_EQ(own[1].origin, AudioTrackOrigin::sourceAsset(1));
    EXPECT_EQ(own[0].sourceName, "Current Video");
    EXPECT_EQ(own[0].languageCode, "en");
    EXPECT_EQ(own[0].sampleRate, 48000.0);
    EXPECT_EQ(own[1].profileLevel, "x");
    // Each track gets its own QUuid, which the solo id of a snapshot can then refer to.
    EXPECT_NE(own[0].id, own[1].id);

    // Passing a URL turns both origins into external ones and replaces "Current Video" with the
    // file name; the track ids stay those found in the file.
    auto external = makeEditableAudioTracks(inspectedTracks(), kMusic);
    EXPECT_EQ(external[1].origin, AudioTrackOrigin::externalFile(kMusic, 1));
    EXPECT_EQ(external[1].sourceName, "music.m4a");

    EXPECT_TRUE(makeEditableAudioTracks({}).empty());
    EXPECT_TRUE(makeEditableAudioTracks({}, kMusic).empty());
}

TEST(AudioTrackModel, EqualityCoversEveryField) {
    auto first = makeEditableAudioTracks(inspectedTracks());
    auto second = makeEditableAudioTracks(inspectedTracks());
    EXPECT_NE(first, second);  // fresh ids
    // With the ids copied over, the lists become equal, which shows that the ids were the sole
    // difference.
    second[0].id = first[0].id;
    second[1].id = first[1].id;
    EXPECT_EQ(first, second);

    // Each entry changes one field. Some alter letter case alone, such as "en" to "EN", so
    // comparison must not fold case, and the first keeps the track id, so the kind of origin has
    // to count. The list is written by hand: a field added to the track needs an entry here to be
    // covered.
    const std::vector<std::function<void(EditableAudioTrack&)>> changes = {
        [](auto& t) { t.origin = AudioTrackOrigin::externalFile(kMusic, t.origin.trackID); },
        [](auto& t) { t.name = "Audio Track 9"; },
        [](auto& t) { t.sourceName = "x"; },
        [](auto& t) { t.codecName = "aac"; },
        [](auto& t) { t.codecIdentifier = "MP4A"; },
        [](auto& t) { t.formatName = "AAC"; },
        [](auto& t) { t.profileLevel = "LC"; },
        [](auto& t) { t.channelCount = 1; },
        [](auto& t) { t.sampleRate = 44100; },
        [](auto& t) { t.estimatedDataRate.reset(); },
        [](auto& t) { t.languageCode = "EN"; },
    };
    for (size_t i = 0; i < changes.size(); ++i) {
        // Starts from a fresh copy each time, so one change cannot hide a field that a later one
        // fails to compare.
        EditableAudioTrack changed = first[0];
        changes[i](changed);
        EXPECT_NE(changed, first[0]) << "change " << i;
    }

    AudioTracksSnapshot a{first, first[0].id};
    AudioTracksSnapshot b{second, first[0].id};
    EXPECT_EQ(a, b);
    b.soloAudioTrackID.reset();
    EXPECT_NE(a, b);
    std::swap(b.tracks[0], b.tracks[1]);
    // Puts the solo id back, leaving the swapped order as the one difference.
    b.soloAudioTrackID = first[0].id;
    EXPECT_NE(a, b);  // order counts
}

TEST(AudioTrackModel, OriginsHashAndCompare) {
    // Four origins go in and three remain, as the repeated sourceAsset(1) collapses. All carry
    // track id 1, so the kind and the URL have to tell them apart.
    QSet<AudioTrackOrigin> origins{AudioTrackOrigin::sourceAsset(1), AudioTrackOrigin::sourceAsset(1),
                                   AudioTrackOrigin::externalFile(kMusic, 1), AudioTrackOrigin::externalFile(kOther, 1)};
    EXPECT_EQ(origins.size(), 3);
}

TEST(AudioTrackModel, RetargetKeepsIdsAndExternalTracks) {
    auto list = makeEditableAudioTracks(inspectedTracks());
    auto external = makeEditableAudioTracks(inspectedTracks(), kOther);
    list.push_back(external[0]);

    auto moved = retargetAudioTracksToFile(list, kMusic);
    ASSERT_EQ(moved.size(), 3u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(moved[i].id, list[i].id);
        EXPECT_EQ(moved[i].name, list[i].name);
        // Only the file part of the origin changes: track ids 3 and 1 now point into kMusic, so
        // that file is expected to number its tracks in the same way.
        EXPECT_EQ(moved[i].origin, AudioTrackOrigin::externalFile(kMusic, list[i].origin.trackID));
        EXPECT_EQ(moved[i].sourceName, "music.m4a");
        EXPECT_EQ(moved[i].codecName, list[i].codecName);
    }
    // The third track already came from kOther, so it stays whole, even though the new file is a
    // different one.
    EXPECT_EQ(moved[2], list[2]);
    EXPECT_EQ(retargetAudioTracksToFile(external, kMusic), external);
    EXPECT_TRUE(retargetAudioTracksToFile({}, kMusic).empty());
}

TEST(AudioTrackModel, UsesExternalFile) {
    auto own = makeEditableAudioTracks(inspectedTracks());
    auto music = makeEditableAudioTracks(inspectedTracks(), kMusic);
    // The id names a track to leave out of the question. music[0] counts as a user of kMusic when
    // music[1] is excluded, but not when it is excluded itself.
    EXPECT_TRUE(usesExternalFile(music[0], music[1].id, kMusic));
    EXPECT_FALSE(usesExternalFile(music[0], music[0].id, kMusic));  // the excluded track itself
    EXPECT_FALSE(usesExternalFile(music[0], QUuid(), kOther));
    EXPECT_FALSE(usesExternalFile(own[0], QUuid(), kMusic));
    // A track of the current video has no external file, and an empty URL must not be taken as a
    // match for that.
    EXPECT_FALSE(usesExternalFile(own[0], QUuid(), QUrl()));
}
