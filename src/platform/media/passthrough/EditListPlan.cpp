#include "platform/media/passthrough/EditListPlan.h"

extern "C" {
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <limits>
#include <numeric>

namespace tessaly::passthrough::EditListPlan {

int64_t shownUpTo(int64_t end, std::optional<int64_t> hiddenAt, int64_t blink) {
    if (hiddenAt && end - *hiddenAt < blink) end = std::min(end, *hiddenAt);
    return end;
}

std::optional<int64_t> trackEnd(const Track& track) {
    const Segment& last = track.segments.back();
    return track.shownEnd > last.shownUpTo + last.shift ? std::optional(last.shownUpTo) : std::nullopt;
}

bool needed(const std::vector<Track>& tracks) {
    return std::any_of(tracks.begin(), tracks.end(), [](const Track& t) { return t.shift != 0 || trackEnd(t); });
}

namespace {

// A place on the movie's clock, taken down to the tick at or before it: an
// edit ending where a frame kept only to decode others starts would, taken
// to the nearest tick, show that frame for a moment (at 24000/1001 fps
// frames start between the milliseconds of the movie's clock).
int64_t movieTicks(int64_t t, AVRational timeBase, uint32_t movieScale) {
    return av_rescale_q_rnd(t, timeBase, {1, int(movieScale)}, AV_ROUND_DOWN);
}

}  // namespace

std::vector<Mp4EditLists::Edit> segmentEdits(const Track& track, uint32_t movieScale, uint32_t mediaScale) {
    auto toMovie = [&](int64_t t) { return movieTicks(t, track.timeBase, movieScale); };
    auto toMedia = [&](int64_t t) { return av_rescale_q(t - track.firstDts, track.timeBase, {1, int(mediaScale)}); };
    std::vector<Mp4EditLists::Edit> edits;
    int64_t at = 0, mediaEnd = -1;
    for (const Segment& segment : track.segments) {
        const int64_t length = segment.shownUpTo - segment.shownStart;
        if (!segment.placed || length <= 0) continue;
        // A segment starts where it is placed: where the one before
        // stopped showing short of its end (a frame kept only to decode
        // others, which would show for a moment), the last frame shown
        // stays up until then, as in a gap of the source; closing that gap
        // would move every later frame ahead of the sound.
        if (segment.shownStart > at) {
            const int64_t gap = toMovie(segment.shownStart) - toMovie(at);
            if (gap > 0) edits.push_back({gap, -1});
            at = segment.shownStart;
        }
        const int64_t media = toMedia(segment.shownStart + segment.shift);
        const int64_t duration = toMovie(at + length) - toMovie(at);
        if (!edits.empty() && edits.back().mediaTime >= 0 && media == mediaEnd) {
            edits.back().duration += duration;
        } else {
            edits.push_back({duration, media});
        }
        mediaEnd = toMedia(segment.shownStart + length + segment.shift);
        at += length;
    }
    return edits;
}

namespace {

// The movie's clock for the edits of `tracks`. On the muxer's clock of whole
// milliseconds an edit per segment starts up to a tick before its segment
// does, and so shows up to a tick more of its media than the segment holds:
// the frame after it, a keyframe kept only for the leading pictures decoded
// from it, shows for a moment. On the clock of the track cut into segments
// (of all such tracks, where that clock fits) every edit is exact.
uint32_t movieScale(const Mp4EditLists::Movie& movie, const std::vector<Track>& tracks) {
    uint64_t scale = 0;
    for (size_t i = 0; i < tracks.size() && i < movie.tracks.size(); ++i) {
        if (tracks[i].shift == 0) continue;
        const uint64_t own = movie.tracks[i].timescale;
        const uint64_t both = scale == 0 ? own : std::lcm(scale, own);
        if (both <= uint64_t(std::numeric_limits<int32_t>::max())) scale = both;
    }
    return scale == 0 ? movie.timescale : uint32_t(scale);
}

}  // namespace

void apply(Mp4EditLists::Movie& movie, const std::vector<Track>& tracks) {
    const uint32_t scale = movieScale(movie, tracks);
    if (scale != movie.timescale) {
        for (Mp4EditLists::Track& t : movie.tracks) {
            for (Mp4EditLists::Edit& e : t.edits) e.duration = av_rescale(e.duration, scale, movie.timescale);
        }
        movie.timescale = scale;
    }
    for (size_t i = 0; i < tracks.size(); ++i) {
        Mp4EditLists::Track& t = movie.tracks[i];
        if (tracks[i].shift != 0) {
            t.edits = segmentEdits(tracks[i], movie.timescale, t.timescale);
            continue;
        }
        const std::optional<int64_t> end = trackEnd(tracks[i]);
        if (!end) continue;
        const int64_t cut = movieTicks(*end, tracks[i].timeBase, movie.timescale);
        if (!t.hasEditList || t.edits.empty()) t.edits = {{av_rescale(t.mediaDuration, movie.timescale, t.timescale), 0}};
        int64_t before = 0;
        for (size_t e = 0; e + 1 < t.edits.size(); ++e) before += t.edits[e].duration;
        if (cut > before) t.edits.back().duration = std::min(t.edits.back().duration, cut - before);
    }
}

}  // namespace tessaly::passthrough::EditListPlan
