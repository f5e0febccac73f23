/*
 * Makes playlist items and answers what a batch export asks of them: which ranges to take and
 * whether two files can be joined. The segments go through a temporary TrimSelection, so the rules
 * for joining ranges stay there.
 */
#include "core/PlaylistItem.h"

#include <QFileInfo>

namespace tessaly {

PlaylistItem PlaylistItem::make(const QUrl& url, const MediaTime& duration) {
    PlaylistItem item;
    item.url = url;
    item.fileName = fileNameFor(url);
    item.duration = duration;
    return item;
}

QString PlaylistItem::fileNameFor(const QUrl& url) {
    // "take.2.mov" -> "take.2": only the last extension goes.
    return QFileInfo(url.path()).completeBaseName();
}

std::vector<TimeRange> PlaylistItem::keptTimeRanges() const {
    TrimSelection selection;
    selection.segments = segments;
    return selection.joinedResolvedTimeRanges();
}

std::vector<TimeRange> PlaylistItem::keptTimeRangesOrWholeFile() const {
    std::vector<TimeRange> ranges = keptTimeRanges();
    // An item without segments counts as kept whole.
    if (ranges.empty() && duration.isValid() && !duration.isIndefinite())
        ranges.push_back({MediaTime::zero(), duration});
    return ranges;
}

bool PlaylistItem::isCompatibleForConcatenation(const PlaylistItem& other) const {
    // An unknown codec is a mismatch, even when both sides lack one.
    if (!videoCodec || !other.videoCodec || *videoCodec != *other.videoCodec) return false;
    if (!pixelSize || !other.pixelSize) return false;
    if (pixelSize->width() != other.pixelSize->width() || pixelSize->height() != other.pixelSize->height())
        return false;
    // Two absent codecs compare equal, so two files without one match; a known codec against none
    // does not.
    return audioCodec == other.audioCodec;
}

}  // namespace tessaly
