// The shot detector on camera-like footage: photographs panned, shaken,
// zoomed, crossed by an object or a shadow, joined by hard cuts, a
// dissolve, a fade through black, a white flash and a cut between two dark
// shots, encoded with B-frames and one keyframe every 250 frames.

#include "core/ShotDetectionSettings.h"
#include "detection/ShotBoundaryDetector.h"
#include "detection/ShotBoundaryDetectorAll.h"
#include "fixtures/ShotDetectionFixtures.h"
#include "platform/media/MediaAsset.h"

#include <gtest/gtest.h>

using namespace tessaly;
using namespace tessaly::ShotBoundaryDetector;
namespace footage = tessaly::fixtures::footage;

namespace {

QString qpath(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

Configuration defaults() { return ShotDetectionSettings::detectorConfiguration(); }

std::vector<double> shotStarts(const QString& file) {
    const MediaAsset asset = MediaAsset::probe(file);
    std::vector<double> starts;
    for (const TimeRange& shot : detectAllShots(file, asset.duration(), defaults(), {}))
        if (shot.start.seconds() > 0) starts.push_back(shot.start.seconds());
    return starts;
}

bool inTransition(const footage::Event& e, double t, double frame) {
    return t >= e.frame * frame - frame - 1e-6 && t <= e.endFrame * frame + frame + 1e-6;
}

// A shot of the footage: its frames, and the events on either side.
struct ShotFrames {
    int first = 0, last = 0;
    const footage::Event* before = nullptr;
    const footage::Event* after = nullptr;
};

bool isTransition(const footage::Event& e) {
    return e.join == footage::Join::dissolve || e.join == footage::Join::fadeBlack;
}

// Where the new picture comes in after a cut or a flash.
int boundaryFrame(const footage::Event& e) { return e.join == footage::Join::flash ? e.endFrame : e.frame; }

std::vector<ShotFrames> shotsOf(const footage::Footage& f) {
    std::vector<ShotFrames> shots;
    int first = 0;
    const footage::Event* before = nullptr;
    for (const footage::Event& e : f.events) {
        shots.push_back({first, (isTransition(e) ? e.frame : boundaryFrame(e)) - 1, before, &e});
        first = isTransition(e) ? e.endFrame : boundaryFrame(e);
        before = &e;
    }
    shots.push_back({first, f.frames - 1, before, nullptr});
    return shots;
}

}  // namespace

TEST(ShotFootage, DetectAllFindsEveryCutAndNothingInsideMotion) {
    for (const footage::Scene& scene : footage::accuracyScenes()) {
        const fixtures::shots::FootageClip clip = fixtures::shots::footageClip(scene);
        const double frame = 1.0 / clip.footage.fps;
        const std::vector<double> starts = shotStarts(qpath(clip.path));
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
            if (isTransition(e))
                EXPECT_LE(inside, 1) << scene.name << ": transition at frame " << e.frame;
            else
                EXPECT_EQ(inside, 1) << scene.name << ": cut at frame " << e.frame;
        }
        for (std::size_t i = 0; i < starts.size(); ++i)
            EXPECT_TRUE(used[i]) << scene.name << ": a boundary inside a shot at " << starts[i] << " s";
    }
}

TEST(ShotFootage, DetectShotGivesThePlayheadsShotOnEveryFrame) {
    for (const footage::Scene& scene : footage::accuracyScenes()) {
        const fixtures::shots::FootageClip clip = fixtures::shots::footageClip(scene);
        const QString file = qpath(clip.path);
        const double frame = 1.0 / clip.footage.fps;
        const double duration = MediaAsset::probe(file).duration().seconds();
        const std::vector<double> starts = shotStarts(file);
        // A transition's edge is Detect All's boundary in it; without one
        // the two shots are one.
        auto edgeIn = [&](const footage::Event& e) -> std::optional<double> {
            for (double t : starts)
                if (inTransition(e, t, frame)) return t;
            return std::nullopt;
        };
        for (const ShotFrames& shot : shotsOf(clip.footage)) {
            const int middle = (shot.first + shot.last) / 2;
            for (int at : {shot.first, shot.first + 1, shot.first + 2, middle, shot.last - 1, shot.last}) {
                const std::string what = scene.name + " frame " + std::to_string(at);
                const std::optional<TimeRange> range = detectShot(file, defaults(), at * frame, duration);
                ASSERT_TRUE(range) << what;
                const double start = range->start.seconds(), end = range->end().seconds();
                if (!shot.before) {
                    EXPECT_NEAR(start, 0, 1e-6) << what;
                } else if (!isTransition(*shot.before)) {
                    EXPECT_NEAR(start, boundaryFrame(*shot.before) * frame, frame / 2) << what;
                } else if (std::optional<double> edge = edgeIn(*shot.before)) {
                    EXPECT_NEAR(start, *edge, frame) << what;
                } else {
                    EXPECT_LT(start, shot.before->frame * frame) << what;
                }
                // The end lies between the shot's last frame and the next one.
                if (!shot.after) {
                    EXPECT_NEAR(end, duration, frame) << what;
                } else if (!isTransition(*shot.after)) {
                    EXPECT_GT(end, shot.last * frame + 1e-6) << what;
                    EXPECT_LE(end, (shot.last + 1) * frame + 1e-6) << what;
                } else if (std::optional<double> edge = edgeIn(*shot.after)) {
                    EXPECT_NEAR(end, *edge, frame) << what;
                } else {
                    EXPECT_GT(end, shot.after->endFrame * frame) << what;
                }
            }
        }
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
