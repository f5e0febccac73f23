#pragma once

#include <QImage>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tessaly {
class Player;
}

// What the user sees of a file at a time t, checked three ways against
// ffmpeg's own decoder: the frame the player shows after an exact seek to t,
// the frame the grabber returns for t, and, when a keyframe starts at t, the
// first frame of an export from t. A picture is identified by its likeness
// to the decoded frames (which the player's and the grabber's colour
// conversion and scaling keep), and counts as the same frame when it is
// most like the one whose decoded pixels hash alike.
namespace tessaly::oracle {

// Every frame ffmpeg's decoder shows of the file's first video track, in
// order, on the file's clock (its start time subtracted), turned upright.
class ShownFrames {
public:
    explicit ShownFrames(const std::filesystem::path& file);

    struct Frame {
        double time = 0;
        uint64_t hash = 0;  // of the decoded pixels
        bool key = false;
        std::vector<int> likeness;  // grey 16 x 16 of the upright picture
    };
    const std::vector<Frame>& frames() const { return frames_; }
    const std::string& error() const { return error_; }
    // The frame shown at t: the last starting at or before t (within 1/1200
    // s); before the first frame, the first.
    int indexAt(double t) const;
    // What a player's readout says after a seek to t: the start of the frame
    // shown; past the last frame's start, t itself.
    double readoutAt(double t) const;
    // The frame an upright picture of any size shows; -1 when none is alike.
    int match(const QImage& picture) const;
    // The same for a picture's likeness (another file's frame).
    int match(const std::vector<int>& seen) const;

private:
    std::vector<Frame> frames_;
    std::string error_;
};

// The likeness of a picture: grey 16 x 16, its aspect ignored.
std::vector<int> likeness(const QImage& picture);

struct ShownFrameCheck {
    std::vector<std::string> problems;
    bool ok() const { return problems.empty(); }
    std::string text() const;
};

// `player` has the file loaded. With `withExport`, a keyframe time t is also
// exported (1 s from t) and the export's first frame checked.
ShownFrameCheck checkShownFrame(Player& player, const ShownFrames& truth, const std::filesystem::path& file, double t,
                                bool withExport);
// The export of 1 s from t starts with the frame ffmpeg shows at t.
ShownFrameCheck checkExportStart(const ShownFrames& truth, const std::filesystem::path& file, double t);

}  // namespace tessaly::oracle
