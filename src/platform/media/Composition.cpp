/*
 * Builds the edit plan one track at a time: tracks are added first, stretches are then placed on
 * them by index, and the queries read the result back. Insertion keeps each track sorted by output
 * start and without overlaps, and the queries rely on that order.
 */
#include "platform/media/Composition.h"

#include <QFile>
#include <algorithm>

namespace tessaly {

int Composition::addTrack(CompositionTrack::Kind kind) {
    tracks_.push_back({kind, {}});
    return static_cast<int>(tracks_.size()) - 1;
}

bool Composition::insert(int trackIndex, const QString& path, int trackID, const TimeRange& source,
                         const MediaTime& at) {
    if (trackIndex < 0 || trackIndex >= static_cast<int>(tracks_.size())) return false;
    if (!source.isValid() || !source.start.isNumeric() || !source.duration.isNumeric() || !at.isNumeric()) {
        return false;
    }
    // An empty stretch counts as success, unlike the unusable times refused above.
    if (source.duration <= MediaTime::zero()) return true;
    CompositionSegment segment{QFile::encodeName(path).toStdString(), trackID, source, at};
    auto& list = tracks_[trackIndex].segments;
    // The search gives the first segment starting after `at`, so only that one and its predecessor
    // can collide. With segments over 0-5 s and 8-10 s, 3 s placed at 5 s fits because ends may
    // touch, while 4 s would reach 9 s and is refused.
    auto pos = std::upper_bound(list.begin(), list.end(), at,
                                [](const MediaTime& t, const CompositionSegment& s) { return t < s.outputStart; });
    TimeRange range = segment.outputRange();
    if (pos != list.end() && pos->outputStart < range.end()) return false;
    if (pos != list.begin() && std::prev(pos)->outputRange().end() > at) return false;
    list.insert(pos, segment);
    return true;
}

MediaTime Composition::duration() const {
    MediaTime end = MediaTime::zero();
    for (const auto& track : tracks_) {
        if (!track.segments.empty()) end = maxTime(end, track.segments.back().outputRange().end());
    }
    return end;
}

std::vector<CompositionSegment> Composition::segments() const {
    std::vector<CompositionSegment> all;
    for (const auto& track : tracks_) all.insert(all.end(), track.segments.begin(), track.segments.end());
    return all;
}

std::vector<std::string> Composition::inputPaths() const {
    std::vector<std::string> paths;
    for (const auto& track : tracks_) {
        for (const auto& s : track.segments) {
            if (std::find(paths.begin(), paths.end(), s.path) == paths.end()) paths.push_back(s.path);
        }
    }
    return paths;
}

}  // namespace tessaly
