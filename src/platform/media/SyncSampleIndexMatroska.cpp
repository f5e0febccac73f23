/*
 * Finds the keyframe times of a Matroska or WebM video track by walking the segment's elements in
 * file order. The track list has to come before the clusters, as it says which blocks are video
 * and which tracks are delayed. Clusters are read where they are met, or only noted when a seek
 * head has already promised cues; those cues are then tried after the walk, with the clusters as
 * fallback. Both ways end in one list of ticks, which is shifted to the file's start, turned into
 * seconds and sorted. Nullopt leaves the file to another reader.
 */
#include "platform/media/Ebml.h"
#include "platform/media/SyncSampleIndex.h"

#include <QFile>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace tessaly::SyncSampleIndex {

namespace {

using ebml::Element;
using ebml::File;
using ebml::kCluster;
using ebml::kCues;
using ebml::kInfo;
using ebml::kSeekHead;
using ebml::kSegment;
using ebml::kTracks;
using ebml::kUnknownSize;
using Scanner = ebml::Reader;

// Element IDs with their length marker bits kept, the form in which Element::id is compared below.
constexpr uint32_t kDocType = 0x4282;
constexpr uint32_t kTimecodeScale = 0x2AD7B1;
constexpr uint32_t kTrackEntry = 0xAE;
constexpr uint32_t kTrackNumber = 0xD7;
constexpr uint32_t kTrackType = 0x83;
constexpr uint32_t kTrackTimestampScale = 0x23314F;
constexpr uint32_t kCodecDelay = 0x56AA;
constexpr uint32_t kClusterTimecode = 0xE7;
constexpr uint32_t kSimpleBlock = 0xA3;
constexpr uint32_t kBlockGroup = 0xA0;
constexpr uint32_t kBlock = 0xA1;
constexpr uint32_t kReferenceBlock = 0xFB;
constexpr uint32_t kSeek = 0x4DBB;
constexpr uint32_t kSeekId = 0x53AB;
constexpr uint32_t kCuePoint = 0xBB;
constexpr uint32_t kCueTime = 0xB3;
constexpr uint32_t kCueTrackPositions = 0xB7;
constexpr uint32_t kCueTrack = 0xF7;
constexpr uint32_t kCueClusterPosition = 0xF1;
constexpr uint32_t kCueRelativePosition = 0xF0;
constexpr uint64_t kVideoTrackType = 1;

// The start of a block's payload: the track number, a signed 16-bit time in ticks from the
// cluster's timecode, and a flags byte.
struct BlockHeader {
    uint64_t track = 0;
    int16_t relativeTime = 0;
    uint8_t flags = 0;
};

// Reads just the few bytes before the frame data. The track number has a variable length and moves
// pos past itself, so the bounds check for the three bytes after it has to follow that read.
std::optional<BlockHeader> blockHeader(Scanner& s, File& file, const Element& block) {
    uint64_t pos = block.dataStart;
    auto track = s.vint(pos, false);
    if (!track || *track == kUnknownSize || pos + 3 > block.end()) return std::nullopt;
    int hi = file.byte(pos), lo = file.byte(pos + 1), flags = file.byte(pos + 2);
    if (hi < 0 || lo < 0 || flags < 0) return std::nullopt;
    // The bytes are joined as unsigned and only then taken as signed: 0xFF and 0xF6 give 0xFFF6,
    // which is -10, a block shown 10 ticks before its cluster's timecode.
    return BlockHeader{*track, int16_t(uint16_t((hi << 8) | lo)), uint8_t(flags)};
}

struct JudgedBlock {
    BlockHeader header;
    bool key = false;
};

// A SimpleBlock or BlockGroup with whether it is a keyframe: a block group
// is one unless it references another block.
std::optional<JudgedBlock> judgeBlock(Scanner& s, File& file, const Element& e) {
    // Only a SimpleBlock has the keyframe bit (0x80) in its flags; for a block inside a group the
    // references decide instead.
    if (e.id == kSimpleBlock) {
        auto b = blockHeader(s, file, e);
        if (!b) return std::nullopt;
        return JudgedBlock{*b, (b->flags & 0x80) != 0};
    }
    if (e.id != kBlockGroup) return std::nullopt;
    std::optional<BlockHeader> b;
    bool references = false;
    // Goes through the whole group even after the block is found, because a reference may be
    // stored after it.
    bool fine = s.children(e, [&](const Element& g) {
        if (g.id == kBlock) b = blockHeader(s, file, g);
        if (g.id == kReferenceBlock) references = true;
        return true;
    });
    if (!fine || !b) return std::nullopt;
    return JudgedBlock{*b, !references};
}

// The time is in plain ticks without any codec delay, so it can be compared directly with a
// cluster's timecode plus a block's relative time.
struct Cue {
    uint64_t time = 0;
    uint64_t cluster = 0;   // from the segment's data
    uint64_t relative = 0;  // from the cluster's data
};

// The cue points of one track; nullopt when one lacks a position.
std::optional<std::vector<Cue>> cuesOfTrack(Scanner& s, const Element& cues, uint64_t track) {
    std::vector<Cue> result;
    bool ok = s.children(cues, [&](const Element& point) {
        if (point.id != kCuePoint) return true;
        std::optional<uint64_t> time;
        std::vector<Element> positions;
        // Positions are collected first and read afterwards, so that the cue's time may stand
        // before or after them.
        bool fine = s.children(point, [&](const Element& e) {
            if (e.id == kCueTime) time = s.unsignedValue(e);
            if (e.id == kCueTrackPositions) positions.push_back(e);
            return true;
        });
        if (!fine || !time) return false;
        for (const Element& p : positions) {
            std::optional<uint64_t> number, cluster, relative;
            fine = s.children(p, [&](const Element& e) {
                if (e.id == kCueTrack) number = s.unsignedValue(e);
                if (e.id == kCueClusterPosition) cluster = s.unsignedValue(e);
                if (e.id == kCueRelativePosition) relative = s.unsignedValue(e);
                return true;
            });
            if (!fine || !number) return false;
            // One cue point can hold positions for several tracks. Those of other tracks are
            // passed over before the check below, so only the wanted track must give both offsets;
            // without the relative one its block could not be found and checked.
            if (*number != track) continue;
            if (!cluster || !relative) return false;
            result.push_back({*time, *cluster, *relative});
        }
        return true;
    });
    if (!ok) return std::nullopt;
    return result;
}

// Whether a seek head names a Cues element.
bool namesCues(Scanner& s, const Element& seekHead) {
    bool named = false;
    const bool fine = s.children(seekHead, [&](const Element& seek) {
        if (seek.id != kSeek) return true;
        return s.children(seek, [&](const Element& e) {
            // The payload of a seek ID is the raw ID of the element it names, marker bits
            // included, so read as a number it equals kCues.
            if (e.id == kSeekId) named = named || s.unsignedValue(e) == std::optional<uint64_t>(kCues);
            return true;
        });
    });
    return fine && named;
}

// What the check of the cues needs from each cluster. When the first block belongs to another
// track, first stays empty and the cluster says nothing about missing cues.
struct ClusterHead {
    int64_t time = 0;
    std::optional<JudgedBlock> first;  // the first block, when it is the video track's
};

// The timecode and the first block of a cluster, from its first elements.
std::optional<ClusterHead> clusterHead(Scanner& s, File& file, const Element& c, uint64_t videoTrack) {
    std::optional<ClusterHead> head;
    uint64_t pos = c.dataStart;
    // Stops at the first block, so the rest of the cluster stays unread. A block met before the
    // timecode gives nullopt, as its time cannot be known; a cluster with a timecode and no blocks
    // is accepted.
    while (pos < c.end()) {
        auto e = s.element(pos);
        if (!e || e->size == kUnknownSize || e->end() > c.end()) return std::nullopt;
        if (e->id == kClusterTimecode) {
            auto v = s.unsignedValue(*e);
            // Half the range leaves ample room to add a 16-bit relative time without overflow.
            if (!v || *v > uint64_t(std::numeric_limits<int64_t>::max() / 2)) return std::nullopt;
            head = ClusterHead{int64_t(*v), std::nullopt};
        } else if (e->id == kSimpleBlock || e->id == kBlockGroup) {
            auto b = judgeBlock(s, file, *e);
            if (!head || !b) return std::nullopt;
            if (b->header.track == videoTrack) head->first = b;
            return head;
        }
        pos = e->end();
    }
    return head;
}

// The video keyframes' times (ticks) as the cues list them, each checked
// against the block it points to. Nullopt when a cue does not hold, or when
// the cues are sparse: a cluster that starts with a keyframe they leave out.
std::optional<std::vector<int64_t>> keyTicksFromCues(Scanner& s, File& file, const std::vector<Cue>& cues,
                                                     const std::vector<Element>& clusters,
                                                     const std::vector<uint64_t>& clusterStarts, uint64_t videoTrack) {
    // Kept in the same order as clusters and clusterStarts, so one index serves all three.
    std::vector<ClusterHead> heads;
    heads.reserve(clusters.size());
    for (const Element& c : clusters) {
        auto head = clusterHead(s, file, c, videoTrack);
        if (!head) return std::nullopt;
        heads.push_back(*head);
    }
    std::vector<int64_t> ticks;
    ticks.reserve(cues.size());
    for (const Cue& cue : cues) {
        // The starts ascend because they were noted in file order. A cue must hit one exactly:
        // with starts 500, 9000 and 17500, a cue at 9000 gives index 1, while 9001 lands on 17500
        // and is refused.
        auto at = std::lower_bound(clusterStarts.begin(), clusterStarts.end(), cue.cluster);
        if (at == clusterStarts.end() || *at != cue.cluster) return std::nullopt;
        const size_t index = size_t(at - clusterStarts.begin());
        const Element& c = clusters[index];
        if (cue.relative >= c.size) return std::nullopt;
        auto e = s.element(c.dataStart + cue.relative);
        if (!e || e->size == kUnknownSize || e->end() > c.end()) return std::nullopt;
        auto b = judgeBlock(s, file, *e);
        if (!b || !b->key || b->header.track != videoTrack) return std::nullopt;
        // With a cluster at 5000 and a block at +40, the cue has to say 5040. Any difference drops
        // the whole cue list, not just this cue.
        const int64_t time = heads[index].time + b->header.relativeTime;
        if (time < 0 || uint64_t(time) != cue.time) return std::nullopt;
        ticks.push_back(time);
    }
    // The binary search needs ascending order, which the cues need not have. The result keeps the
    // cues' order, as the caller sorts the final times.
    std::vector<int64_t> sorted = ticks;
    std::sort(sorted.begin(), sorted.end());
    // With cues at 0 and 4000, a cluster whose first block is a video keyframe at 2000 shows that
    // the cues skip keyframes, and the list is refused.
    for (const ClusterHead& head : heads) {
        if (!head.first || !head.first->key) continue;
        const int64_t time = head.time + head.first->header.relativeTime;
        if (!std::binary_search(sorted.begin(), sorted.end(), time)) return std::nullopt;
    }
    return ticks;
}

}  // namespace

