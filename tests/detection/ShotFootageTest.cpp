// The shot detector on camera-like footage: photographs panned, shaken,
// zoomed, crossed by an object or a shadow, joined by hard cuts, dissolves,
// a fade through black, a white flash and a cut between two dark shots,
// encoded with B-frames and one keyframe every 250 frames (or, at 1080p, a
// keyframe on every cut).

#include "core/ShotDetectionSettings.h"
#include "detection/ShotBoundaryDetector.h"
#include "detection/ShotBoundaryDetectorAll.h"
#include "fixtures/ShotDetectionFixtures.h"
#include "platform/media/MediaAsset.h"
#include "platform/system/PreferenceKeys.h"
#include "platform/system/Preferences.h"

#include <gtest/gtest.h>


using namespace tessaly;
using namespace tessaly::ShotBoundaryDetector;
namespace footage = tessaly::fixtures::footage;

namespace {

QString qpath(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

Configuration defaults() { return ShotDetectionSettings::detectorConfiguration(); }

// Keyframe mode: the coarse passes of sources 1920 pixels wide or more read
// keyframes only, as at sensitivities below the middle.
Configuration inMode(bool keyframes) {
    Configuration c = defaults();
    c.preferSequentialCoarseSampling = !keyframes;
    return c;
}

const char* modeName(bool keyframes) { return keyframes ? " (keyframes)" : " (sequential)"; }

std::vector<double> shotStarts(const QString& file, const Configuration& c = defaults()) {
    const MediaAsset asset = MediaAsset::probe(file);
    std::vector<double> starts;
    for (const TimeRange& shot : detectAllShots(file, asset.duration(), c, {}))
        if (shot.start.seconds() > 0) starts.push_back(shot.start.seconds());
    return starts;
}

bool inTransition(const footage::Event& e, double t, double frame) {
    return t >= e.frame * frame - frame - 1e-6 && t <= e.endFrame * frame + frame + 1e-6;
}

using footage::boundaryFrame;
using footage::ShotFrames;
using footage::shotsOf;

bool isTransition(const footage::Event& e) { return footage::isTransition(e.join); }
bool isDissolve(const footage::Event& e) { return isTransition(e) && e.join != footage::Join::fadeBlack; }

// Detect All's boundaries against the truth: each hard cut within a frame,
// one boundary in each dissolve, at most one in a fade through black, and
// none anywhere else.
void expectBoundaries(const fixtures::shots::FootageClip& clip, const std::vector<double>& starts,
                      const std::string& what) {
    const double frame = 1.0 / clip.footage.fps;
    std::vector<bool> used(starts.size(), false);
    for (const footage::Event& e : clip.footage.events) {
        int inside = 0;
        for (std::size_t i = 0; i < starts.size(); ++i) {
            const bool here = isTransition(e) ? inTransition(e, starts[i], frame)
                                              : std::abs(starts[i] - boundaryFrame(e) * frame) <= frame + 1e-6;
            if (here) {
                used[i] = true;
                ++inside;
            }
        }
        if (isDissolve(e))
            EXPECT_EQ(inside, 1) << what << ": dissolve at frame " << e.frame;
        else if (isTransition(e))
            EXPECT_LE(inside, 1) << what << ": fade at frame " << e.frame;
        else
            EXPECT_EQ(inside, 1) << what << ": cut at frame " << e.frame;
    }
    for (std::size_t i = 0; i < starts.size(); ++i)
        EXPECT_TRUE(used[i]) << what << ": a boundary inside a shot at " << starts[i] << " s";
}

// Detect Shot with the playhead on frame `at` of `shot` gives that shot: its
// ends on the cuts, inside each dissolve, and inside or beyond a fade.
void expectShotAt(const fixtures::shots::FootageClip& clip, const Configuration& c, const ShotFrames& shot, int at,
                  const std::string& what) {
    const QString file = qpath(clip.path);
    const double frame = 1.0 / clip.footage.fps;
    const double duration = MediaAsset::probe(file).duration().seconds();
    const std::optional<TimeRange> range = detectShot(file, c, at * frame, duration);
    if (!range && !shot.before && !shot.after) return;  // no cut on either side: no shot to establish
    ASSERT_TRUE(range) << what;
    const double start = range->start.seconds(), end = range->end().seconds();
    if (!shot.before) {
        EXPECT_NEAR(start, 0, 1e-6) << what;
    } else if (!isTransition(*shot.before)) {
        EXPECT_NEAR(start, boundaryFrame(*shot.before) * frame, frame / 2) << what;
    } else if (isDissolve(*shot.before)) {
        EXPECT_TRUE(inTransition(*shot.before, start, frame)) << what << ": start " << start;
    } else if (!inTransition(*shot.before, start, frame)) {
        // Without a boundary in a fade the two shots are one.
        EXPECT_LT(start, shot.before->frame * frame) << what;
    }
    // The end lies between the shot's last frame and the next one.
    if (!shot.after) {
        EXPECT_NEAR(end, duration, frame) << what;
    } else if (!isTransition(*shot.after)) {
        EXPECT_GT(end, shot.last * frame + 1e-6) << what;
        EXPECT_LE(end, (shot.last + 1) * frame + 1e-6) << what;
    } else if (isDissolve(*shot.after)) {
        EXPECT_TRUE(inTransition(*shot.after, end, frame)) << what << ": end " << end;
    } else if (!inTransition(*shot.after, end, frame)) {
        EXPECT_GT(end, shot.after->endFrame * frame) << what;
    }
}

// The hard scenes, the size each is tested at, and whether keyframe mode
// differs there (only from 1920 pixels on).
struct HardClip {
    fixtures::shots::FootageClip clip;
    bool bothModes = false;
};

std::vector<HardClip> hardClips() {
    std::vector<HardClip> clips;
    for (const footage::Scene& scene : footage::hardScenes()) {
        const bool large = scene.sceneCutKeyframes;
        clips.push_back({large ? fixtures::shots::footageClip(scene, 1920, 1080) : fixtures::shots::footageClip(scene),
                         large});
    }
    return clips;
}

}  // namespace

TEST(ShotFootage, DetectAllFindsEveryCutAndNothingInsideMotion) {
    for (const footage::Scene& scene : footage::accuracyScenes()) {
        const fixtures::shots::FootageClip clip = fixtures::shots::footageClip(scene);
        expectBoundaries(clip, shotStarts(qpath(clip.path)), scene.name);
    }
}

TEST(ShotFootage, DetectShotGivesThePlayheadsShotOnEveryFrame) {
    for (const footage::Scene& scene : footage::accuracyScenes()) {
        const fixtures::shots::FootageClip clip = fixtures::shots::footageClip(scene);
        for (const ShotFrames& shot : shotsOf(clip.footage)) {
            const int middle = (shot.first + shot.last) / 2;
            for (int at : {shot.first, shot.first + 1, shot.first + 2, middle, shot.last - 1, shot.last})
                expectShotAt(clip, defaults(), shot, at, scene.name + " frame " + std::to_string(at));
        }
    }
}

// Fast motion in the half second before a cut in a dark, flat shot;
// keyframes on every cut of a 1080p file.
TEST(ShotFootage, HardScenesGiveEveryCutWithinAFrame) {
    for (const HardClip& hard : hardClips()) {
        for (bool keyframes : {false, true}) {
            if (keyframes && !hard.bothModes) continue;
            const std::string what = hard.clip.path.filename().string() + modeName(keyframes);
            expectBoundaries(hard.clip, shotStarts(qpath(hard.clip.path), inMode(keyframes)), what);
        }
    }
}

// The playheads that showed each fault: the last frames before a cut (at
// 1080p the first and the fourth-last of them), the frames around fast
// motion, and the first frame and middle of a shot.
TEST(ShotFootage, HardScenesDetectShotAtTheFaultyPlayheads) {
    for (const HardClip& hard : hardClips()) {
        for (bool keyframes : {false, true}) {
            if (keyframes && !hard.bothModes) continue;
            const Configuration c = inMode(keyframes);
            const std::vector<ShotFrames> shots = shotsOf(hard.clip.footage);
            // A 1080p decode is slow: three shots are enough to show it.
            const std::size_t count = hard.bothModes ? std::min<std::size_t>(shots.size(), 3) : shots.size();
            for (std::size_t i = 0; i < count; ++i) {
                const ShotFrames& shot = shots[i];
                const int middle = (shot.first + shot.last) / 2;
                std::vector<int> playheads{shot.last - 3, shot.last};
                if (!hard.bothModes)
                    playheads.insert(playheads.end(), {shot.first, middle, shot.last - 2, shot.last - 1});
                for (int at : playheads)
                    expectShotAt(hard.clip, c, shot, at,
                                 hard.clip.path.filename().string() + modeName(keyframes) + " frame " +
                                     std::to_string(at));
            }
        }
    }
}

// Cross-dissolves of a second and 12-frame pixel dissolves between moving
// shots: one boundary in each, and Detect Shot ends the playhead's shot in
// them from either side, in both modes (at 1080p with the encoder's
// keyframes at scene changes).
TEST(ShotFootage, DissolvesGiveOneBoundaryEach) {
    footage::Scene large = footage::dissolveScene();
    large.sceneCutKeyframes = true;
    large.name += "-scene-keyframes";
    const struct {
        fixtures::shots::FootageClip clip;
        bool keyframes;
    } cases[] = {{fixtures::shots::footageClip(footage::dissolveScene()), false},
                 {fixtures::shots::footageClip(large, 1920, 1080), true}};
    for (const auto& test : cases) {
        const Configuration c = inMode(test.keyframes);
        const std::string what = test.clip.path.filename().string() + modeName(test.keyframes);
        expectBoundaries(test.clip, shotStarts(qpath(test.clip.path), c), what);
        for (const ShotFrames& shot : shotsOf(test.clip.footage))
            for (int at : {shot.first, shot.last})
                expectShotAt(test.clip, c, shot, at, what + " frame " + std::to_string(at));
    }
}

// Faults users met: a cut before a 0.7 s shot dropped with the cut after
// it, cross-fades out of a textured close-up missed, a quick pan of a still
// and an object coming in at the frame's edge taken for boundaries. Detect
// All finds each cut and nothing else; Detect Shot from the first, middle
// and last frame of each shot gives that shot.
TEST(ShotFootage, UsersFootageGivesEveryCutAndNothingElse) {
    for (const footage::Scene& scene : footage::userFootageScenes()) {
        const fixtures::shots::FootageClip clip = fixtures::shots::footageClip(scene);
        expectBoundaries(clip, shotStarts(qpath(clip.path)), scene.name);
        for (const ShotFrames& shot : shotsOf(clip.footage))
            for (int at : {shot.first, (shot.first + shot.last) / 2, shot.last})
                expectShotAt(clip, defaults(), shot, at, scene.name + " frame " + std::to_string(at));
    }
}

// The head coming in at the edge changes the picture between two coarse
// samples about as much as a cut, though no single frame does. Detect
// Shot's frame-by-frame pass turned it down; Detect All took it for a cut
// on this encoding (720p, 6.6 s, 12 encoder threads) and not on the small
// one.
TEST(ShotFootage, ObjectEnteringAt720pIsNoCut) {
    for (footage::Scene scene : footage::userFootageScenes()) {
        if (scene.name != "edge-entry") continue;
        scene.shots.front().frames = 165;
        scene.name += "-12-threads";
        const fixtures::shots::FootageClip clip = fixtures::shots::footageClip(scene, 1280, 720);
        expectBoundaries(clip, shotStarts(qpath(clip.path)), scene.name + " 720p");
    }
}

namespace {

// The dissolve scene's first three shots, as long as the accuracy bench
// makes them.
footage::Scene dissolveSceneAtBenchLengths() {
    footage::Scene scene = footage::dissolveScene();
    scene.shots.resize(3);
    scene.joins.resize(2);
    const int frames[] = {113, 135, 120};
    for (std::size_t i = 0; i < 3; ++i) scene.shots[i].frames = frames[i];
    scene.name += "-3-shots";
    return scene;
}

}  // namespace

// A 12-frame dissolve at the end of a shaken shot with an object moving in
// it: a span reaching only 0.1 s into the dissolve, its middle in the
// moving shot, passed for a dissolve as well, and its middle looked as
// near halfway as the dissolve's own; Detect All put the boundary 0.3 s
// before the dissolve, and Detect Shot ended the shots there. The shots
// as long as the accuracy bench makes them, at 720p.
TEST(ShotFootage, ShortDissolveAfterAMovingShotAt720p) {
    const footage::Scene scene = dissolveSceneAtBenchLengths();
    const fixtures::shots::FootageClip clip = fixtures::shots::footageClip(scene, 1280, 720);
    expectBoundaries(clip, shotStarts(qpath(clip.path)), scene.name);
    for (const ShotFrames& shot : shotsOf(clip.footage)) {
        const int middle = (shot.first + shot.last) / 2;
        expectShotAt(clip, defaults(), shot, middle, scene.name + " frame " + std::to_string(middle));
    }
}

// A 1 s cross-fade from a shaken close-up, an object moving in it, into a
// panned room, the shots as long as the accuracy bench makes them: neither
// side of the dissolve is still for the second around it, and it was
// missed at every size.
TEST(ShotFootage, CrossFadeBetweenTwoMovingShots) {
    footage::Scene scene = footage::userFootageScenes()[1];
    ASSERT_EQ(scene.name, "textured-into-dark");
    scene.shots = {scene.shots[0], scene.shots[1]};
    scene.shots[0].frames = 75;
    scene.shots[1].frames = 90;
    scene.joins.resize(1);
    scene.name += "-2-shots";
    const fixtures::shots::FootageClip clip = fixtures::shots::footageClip(scene);
    expectBoundaries(clip, shotStarts(qpath(clip.path)), scene.name);
    for (const ShotFrames& shot : shotsOf(clip.footage))
        for (int at : {shot.first, (shot.first + shot.last) / 2, shot.last})
            expectShotAt(clip, defaults(), shot, at, scene.name + " frame " + std::to_string(at));
}

// A cut into a blurred 1.1 s shot and the cut after it, the shots as long
// as the accuracy bench makes them: a span from the first shot's last frame
// into the blurred one passed for a dissolve (the blur lies between the two
// pictures), and the cut after it, within a sample of the span's end, was
// kept in place of both, so Detect Shot from the first shot's last frames
// ran on to the second cut.
TEST(ShotFootage, CutIntoAShortBlurredShotAtTheBenchsLengths) {
    footage::Scene scene = footage::userFootageScenes()[0];
    ASSERT_EQ(scene.name, "cut-soft-short-cut");
    for (footage::Shot& shot : scene.shots) shot.frames = int(std::lround(shot.frames * 1.5));
    scene.name += "-bench-lengths";
    const fixtures::shots::FootageClip clip = fixtures::shots::footageClip(scene);
    expectBoundaries(clip, shotStarts(qpath(clip.path)), scene.name);
    for (const ShotFrames& shot : shotsOf(clip.footage))
        for (int at : {shot.first, shot.first + 1, (shot.first + shot.last) / 2, shot.last - 3, shot.last - 2,
                       shot.last - 1, shot.last})
            expectShotAt(clip, defaults(), shot, at, scene.name + " frame " + std::to_string(at));
    // At 720p the blurred shot, shaken away and back within three frames,
    // once passed for a hand crossing close to the lens: its frames were
    // smoothed over and a boundary stood out where they ended.
    const fixtures::shots::FootageClip large = fixtures::shots::footageClip(scene, 1280, 720);
    expectBoundaries(large, shotStarts(qpath(large.path)), scene.name + " 720p");
}

// A shaken shot with an object moving in front of it, after a cut: the
// span of a second from 4.0 s to 5.0 s changed as much as a dissolve, and
// the second before it by chance little, so Detect Shot from the shot's
// first frames ended it at 4.45 s. The first two shots of the motion scene
// at the accuracy bench's lengths.
TEST(ShotFootage, ShakenShotWithAMovingObjectIsNoDissolve) {
    footage::Scene scene = footage::accuracyScenes()[0];
    ASSERT_EQ(scene.name, "motion");
    scene.shots.resize(2);
    scene.joins.resize(1);
    for (footage::Shot& shot : scene.shots) shot.frames = int(std::lround(shot.frames * 1.5));
    scene.name += "-2-shots-bench-lengths";
    const fixtures::shots::FootageClip clip = fixtures::shots::footageClip(scene);
    expectBoundaries(clip, shotStarts(qpath(clip.path)), scene.name);
    const ShotFrames shaken = shotsOf(clip.footage)[1];
    for (int at : {shaken.first, shaken.first + 1})
        expectShotAt(clip, defaults(), shaken, at, scene.name + " frame " + std::to_string(at));
}

// Every footage fixture: Detect Shot from the middle of each shot ends it
// where Detect All put the boundaries, within a frame at each cut, and
// neither finds a boundary the other does not.
TEST(ShotFootage, DetectAllAndDetectShotAgreeOnEveryFixture) {
    std::vector<fixtures::shots::FootageClip> clips;
    for (const footage::Scene& scene : footage::accuracyScenes()) clips.push_back(fixtures::shots::footageClip(scene));
    for (const footage::Scene& scene : footage::userFootageScenes())
        clips.push_back(fixtures::shots::footageClip(scene));
    clips.push_back(fixtures::shots::footageClip(footage::dissolveScene()));
    for (const HardClip& hard : hardClips()) clips.push_back(hard.clip);
    for (const fixtures::shots::FootageClip& clip : clips) {
        const QString file = qpath(clip.path);
        const std::string name = clip.path.filename().string();
        const double frame = 1.0 / clip.footage.fps;
        const double duration = MediaAsset::probe(file).duration().seconds();
        const std::vector<double> starts = shotStarts(file);
        auto nearestStart = [&](double t) {
            double best = 1e9;
            for (double s : starts) best = std::min(best, std::abs(s - t));
            return best;
        };
        std::vector<bool> met(starts.size(), false);
        for (const ShotFrames& shot : shotsOf(clip.footage)) {
            const int middle = (shot.first + shot.last) / 2;
            const std::optional<TimeRange> range = detectShot(file, defaults(), middle * frame, duration);
            if (!range && !shot.before && !shot.after) continue;  // one shot, no cut: nothing to establish
            ASSERT_TRUE(range) << name << " frame " << middle;
            const double edges[] = {range->start.seconds(), range->end().seconds()};
            const footage::Event* events[] = {shot.before, shot.after};
            for (int side = 0; side < 2; ++side) {
                const double edge = edges[side];
                if (edge < frame / 2 || edge > duration - frame / 2) continue;  // a file end
                const std::string what = name + " frame " + std::to_string(middle) + " edge " + std::to_string(edge);
                // A boundary inside a fade or a dissolve may lie anywhere in it.
                const double reach =
                    events[side] && isTransition(*events[side])
                        ? (events[side]->endFrame - events[side]->frame + 2) * frame
                        : frame + 1e-6;
                EXPECT_LE(nearestStart(edge), reach) << what << ": Detect All has no boundary there";
                for (std::size_t i = 0; i < starts.size(); ++i)
                    if (std::abs(starts[i] - edge) <= reach) met[i] = true;
            }
        }
        for (std::size_t i = 0; i < starts.size(); ++i)
            EXPECT_TRUE(met[i]) << name << ": Detect Shot ends no shot at Detect All's boundary " << starts[i];
    }
}

TEST(ShotFootage, DetectShotOnBadInput) {
    struct Case {
        const char* name;
        std::filesystem::path file;
        double playhead;
    } cases[] = {
        {"one frame", fixtures::shots::oneFrame(), 0},
        {"all black", fixtures::shots::allBlack(), 1.5},
        {"cannot be decoded halfway", fixtures::shots::truncated(), 1.0},
    };
    for (const Case& test : cases) {
        const QString file = qpath(test.file);
        const double duration = MediaAsset::probe(file).duration().seconds();
        const std::optional<TimeRange> range = detectShot(file, defaults(), test.playhead, duration);
        // No cut anywhere: no shot to establish, or the whole file.
        if (range) {
            EXPECT_NEAR(range->start.seconds(), 0, 1e-6) << test.name;
            EXPECT_NEAR(range->end().seconds(), duration, 0.01) << test.name;
        }
    }
}

// The shadow shots of the long accuracy file, joined by cuts: a still
// crossed by a shadow a third of the frame wide while the light dips. Mid
// shot the shadow passes the middle of the picture, so every quarter of it
// changes across a second while the seconds beside change less, as across
// a dissolve; Detect All put a boundary there.
TEST(ShotFootage, ShadowCrossingAStillIsNoDissolve) {
    const footage::Scene long_ = footage::longScene(600, 25);
    footage::Scene scene{"long-shadows", long_.fps, {}, {}};
    for (std::size_t i : {23, 28, 48}) {
        ASSERT_EQ(long_.shots[i].motion, footage::Motion::shadow) << i;
        if (!scene.shots.empty()) scene.joins.push_back(footage::Join::cut);
        scene.shots.push_back(long_.shots[i]);
    }
    const fixtures::shots::FootageClip clip = fixtures::shots::footageClip(scene);
    expectBoundaries(clip, shotStarts(qpath(clip.path)), scene.name);
    for (const ShotFrames& shot : shotsOf(clip.footage)) {
        const int middle = (shot.first + shot.last) / 2;
        expectShotAt(clip, defaults(), shot, middle, scene.name + " frame " + std::to_string(middle));
    }
}

// A shaken close-up with an object moving in it, from the long accuracy
// file, after a shot as long as puts Detect All's samples on the same
// frames of it as there: 6.9 s in, the picture came back to where it was
// half a second later, so one side of a span looked still while the span
// across changed, as at a dissolve. Only at 1080p (at 384 x 216 and 720p
// the thumbnails differ enough that it does not).
TEST(ShotFootage, ShakeBackWhereItWasIsNoDissolve) {
    const footage::Scene long_ = footage::longScene(600, 25);
    ASSERT_EQ(long_.shots[26].motion, footage::Motion::shake);
    footage::Shot lead = long_.shots[25];
    // The shot starts 4,250 frames in there; Detect All's samples (every
    // 0.105 s, each on a frame) fall alike every 21 frames, and 4,250 and
    // 50 leave the same remainder.
    lead.frames = 50;
    const footage::Scene scene{"long-shake", 25, {lead, long_.shots[26]}, {footage::Join::cut}};
    const fixtures::shots::FootageClip clip = fixtures::shots::footageClip(scene, 1920, 1080);
    expectBoundaries(clip, shotStarts(qpath(clip.path)), scene.name);
}

// A pan cut into a shaken close-up with an object moving in it, from the
// long accuracy file (at 278.92 s there): the shake changes each frame by
// half as much as the cut does, so the cut's frame does not stand out four
// times above the frames after it, and Detect All missed it.
TEST(ShotFootage, CutIntoAShakenShotIsACut) {
    const footage::Scene long_ = footage::longScene(600, 25);
    ASSERT_EQ(long_.shots[41].motion, footage::Motion::shake);
    footage::Shot lead = long_.shots[40];
    lead.frames = 50;
    const footage::Scene scene{"long-pan-into-shake", 25, {lead, long_.shots[41], long_.shots[42]},
                               {long_.joins[40], long_.joins[41]}};
    ASSERT_EQ(scene.joins, (std::vector<footage::Join>{footage::Join::cut, footage::Join::cut}));
    const fixtures::shots::FootageClip clip = fixtures::shots::footageClip(scene);
    expectBoundaries(clip, shotStarts(qpath(clip.path)), scene.name);
}

// A 12-frame pixel dissolve between a shaken shot and a zoomed one, the
// shots as long as the accuracy bench makes them: its blend's luma
// distribution is nearly the new picture's five frames in, so where the
// samples fell that way no span put its middle between its ends, and
// Detect Shot from the shaken shot's first frame ran on over it.
TEST(ShotFootage, PixelDissolveFromEveryPlayhead) {
    const footage::Scene scene = dissolveSceneAtBenchLengths();
    const fixtures::shots::FootageClip clip = fixtures::shots::footageClip(scene);
    for (const ShotFrames& shot : shotsOf(clip.footage))
        for (int at : {shot.first, shot.first + 1, (shot.first + shot.last) / 2, shot.last - 1, shot.last})
            expectShotAt(clip, defaults(), shot, at, scene.name + " frame " + std::to_string(at));
}

// 12-frame dissolves of the long accuracy file, each cut out with the shot
// before it shortened so that Detect All's samples fall on the same frames
// as there (every 21 frames alike). Both missed there:
// - from a zoom into a still crossed by a shadow (574.28 s): both pictures
//   have little contrast, and halfway the blend has less than the texture
//   limit, so every span across held a flat frame;
// - between two shots graded dark (403.32 s): both sit about the dark limit
//   with a third of a normal picture's spread, so they and every blend
//   between were taken as flat.
TEST(ShotFootage, LowContrastDissolvesOfTheLongFile) {
    const footage::Scene long_ = footage::longScene(600, 25);
    struct Case {
        std::string name;
        std::size_t join;
        int leadFrames;  // the dissolved-from shot starts 14,261 and 9,910 frames in there
        bool dark;
    };
    for (const Case& c :
         {Case{"long-zoom-into-shadow", 82, 44, false}, Case{"long-dissolve-in-the-dark", 58, 40, true}}) {
        ASSERT_EQ(long_.joins[c.join], footage::Join::dissolve) << c.name;
        ASSERT_EQ(long_.shots[c.join].dark && long_.shots[c.join + 1].dark, c.dark) << c.name;
        footage::Shot lead = long_.shots[c.join - 1];
        lead.frames = c.leadFrames;
        const footage::Scene scene{c.name, 25, {lead, long_.shots[c.join], long_.shots[c.join + 1]},
                                   {footage::Join::cut, footage::Join::dissolve}};
        const fixtures::shots::FootageClip clip = fixtures::shots::footageClip(scene);
        expectBoundaries(clip, shotStarts(qpath(clip.path)), scene.name);
    }
}

// Fades through black into a shot graded dark, from the ten-minute file,
// cut out as above:
// - between two dark shots (591.28 s there; the dark shot before starts
//   14,630 frames in there, 35 here): the shot before sits at the dark
//   limit with under the texture limit's spread, the shot after is darker
//   still, so every frame from the first shot to the end was flat and the
//   fade was no quick fade with a normal picture beside it; Detect All
//   missed it;
// - from a lit shot (303.12 s; the lit shot starts 7,450 frames in there,
//   37 here): its one boundary must not be found again from the dark side.
TEST(ShotFootage, FadesThroughBlackIntoDarkShots) {
    const footage::Scene long_ = footage::longScene(600, 25);
    struct Case {
        std::string name;
        std::size_t join;
        int leadFrames;
    };
    for (const Case& c : {Case{"long-fade-in-the-dark", 84, 35}, Case{"long-fade-into-the-dark", 44, 37}}) {
        ASSERT_EQ(long_.joins[c.join], footage::Join::fadeBlack) << c.name;
        ASSERT_TRUE(long_.shots[c.join + 1].dark) << c.name;
        footage::Shot lead = long_.shots[c.join - 1];
        lead.frames = c.leadFrames;
        const footage::Scene scene{c.name, 25, {lead, long_.shots[c.join], long_.shots[c.join + 1]},
                                   {footage::Join::cut, footage::Join::fadeBlack}};
        const fixtures::shots::FootageClip clip = fixtures::shots::footageClip(scene);
        const std::vector<double> starts = shotStarts(qpath(clip.path));
        expectBoundaries(clip, starts, scene.name);
        const footage::Event& fade = clip.footage.events.back();
        EXPECT_EQ(std::ranges::count_if(starts, [&](double t) { return inTransition(fade, t, 1.0 / 25); }), 1)
            << scene.name << ": " << ::testing::PrintToString(starts);
        // Detect Shot from either side ends the shot in the fade too.
        const double duration = MediaAsset::probe(qpath(clip.path)).duration().seconds();
        const std::vector<ShotFrames> shots = shotsOf(clip.footage);
        for (std::size_t k : {1u, 2u}) {
            const int middle = (shots[k].first + shots[k].last) / 2;
            const std::optional<TimeRange> range = detectShot(qpath(clip.path), defaults(), middle / 25.0, duration);
            ASSERT_TRUE(range) << scene.name;
            const double edge = k == 1 ? range->end().seconds() : range->start.seconds();
            EXPECT_TRUE(inTransition(fade, edge, 1.0 / 25)) << scene.name << " frame " << middle << ": " << edge;
        }
    }
}

namespace {

// The detector's configuration at a sensitivity the user set (0.1 to 0.9).
Configuration atSensitivity(double sensitivity) {
    Preferences::shared().setValue(PreferenceKeys::ShotDetection::sensitivityPercent, sensitivity);
    Configuration c = ShotDetectionSettings::detectorConfiguration();
    Preferences::shared().remove(PreferenceKeys::ShotDetection::sensitivityPercent);
    return c;
}

std::string atText(double sensitivity) { return " at " + QString::number(sensitivity).toStdString(); }

}  // namespace

// Camera flashes of one, two and three near-white frames inside a shot, the
// picture the same after them: Detect All put a boundary on the frame after
// the flash, and Detect Shot from either side ended the shot there. And bright
// first frames that are a cut and must stay one: a cut into an overexposed
// shot, a flash into another picture. At the lowest, the middle and the
// highest sensitivity; Detect Shot from the frames just before and just after
// each flash, and from the first and last frame of each shot beside the
// bright cuts.
TEST(ShotFootage, AFlashInsideAShotIsNoBoundary) {
    for (const footage::Scene& scene : footage::flashScenes()) {
        const fixtures::shots::FootageClip clip = fixtures::shots::footageClip(scene);
        const std::vector<ShotFrames> shots = shotsOf(clip.footage);
        ASSERT_EQ(shots.size(), scene.shots.size()) << scene.name;
        const bool flashed = std::ranges::any_of(scene.shots, [](const footage::Shot& s) { return s.flashFrames > 0; });
        for (double sensitivity : {0.1, 0.5, 0.9}) {
            const Configuration c = atSensitivity(sensitivity);
            const std::string what = scene.name + atText(sensitivity);
            expectBoundaries(clip, shotStarts(qpath(clip.path), c), what);
            for (std::size_t i = 0; i < shots.size(); ++i) {
                std::vector<int> playheads;
                if (const int flash = scene.shots[i].flashFrames) {
                    const int from = shots[i].first + scene.shots[i].frames / 2;
                    playheads = {from - 1, from + flash};
                } else if (!flashed) {
                    playheads = {shots[i].first, shots[i].last};
                }
                for (int at : playheads) expectShotAt(clip, c, shots[i], at, what + " frame " + std::to_string(at));
            }
        }
    }
}

// Something moving at the frame's edge inside a shot, between two cuts: a
// hand close to the lens leaving over the top left corner while the light
// rises by a third (384 x 216), a head rising in at the right edge of a wide
// shot (640 x 360). Detect All put a boundary there at some sensitivities and
// not at others (the hand at 0.2 and from 0.4 on, the head from 0.4 on: where
// the coarse samples fell, the hand's change stood out of the pairs beside
// it or was shared between two), and Detect Shot from one side or the other
// ended the shot there. At no sensitivity is there one now; Detect Shot runs
// from the frames just before and just after the change.
TEST(ShotFootage, SomethingMovingAtTheEdgeIsNoBoundary) {
    for (const footage::Scene& scene : footage::edgeMotionScenes()) {
        const bool wide = scene.name == "head-enters";
        const fixtures::shots::FootageClip clip =
            wide ? fixtures::shots::footageClip(scene, 640, 360) : fixtures::shots::footageClip(scene);
        const ShotFrames shot = shotsOf(clip.footage)[1];
        const int change = shot.first + 2 * clip.footage.fps;
        for (double sensitivity : {0.1, 0.2, 0.3, 0.4, 0.45, 0.5, 0.55, 0.6, 0.7, 0.8, 0.9}) {
            const Configuration c = atSensitivity(sensitivity);
            const std::string what = scene.name + atText(sensitivity);
            expectBoundaries(clip, shotStarts(qpath(clip.path), c), what);
            for (int at : {change - 1, change + 4})
                expectShotAt(clip, c, shot, at, what + " frame " + std::to_string(at));
        }
    }
}

namespace {

// Detect All at each sensitivity, and Detect Shot from the frames just
// before and just after `change`: `shot` is the playhead's shot.
void expectAtEverySensitivity(const fixtures::shots::FootageClip& clip, const std::string& name,
                              const std::vector<std::pair<ShotFrames, int>>& playheads) {
    for (double sensitivity : {0.1, 0.5, 0.9}) {
        const Configuration c = atSensitivity(sensitivity);
        const std::string what = name + atText(sensitivity);
        expectBoundaries(clip, shotStarts(qpath(clip.path), c), what);
        for (const auto& [shot, at] : playheads) expectShotAt(clip, c, shot, at, what + " frame " + std::to_string(at));
    }
}

}  // namespace

// A part of the picture cut to another shot while the rest goes on: each
// half of a split screen and a picture in picture, on moving footage and on
// a locked-off shot, and a person jumping to another place in a locked-off
// shot. Most of the picture keeps its pixels there, as when something comes
// in at the frame's edge, but the part is replaced on one frame between two
// runs in which it goes on: a cut, in both actions and at every
// sensitivity, where the rule for changes at the edge once dropped them all.
// So are a 1.5x cut-in, plain and through a 3-frame flash (once taken for
// the picture before the flash), and a cut into a brighter other shot; a
// washed-out insert of a few frames keeps the boundaries of a flash.
TEST(ShotFootage, EveryRealCutStaysACut) {
    for (const footage::Scene& scene : footage::partCutScenes()) {
        const fixtures::shots::FootageClip clip = fixtures::shots::footageClip(scene);
        std::vector<std::pair<ShotFrames, int>> playheads;
        for (const ShotFrames& shot : shotsOf(clip.footage)) {
            // Before a flash, not on it.
            if (shot.after) playheads.push_back({shot, shot.after->frame - 3});
            if (shot.before) playheads.push_back({shot, shot.first + 2});
            if (!shot.before && !shot.after)
                for (int at : {shot.last / 2 - 5, shot.last / 2 + 5}) playheads.push_back({shot, at});
        }
        expectAtEverySensitivity(clip, scene.name, playheads);
    }
}

// Changes inside a shot that are no cut: a flash lighting half the picture,
// a hand crossing close to the lens in 3 frames, a door or a bus sweeping
// across half of a locked-off shot, a lower third and a subtitle, a head
// rising into a dark wide shot, a whip pan over a still.
TEST(ShotFootage, ChangesInsideAShotAreNoCut) {
    for (const footage::Scene& scene : footage::noCutScenes()) {
        const fixtures::shots::FootageClip clip = fixtures::shots::footageClip(scene);
        const ShotFrames shot = shotsOf(clip.footage)[0];
        const int change = footage::changeFrame(scene.shots[0], scene.fps);
        expectAtEverySensitivity(clip, scene.name, {{shot, change - 1}, {shot, change + 4}});
    }
}
