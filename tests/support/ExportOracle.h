#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct AVFrame;
struct AVFormatContext;

// Checks an exported movie against its source by decoding both with
// libavcodec: the frames shown, the audio heard and the length must be those
// of the kept ranges, laid back to back. Point it at any file and range list.
namespace tessaly::oracle {

struct Range {
    double start = 0;  // seconds of the source, from the file's start
    double end = 0;
};

struct Report {
    std::vector<std::string> problems;
    int framesChecked = 0;
    double outputSeconds = 0;  // the output's length, as its container states it
    bool ok() const { return problems.empty(); }
    std::string text() const;
};

// - every frame the output shows at output time t is, by picture hash, the
//   source frame at the matching source time of its range (counted from the
//   range's first frame; a range from before the source's first frame keeps
//   the stretch before it empty), and each range shows as many frames as
//   the source has in it (an output of ranges without any shows none): one
//   more at most, or a few fewer where an end off a keyframe is cut at the
//   last frame that decodes on its own;
// - decoding the output reports no error;
// - every audio track of the output is heard wherever the source's track of
//   its place is heard in the ranges (from start to end, where the source's
//   sound covers them): no gap, and no silence longer than one audio packet
//   where the source's is not silent (the sources are noise);
// - the output lasts the sum of the ranges within one frame (or half an
//   audio packet, where audio packets are longer).
// - each frame shows a later source moment than the frame before it: no
//   footage shows twice, unless `repeatsAllowed` (the ranges overlap on
//   purpose).
// `maxFramesCut`: how many frames an end off a keyframe may lose (the
// frames of one group of B-frames, and the leading pictures of an open GOP).
// A hash of a decoded picture's pixels (its planes, without padding).
uint64_t pictureHash(const AVFrame* frame);

// A hash of the data of each packet of a file, in file order: what a stream
// copy carries over bit for bit. Read in this process, where the ffmpeg
// tools would take a process each.
std::vector<uint64_t> packetHashes(const std::filesystem::path& file);

// AVI stores its frames in decode order, one per tick of its clock, without
// the times they are shown at: a straight decode shows the n-th frame the
// decoder outputs at the n-th packet's tick (`shownTick`, from the decode
// ticks of the video packets in file order), not at the time the decoder
// stamps it with (the tick of the packet that made it come out).
bool storesNoPresentationTimes(const AVFormatContext* in);
int64_t shownTick(const std::vector<int64_t>& decodeTicks, size_t n);

Report checkExport(const std::filesystem::path& source, const std::vector<Range>& ranges,
                   const std::filesystem::path& output, int maxFramesCut = 4, bool repeatsAllowed = false);

// Where the output's sound sits against its picture: stretches of the
// output's first audio track, placed by the output's own time stamps, are
// found again in the source's by cross-correlation. The source's sound is
// laid end to end from its first packet, as ffmpeg decodes it to a sound
// file (a packet stamped later than where the one before ended starts a
// gap); packets that share a stamp play one after the other. Each stretch
// must come from the same moment of its range within one audio packet (or
// `maxSamples` where given, or the tick of the source's clock where that is
// coarser), and the output must be heard there at all.
Report checkSoundPlacement(const std::filesystem::path& source, const std::vector<Range>& ranges,
                           const std::filesystem::path& output, int maxSamples = -1);

// Whether the output's sound sits against its picture as in the source, at
// each range: the range's first frame is found in the source by its
// picture, and the output's sound a quarter second into the range is found
// again in the source's by cross-correlation; both must map the output's
// clock onto the source's alike: at the first range within `maxSamples` of
// the source's sound, or within the tick of the source's clock where that
// is coarser (a Matroska file stamps its sound to the millisecond); at a
// later one within half an audio packet, as whole packets are joined.
// `ranges` as laid on the output, back to back.
Report checkSoundAgainstPicture(const std::filesystem::path& source, const std::vector<Range>& ranges,
                                const std::filesystem::path& output, int maxSamples = 1);

}  // namespace tessaly::oracle
