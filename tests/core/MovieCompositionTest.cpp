/*
 * Checks how kept ranges of a movie become a composition, and how a list of audio choices becomes
 * inputs. Helpers make audio choices that point into the movie or at another file, and flatten a
 * track's segments into number triples so expected layouts can be written as literals. Clips are
 * probed from disk first, and the resulting asset is what the composition functions receive.
 */
#include "core/MovieComposition.h"
#include "support/MediaTimes.h"

#include "fixtures/PassthroughFixtures.h"

#include <QFile>
#include <gtest/gtest.h>

namespace tessaly {
namespace {

namespace VTE = MovieComposition;
using fixtures::ExportClip;

EditableAudioTrack own(int trackID) { return {QUuid::createUuid(), AudioTrackOrigin::sourceAsset(trackID)}; }
EditableAudioTrack fromFile(const QString& path, int trackID) {
    return {QUuid::createUuid(), AudioTrackOrigin::externalFile(QUrl::fromLocalFile(path), trackID)};
}

using tessaly::testing::sec;
using tessaly::testing::secRange;
QString clipPath(ExportClip clip) { return QString::fromStdString(fixtures::exportClip(clip).string()); }

// (source start, source end, output start) of each segment, in seconds.
using Layout = std::vector<std::tuple<double, double, double>>;
// Times are compared exactly as doubles, so the expected layouts keep to whole seconds.
Layout layoutOf(const CompositionTrack& track) {
    Layout out;
    for (const auto& s : track.segments) {
        out.emplace_back(s.source.start.seconds(), s.source.end().seconds(), s.outputStart.seconds());
    }
    return out;
}

TEST(MovieComposition, LaysRangesBackToBackOnEveryTrack) {
    MediaAsset movie = MediaAsset::probe(clipPath(ExportClip::h264Aac));  // 6 s
    QString external = clipPath(ExportClip::externalM4a);                // 8 s
    // The explicit list is the whole audio selection, so the result must hold one video track and
    // one audio track, the latter reading from the external file.
    auto externalAudio = std::vector{fromFile(external, 1)};
    struct Case {
        const char* name;
        std::vector<TimeRange> ranges;
        Layout video, audio;
        double duration;
    };
    // In the last case the range 5 to 10 yields 1 s of video and 3 s of audio but still takes 5 s
    // of output. The next range starts at 5 on both tracks, which keeps them in step, and the
    // total is 5 + 1 = 6.
    const Case cases[] = {
        {"in order", {secRange(1, 3), secRange(4, 5)}, {{1, 3, 0}, {4, 5, 2}}, {{1, 3, 0}, {4, 5, 2}}, 3},
        {"reversed order", {secRange(4, 5), secRange(1, 3)}, {{4, 5, 0}, {1, 3, 1}}, {{4, 5, 0}, {1, 3, 1}}, 3},
        // The movie ends at 6 s and the external file at 8 s: each fills what
        // it covers, and the next range still starts the full length later.
        {"past the movie's end", {secRange(5, 10), secRange(0, 1)}, {{5, 6, 0}, {0, 1, 5}}, {{5, 8, 0}, {0, 1, 5}}, 6},
    };
    for (const auto& c : cases) {
        Composition comp = VTE::makeComposition(movie, c.ranges, externalAudio);
        ASSERT_EQ(comp.tracks().size(), 2u) << c.name;
        EXPECT_EQ(comp.tracks()[0].kind, CompositionTrack::Kind::video);
        EXPECT_EQ(comp.tracks()[1].kind, CompositionTrack::Kind::audio);
        EXPECT_EQ(layoutOf(comp.tracks()[0]), c.video) << c.name;
        EXPECT_EQ(layoutOf(comp.tracks()[1]), c.audio) << c.name;
        EXPECT_EQ(comp.tracks()[1].segments[0].path, QFile::encodeName(external).toStdString());
        EXPECT_DOUBLE_EQ(comp.duration().seconds(), c.duration) << c.name;
    }
}

TEST(MovieComposition, ResolvesAudioListsInOrder) {
    MediaAsset movie = MediaAsset::probe(clipPath(ExportClip::twoAudio));
    QString external = clipPath(ExportClip::externalM4a);
    int eng = movie.tracks()[1].trackID, fra = movie.tracks()[2].trackID;

    auto ownTracks = VTE::resolveAudioInputs(movie, std::nullopt);
    ASSERT_EQ(ownTracks.size(), 2u);
    EXPECT_EQ(ownTracks[0].track.trackID, eng);
    EXPECT_EQ(ownTracks[1].track.trackID, fra);

    // Repeats must survive: four entries give four inputs in list order, with no merging of equal
    // sources.
    auto chosen = VTE::resolveAudioInputs(
        movie, std::vector{own(fra), fromFile(external, 1), fromFile(external, 1), own(fra)});
    ASSERT_EQ(chosen.size(), 4u);
    EXPECT_EQ(chosen[0].track.trackID, fra);
    EXPECT_EQ(chosen[1].path, external);
    EXPECT_NEAR(chosen[1].sourceRange.duration.seconds(), 8.0, 0.05);
    EXPECT_EQ(chosen[2].path, external);
    EXPECT_EQ(chosen[3].track.trackID, fra);
    // An empty list selects no audio at all, while nullopt above selects the movie's own tracks.
    EXPECT_TRUE(VTE::resolveAudioInputs(movie, std::vector<EditableAudioTrack>{}).empty());

    Composition audioOnly = VTE::buildAudioComposition(movie, {secRange(0, 1)}, std::nullopt).composition;
    ASSERT_EQ(audioOnly.tracks().size(), 2u);
    for (const auto& t : audioOnly.tracks()) EXPECT_EQ(t.kind, CompositionTrack::Kind::audio);
}

}  // namespace
}  // namespace tessaly
