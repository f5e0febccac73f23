#pragma once

#include "platform/system/Error.h"

#include "platform/media/Composition.h"
#include "platform/media/passthrough/Failure.h"

#include <QString>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace tessaly {

// The containers a passthrough export writes. M4V and M4A are MPEG-4 files
// with their own brands.
enum class OutputContainer { quickTime, mpeg4, m4v, m4a };

// Writes a composition into one file by copying its compressed packets
// (libavformat stream copy), never decoding them.
//
// - Each output track takes its segments strictly one after another: a
//   segment's packets are placed only when its track reaches it.
// - Video segments start at the keyframe at or before their start. On the
//   first segment the frames before the start get negative times and the
//   muxer hides them with an edit list; a later segment is widened back to
//   that keyframe and the rest of the timeline moves along with it, unless
//   that keyframe lies in a lead-in the file itself hides. A segment keeps
//   every frame shown before its end and what they are decoded from (an
//   open-GOP keyframe its leading pictures need, the reference of the last
//   B-frames). Frames so kept that show past the end, and a hidden lead-in,
//   are skipped by the edit list: each segment that follows such frames
//   gets an edit of its own (mid-track edits). A later segment's hidden
//   lead-in is packed one tick apart on the media, so that FFmpeg's reader
//   places it after the segments before and seeks into those stay there.
//   At HEVC joins an open-GOP keyframe is marked as a splice, so it starts a
//   new sequence and every frame before the join still shows; see
//   TrackPlacer::placeVideo for what FFmpeg's reader needs at a mid-track
//   edit.
// - Every track ends where its last segment does. There the video keeps
//   every frame shown before the end, and the edit list hides those kept
//   only to decode them (shown after the end); a last frame followed by a
//   gap shows until the end. A long last audio packet is cut short there.
// - Audio packets are laid end to end and chosen per segment by their middle,
//   so at every boundary audio stays within half a packet of the video.
//   The packet before the first one is kept as priming, hidden by an edit list.
// - Subtitles are cut at each segment's ends. Tracks the container cannot
//   hold that are neither video nor audio (subtitle formats, attachments,
//   data) are left out and logged; a video or audio track it cannot hold
//   gives UnsupportedStream. What it can hold is what its muxer accepts,
//   taking the mappings it calls experimental (FLAC in MPEG-4).
// - A segment the file ends before (truncated, or damaged where the demuxer
//   cannot read on) or whose video cannot be read, a video or audio track
//   whose codec is unknown or that an MP4 states but FFmpeg cannot read (a
//   damaged track header), a sound track that gets no packet at all, and
//   sound whose samples are all stamped at one time (ff::allSamplesAtOneTime)
//   are a Failure, never a shorter file or one without its picture or sound.
//   Sound stored ahead of the picture (an audio preload) is read all the
//   same: each window starts early enough for every track. Damage the demuxer reads past (to
//   the next Matroska cluster) is written as the gap it leaves.
// - Codec tags, extradata, stream side data (display matrix), language and
//   other track metadata, and dispositions are copied from the source track.
//   A timecode track is carried over, starting at the first frame written.
// - The file is written under a temporary name in the destination folder and
//   renamed over the destination only when complete; on failure or
//   cancellation the temporary file is removed and the destination untouched.
namespace PassthroughWriter {

// The container cannot hold a picture or sound track of the composition;
// the text names it ("The sound (track 2, 16-bit PCM) cannot be stored in an
// MP4 file."). Nothing was written.
struct UnsupportedStream : Error {
    explicit UnsupportedStream(const std::string& text) : Error(ErrorKind::unsupported, text) {}
};
// The destination is one of the composition's own input files.
struct DestinationIsInput : Error {
    explicit DestinationIsInput(const std::string& text) : Error(ErrorKind::invalidInput, text) {}
};
// Any other failure; the text describes it.
using passthrough::Failure;

// What a finished write holds and left out.
struct Written {
    double seconds = 0;        // the movie's length, the keyframe widening of its segments included
    int leftOutSubtitles = 0;  // subtitle and attachment tracks the container cannot hold
};

// The keyframe the video of a segment from a start is decoded from, as
// write() finds it (StartKeyframeRule): the last keyframe at or before the
// start, a start within the times' rounding of a keyframe being that
// keyframe's moment (and the segment starting on it). write() widens a
// later segment that does not start on its keyframe back to it, unless the
// keyframe lies in a lead-in the file hides.
struct StartKeyframe {
    MediaTime time;               // program time
    bool onStart = false;         // the segment starts on it
    bool atStart = false;         // the start is its moment, within the times' rounding
    bool inHiddenLeadIn = false;  // never widened back to
};
// The start keyframe of `trackID` for each of `starts` (program times);
// absent where the file, its track or a keyframe cannot be read. Blocks;
// throws CancelledError when `stop` is requested.
std::vector<std::optional<StartKeyframe>> startKeyframes(const QString& path, int trackID,
                                                         const std::vector<MediaTime>& starts,
                                                         std::stop_token stop = {});

// Blocks until done: call it off the main thread. Throws the errors above, or
// CancelledError when `stop` is requested (checked between packets).
// `afterEachPacket`, when given, runs after every packet handed to the muxer.
Written write(const Composition& composition, const QString& destination, OutputContainer container,
              std::stop_token stop = {}, const std::function<void()>& afterEachPacket = {});

}  // namespace PassthroughWriter

}  // namespace tessaly
