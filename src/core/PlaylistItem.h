#pragma once

#include "core/AudioTrackModel.h"
#include "core/TrimModel.h"
#include "platform/media/MediaTime.h"

#include <QImage>
#include <QSizeF>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <cstdint>
#include <optional>
#include <vector>

namespace tessaly {

// One movie of a window's playlist, with the segments and audio-track list
// kept for it while other files are open.
struct PlaylistItem {
    QUuid id = QUuid::createUuid();
    QUrl url;
    QString fileName;  // the file's name without its last extension
    MediaTime duration = MediaTime::zero();
    std::vector<TrimSegment> segments;
    // Absent until the editor stores a list; an empty list means no audio.
    std::optional<std::vector<EditableAudioTrack>> audioTracks;
    std::optional<QImage> thumbnailImage;
    std::optional<QSizeF> pixelSize;           // coded picture size of the video track
    std::optional<uint32_t> videoCodec;        // media subtype, see fourCC()
    std::optional<uint32_t> audioCodec;
    std::optional<double> audioSampleRate;     // Hz

    // A new item (fresh id, no segments, no track list, no thumbnail).
    static PlaylistItem make(const QUrl& url, const MediaTime& duration);
    static QString fileNameFor(const QUrl& url);

    // One range per segment, from its keyframe-aligned in point where set
    // (else its in point) to its aligned out point where set (else its out
    // point), sorted by start; ranges that this widening made overlap or
    // touch are joined (TrimSelection::joinedResolvedTimeRanges). Not clipped.
    std::vector<TimeRange> keptTimeRanges() const;
    // What a batch export takes of the item: its kept ranges, else the whole
    // file when its duration is valid and not indefinite, else nothing.
    std::vector<TimeRange> keptTimeRangesOrWholeFile() const;

    // Whether the two files can be joined without re-encoding: same video
    // codec and picture size (both known), and the same audio codec or no
    // audio on either side.
    bool isCompatibleForConcatenation(const PlaylistItem& other) const;

    // Identity and editing content only: the thumbnail and the media facts
    // are refreshed without counting as a change of the playlist.
    friend bool operator==(const PlaylistItem& a, const PlaylistItem& b) {
        return a.id == b.id && a.url == b.url && a.segments == b.segments && a.audioTracks == b.audioTracks &&
               a.duration == b.duration;
    }
};

}  // namespace tessaly