std::optional<std::vector<double>> fromMatroskaBlocks(const QString& path, std::stop_token stop) {
    File file(path, stop);
    if (!file.isOpen()) return std::nullopt;
    Scanner s(file);

    auto header = s.element(0);
    if (!header || header->id != ebml::kEbmlHeader || header->size == kUnknownSize) return std::nullopt;
    bool matroska = false;
    bool ok = s.children(*header, [&](const Element& e) {
        if (e.id != kDocType) return true;
        // At most 8 characters are copied, so the ninth byte stays zero and ends the string. The
        // size test is still needed: a longer name that begins with "matroska" would be cut down
        // to a match.
        char type[9] = {};
        for (uint64_t i = 0; i < std::min<uint64_t>(e.size, 8); ++i) type[i] = char(file.byte(e.dataStart + i));
        matroska = e.size <= 8 && (std::strcmp(type, "matroska") == 0 || std::strcmp(type, "webm") == 0);
        return true;
    });
    if (!ok || !matroska) return std::nullopt;

    auto segment = s.element(header->end());
    if (!segment || segment->id != kSegment) return std::nullopt;
    // A segment of unknown size is taken to run to the end of the file.
    if (segment->size == kUnknownSize) segment->size = file.size() - segment->dataStart;

    // The scale that holds when the file gives none: one tick is a millisecond.
    uint64_t timecodeScale = 1'000'000;  // nanoseconds per tick
    std::optional<uint64_t> videoTrack;
    bool tracksSeen = false;
    std::vector<std::pair<uint64_t, uint64_t>> codecDelays;  // track, nanoseconds
    std::vector<std::pair<uint64_t, int64_t>> firstTimeOfTrack;  // track, ticks
    std::vector<int64_t> keyTicks;

    // Like FFmpeg, a track with a codec delay (Opus pre-skip) moves back by
    // that delay, rounded to the nearest tick.
    auto delayed = [&](uint64_t track, int64_t ticks) {
        // With a scale of 1000000 and a delay of 6500000, (6500000 + 500000) / 1000000 gives 7, so
        // tick 100 becomes 93.
        for (const auto& [t, delay] : codecDelays)
            if (t == track) ticks -= int64_t((delay + timecodeScale / 2) / timecodeScale);
        return ticks;
    };
    auto noteBlock = [&](const BlockHeader& b, int64_t clusterTime, bool key) {
        int64_t ticks = clusterTime + b.relativeTime;
        // Tested before the delay is taken off. A block at 0 with a delay of 7 ticks is therefore
        // kept, at -7, and can become the file's start.
        if (ticks < 0) return;  // FFmpeg gives such a block no timestamp
        ticks = delayed(b.track, ticks);
        auto known = std::find_if(firstTimeOfTrack.begin(), firstTimeOfTrack.end(),
                                  [&](const auto& p) { return p.first == b.track; });
        // Only the first timed block met for a track counts here; a later block with an earlier
        // time does not replace it.
        if (known == firstTimeOfTrack.end()) firstTimeOfTrack.emplace_back(b.track, ticks);
        if (key && videoTrack && b.track == *videoTrack) keyTicks.push_back(ticks);
    };

    // Notes every block of one cluster. It needs the track list and scale read so far, and fails
    // when a block comes before the timecode.
    auto cluster = [&](const Element& c) {
        std::optional<int64_t> clusterTime;
        return s.children(c, [&](const Element& e) {
            if (e.id == kClusterTimecode) {
                auto v = s.unsignedValue(e);
                if (!v || *v > uint64_t(std::numeric_limits<int64_t>::max() / 2)) return false;
                clusterTime = int64_t(*v);
            } else if (e.id == kSimpleBlock || e.id == kBlockGroup) {
                auto b = judgeBlock(s, file, e);
                if (!clusterTime || !b) return false;
                noteBlock(b->header, *clusterTime, b->key);
            }
            return true;
        });
    };

    std::vector<Element> clusters;
    std::vector<uint64_t> clusterStarts;  // from the segment's data
    std::optional<Element> cues;
    // Cues that the seek head names (as a seekable writer puts them, after
    // the clusters) may spare reading the clusters; else each cluster is
    // read where it is met, in one pass over the file.
    bool cuesAhead = false;
    uint64_t pos = segment->dataStart;
    while (pos < segment->end()) {
        auto e = s.element(pos);
        if (!e || e->size == kUnknownSize) return std::nullopt;
        if (e->id == kInfo) {
            ok = s.children(*e, [&](const Element& i) {
                if (i.id == kTimecodeScale) {
                    auto v = s.unsignedValue(i);
                    // A scale of zero is refused, since delayed() divides by it.
                    if (!v || *v == 0) return false;
                    timecodeScale = *v;
                }
                return true;
            });
        } else if (e->id == kTracks) {
            tracksSeen = true;
            ok = s.children(*e, [&](const Element& entry) {
                if (entry.id != kTrackEntry) return true;
                std::optional<uint64_t> number, type;
                uint64_t delay = 0;
                double scale = 1.0;
                bool fine = s.children(entry, [&](const Element& f) {
                    if (f.id == kTrackNumber) number = s.unsignedValue(f);
                    if (f.id == kTrackType) type = s.unsignedValue(f);
                    // An unreadable scale becomes 0.0, which fails the test for 1.0 below and so
                    // gives the file up.
                    if (f.id == kTrackTimestampScale) scale = s.floatValue(f).value_or(0.0);
                    if (f.id == kCodecDelay) delay = s.unsignedValue(f).value_or(0);
                    return true;
                });
                // 2^40 nanoseconds is about 18 minutes. The bound also keeps the rounding sum in
                // delayed() within 64 bits, whatever the scale.
                if (delay > uint64_t(1) << 40) return false;
                if (number && delay > 0) codecDelays.emplace_back(*number, delay);
                // A track on its own clock is rare enough to leave to FFmpeg.
                if (!fine || !number || scale != 1.0) return false;
                // The first video track listed wins; later ones are ignored.
                if (!videoTrack && type == kVideoTrackType) videoTrack = number;
                return true;
            });
        } else if (e->id == kSeekHead) {
            cuesAhead = cuesAhead || namesCues(s, *e);
        } else if (e->id == kCluster) {
            // Without the track list the video blocks could not be told from the others.
            if (!tracksSeen) return std::nullopt;
            clusters.push_back(*e);
            // Counted from the segment's data, the base that the cues use for their cluster
            // positions.
            clusterStarts.push_back(pos - segment->dataStart);
            ok = cuesAhead || cluster(*e);
        } else if (e->id == kCues) {
            cues = *e;
        }
        // Elements that set no result leave ok true from the step before, so unknown ones are
        // simply stepped over.
        if (!ok) return std::nullopt;
        pos = e->end();
    }
    if (!tracksSeen) return std::nullopt;
    // An empty list is a definite answer, no video track, unlike nullopt.
    if (!videoTrack) return std::vector<double>{};

    // Cues that list the video track's keyframes answer without reading
    // every block; else every cluster is read (if not read already).
    std::optional<std::vector<int64_t>> cued;
    // Cues that are missing, empty or wrong do not fail the file; cued stays empty and the
    // clusters are read below.
    if (cuesAhead && cues && !clusters.empty()) {
        auto list = cuesOfTrack(s, *cues, *videoTrack);
        if (list && !list->empty()) cued = keyTicksFromCues(s, file, *list, clusters, clusterStarts, *videoTrack);
    }
    if (cued) {
        // The first cluster gives each track's first time.
        if (!cluster(clusters.front())) return std::nullopt;
        // Reading the first cluster also added its keyframes, which the cues list again. The cued
        // ticks have had no delay taken off yet, so that happens here.
        keyTicks.clear();
        for (int64_t ticks : *cued) keyTicks.push_back(delayed(*videoTrack, ticks));
    } else if (cuesAhead) {
        for (const Element& c : clusters)
            if (!cluster(c)) return std::nullopt;
    }

    // Time zero is the file's start: the earliest first timestamp of any
    // track, as FFmpeg reckons it.
    int64_t start = firstTimeOfTrack.empty() ? 0 : std::numeric_limits<int64_t>::max();
    for (const auto& [track, ticks] : firstTimeOfTrack) start = std::min(start, ticks);

    std::vector<double> times;
    times.reserve(keyTicks.size());
    const double secondsPerTick = double(timecodeScale) / 1e9;
    const double startSeconds = double(start) * secondsPerTick;
    // At a millisecond per tick, tick 5040 in a file that starts at -7 gives 5.04 + 0.007, so
    // 5.047 seconds.
    for (int64_t ticks : keyTicks) times.push_back(double(ticks) * secondsPerTick - startSeconds);
    // Blocks are stored in decoding order and cues in any order, so the times may not ascend yet.
    std::stable_sort(times.begin(), times.end());
    return times;
}

}  // namespace tessaly::SyncSampleIndex
