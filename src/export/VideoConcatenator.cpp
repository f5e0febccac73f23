/*
 * Builds one movie out of several playlist files by placing their tracks in a composition and
 * passing that to the passthrough writer. One path joins whole files: it probes all items, groups
 * those with matching layouts, joins the largest group and copies the rest. The other path joins
 * the kept ranges of all items and fails if a contributing item doesn't fit the first one. Both
 * derive the output tracks from the first file and move a cursor forward by the length of what was
 * placed, so the pieces lie back to back.
 */
#include "export/VideoConcatenator.h"

#include "export/ExportNaming.h"
#include "export/VideoTrimExporter.h"
#include "platform/media/MediaAsset.h"
#include "platform/media/MediaReadError.h"
#include "platform/system/Cancellation.h"
#include "platform/system/SystemLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tessaly::VideoConcatenator {

namespace {

const QString kLog = QStringLiteral("Concatenator");

// The tracks a join carries, in order per kind.
struct TrackLayout {
    std::vector<MediaTrack> video;
    std::vector<MediaTrack> audio;
    // Stays 0 when the file has no video track; otherwise the first video track speaks for the
    // whole file.
    int rotation = 0;
};

TrackLayout layoutOf(const MediaAsset& asset) {
    TrackLayout layout;
    // Tracks that are neither video nor audio are dropped here, so subtitles don't take part in a
    // join or in the comparison of layouts.
    for (const MediaTrack& track : asset.tracks()) {
        if (track.isVideo()) layout.video.push_back(track);
        if (track.isAudio()) layout.audio.push_back(track);
    }
    if (!layout.video.empty()) layout.rotation = layout.video.front().rotation;
    return layout;
}

bool sameCodecs(const std::vector<MediaTrack>& first, const std::vector<MediaTrack>& other) {
    // Besides rejecting files with too few tracks, this keeps the indexing below within bounds.
    if (other.size() < first.size()) return false;
    for (size_t k = 0; k < first.size(); ++k)
        if (first[k].codecName != other[k].codecName) return false;
    return true;
}

// Whether `other` has every track of `first`, with the same codec at the same
// place, and the same orientation. Extra tracks of `other` are left out.
bool covers(const TrackLayout& first, const TrackLayout& other) {
    // The test is one-sided. With one audio track in the first file and two in the other it
    // passes; with the two swapped it fails.
    return first.rotation == other.rotation && sameCodecs(first.video, other.video) &&
           sameCodecs(first.audio, other.audio);
}

// Equal counts make the test symmetric, so files that each match a group's first file also match
// one another. Whole-file joins use this stricter form, so no track of a joined file is left out.
bool sameLayout(const TrackLayout& a, const TrackLayout& b) {
    return a.video.size() == b.video.size() && a.audio.size() == b.audio.size() && covers(a, b);
}

QString pathOf(const PlaylistItem& item) { return item.url.toLocalFile(); }

// Throws on an unreadable file, unlike probeAll, because the segment export cannot copy such an
// item aside.
MediaAsset probeReadable(const PlaylistItem& item, std::stop_token stop) {
    MediaAsset asset = MediaAsset::probe(pathOf(item), stop);
    if (!asset.isReadable()) throw MediaReadError(asset.errorText().toStdString());
    return asset;
}

// Output tracks for the first file's layout: indexes of its video tracks,
// then of its audio tracks.
struct OutputTracks {
    std::vector<int> video;
    std::vector<int> audio;
};

// Keeps the indexes the composition hands out, per kind, so position k in a layout leads to output
// track k.
OutputTracks addTracks(Composition& composition, const TrackLayout& layout) {
    OutputTracks out;
    for (size_t k = 0; k < layout.video.size(); ++k) out.video.push_back(composition.addTrack(CompositionTrack::Kind::video));
    for (size_t k = 0; k < layout.audio.size(); ++k) out.audio.push_back(composition.addTrack(CompositionTrack::Kind::audio));
    return out;
}

void insertRange(Composition& composition, const OutputTracks& out, const PlaylistItem& item,
                 const TrackLayout& layout, const TimeRange& range, const MediaTime& at) {
    const QString path = pathOf(item);
    auto place = [&](const std::vector<int>& targets, const std::vector<MediaTrack>& tracks) {
        // Runs over the output tracks, which is why surplus source tracks are ignored. The layout
        // must have at least as many tracks per kind, so callers check it with covers or
        // sameLayout beforehand.
        for (size_t k = 0; k < targets.size(); ++k) {
            if (!composition.insert(targets[k], path, tracks[k].trackID, range, at)) {
                throw ConcatenationError::exportFailed(QStringLiteral("Insert failed for ") + item.fileName +
                                                       QStringLiteral(": the range overlaps material already placed."));
            }
        }
    };
    place(out.video, layout.video);
    place(out.audio, layout.audio);
}

// Turns the writer's own failures into ConcatenationError so that callers see a single error type
// for them. Other exceptions pass through unchanged.
void writeComposition(const Composition& composition, const QString& output, OutputContainer fileType,
                      std::stop_token stop) {
    try {
        PassthroughWriter::write(composition, output, fileType, stop);
    } catch (const PassthroughWriter::UnsupportedStream&) {
        throw ConcatenationError::exportFailed(QStringLiteral("Passthrough export not supported for this format."));
    } catch (const PassthroughWriter::DestinationIsInput& e) {
        throw ConcatenationError::exportFailed(QString::fromUtf8(e.what()));
    } catch (const PassthroughWriter::Failure& e) {
        throw ConcatenationError::exportFailed(QString::fromUtf8(e.what()));
    }
}

// The joined movie of whole files.
void concatenateGroup(const std::vector<const PlaylistItem*>& group, const std::vector<const MediaAsset*>& assets,
                      const QString& output, OutputContainer fileType, std::stop_token stop) {
    Composition composition;
    const TrackLayout firstLayout = layoutOf(*assets.front());
    const OutputTracks out = addTracks(composition, firstLayout);
    // Where the next file starts in the output. With files of 10 s and 5 s, the second is placed
    // at 10 s and the cursor ends at 15 s.
    MediaTime cursor = MediaTime::zero();
    for (size_t i = 0; i < group.size(); ++i) {
        throwIfCancelled(stop);
        const MediaTime length = assets[i]->duration();
        // Without a known length there is neither a range to insert nor a start for the next file.
        if (!length.isNumeric()) {
            throw ConcatenationError::exportFailed(QStringLiteral("Insert failed for ") + group[i]->fileName +
                                                   QStringLiteral(": its duration is unknown."));
        }
        // All tracks of a file get the same range and the same start, so picture and sound of the
        // next file begin together even if one track of this file is shorter.
        insertRange(composition, out, *group[i], layoutOf(*assets[i]), {MediaTime::zero(), length}, cursor);
        cursor = cursor + length;
    }
    writeComposition(composition, output, fileType, stop);
}

// Copies the file under a free name in the folder, keeping its own extension.
QString copyItem(const PlaylistItem& item, const QString& folder) {
    // The extension comes from the path and is lowercased: an item named "Clip" stored as Clip.MOV
    // is copied as Clip.mov. A file without an extension keeps the bare name.
    const QString suffix = QFileInfo(pathOf(item)).suffix().toLower();
    const QString destination =
        ExportNaming::uniqueURL(folder, suffix.isEmpty() ? item.fileName : item.fileName + '.' + suffix);
    QFile source(pathOf(item));
    // QFile::copy does not overwrite, so if the name has been taken since it was chosen, the copy
    // fails instead of replacing that file.
    if (!source.copy(destination)) {
        throw Error(ErrorKind::failed, QStringLiteral("Could not copy %1: %2")
                                     .arg(QFileInfo(pathOf(item)).fileName(), source.errorString())
                                     .toStdString());
    }
    return destination;
}

}  // namespace

ConcatenationError::ConcatenationError(Kind kind, const QString& description)
    : Error(ErrorKind::failed, description), kind_(kind) {}

// Adds the common prefix, so callers pass just the cause, giving for instance "Concatenation
// failed: Insert failed for clip: its duration is unknown."
ConcatenationError ConcatenationError::exportFailed(const QString& text) {
    return {Kind::exportFailed, QStringLiteral("Concatenation failed: ") + text};
}
ConcatenationError ConcatenationError::noItems() { return {Kind::noItems, QStringLiteral("No items to concatenate.")}; }
ConcatenationError ConcatenationError::noSegmentsToCombine() {
    return {Kind::noSegmentsToCombine, QStringLiteral("No segments to combine across the playlist.")};
}

// Expects one asset entry per item at the same index. If items 0 and 2 match and item 1 differs,
// the groups are {0, 2} and {1}; indexes within a group stay in playlist order.
static std::vector<std::vector<size_t>> groupItems(const std::vector<PlaylistItem>& items,
                                                   const std::vector<std::optional<MediaAsset>>& assets) {
    std::vector<std::vector<size_t>> groups;
    auto compatible = [&](size_t first, size_t other) {
        if (!items[first].isCompatibleForConcatenation(items[other])) return false;
        // An item without a readable asset matches nothing and ends up in a group of its own.
        if (!assets[first] || !assets[other]) return false;
        return sameLayout(layoutOf(*assets[first]), layoutOf(*assets[other]));
    };
    for (size_t i = 0; i < items.size(); ++i) {
        auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return compatible(g.front(), i); });
        if (group != groups.end()) {
            group->push_back(i);
        } else {
            groups.push_back({i});
        }
    }
    return groups;
}

static std::vector<std::optional<MediaAsset>> probeAll(const std::vector<PlaylistItem>& items, std::stop_token stop) {
    // Unreadable files still take up an entry, which keeps the indexes in step with the items.
    std::vector<std::optional<MediaAsset>> assets;
    for (const PlaylistItem& item : items) {
        MediaAsset asset = MediaAsset::probe(pathOf(item), stop);
        // An unreadable file joins nothing; it is copied as it is.
        assets.push_back(asset.isReadable() ? std::optional(std::move(asset)) : std::nullopt);
    }
    return assets;
}

std::vector<std::vector<size_t>> groupCompatibleItems(const std::vector<PlaylistItem>& items, std::stop_token stop) {
    return groupItems(items, probeAll(items, stop));
}

ConcatenationResult concatenate(const std::vector<PlaylistItem>& items, const QString& outputFolder,
                                const QString& baseName, std::stop_token stop) {
    if (items.empty()) throw ConcatenationError::noItems();
    const auto assets = probeAll(items, stop);
    const auto groups = groupItems(items, assets);
    // There is at least one group, because the empty playlist was rejected above and every item
    // lands in some group.
    const std::vector<size_t>* best = &groups.front();
    for (const auto& group : groups)
        if (group.size() > best->size()) best = &group;

    ConcatenationResult result;
    // A largest group of one means there is nothing to join, so concatenatedURL stays unset.
    if (best->size() < 2) {
        for (const PlaylistItem& item : items) {
            throwIfCancelled(stop);
            result.separateURLs.push_back(copyItem(item, outputFolder));
        }
        return result;
    }
    // These pointers refer into items and assets, neither of which may be changed until the join
    // is written.
    std::vector<const PlaylistItem*> joined;
    std::vector<const MediaAsset*> joinedAssets;
    for (size_t index : *best) {
        joined.push_back(&items[index]);
        // Dereferencing is valid since a group only grows to two or more members when each has a
        // readable asset.
        joinedAssets.push_back(&*assets[index]);
    }
    const ExportNaming::OutputKind kind = ExportNaming::outputKind(pathOf(*joined.front()));
    const QString output = ExportNaming::uniqueURL(outputFolder, baseName + '.' + kind.extension);
    concatenateGroup(joined, joinedAssets, output, kind.container, stop);
    SystemLog::info(kLog, QStringLiteral("Concatenated %1 videos \u2192 %2")
                              .arg(best->size())
                              .arg(QFileInfo(output).fileName()));
    result.concatenatedURL = output;
    for (size_t i = 0; i < items.size(); ++i) {
        if (std::find(best->begin(), best->end(), i) != best->end()) continue;
        throwIfCancelled(stop);
        result.separateURLs.push_back(copyItem(items[i], outputFolder));
        SystemLog::info(kLog, QStringLiteral("Copied incompatible: ") + items[i].fileName);
    }
    return result;
}

void exportCombinedSegments(const std::vector<PlaylistItem>& items, const QString& output, OutputContainer fileType,
                            std::stop_token stop) {
    if (items.empty()) throw ConcatenationError::noItems();
    // Everything is checked before anything is read or written.
    std::vector<std::vector<TimeRange>> ranges;
    bool anything = false;
    for (const PlaylistItem& item : items) {
        std::vector<TimeRange> kept = item.keptTimeRangesOrWholeFile();
        anything |= !kept.empty();
        ranges.push_back(std::move(kept));
    }
    if (!anything) throw ConcatenationError::noSegmentsToCombine();

    // The first item decides the tracks, also when it contributes nothing.
    Composition composition;
    const TrackLayout firstLayout = layoutOf(probeReadable(items.front(), stop));
    const OutputTracks out = addTracks(composition, firstLayout);
    MediaTime cursor = MediaTime::zero();
    for (size_t i = 0; i < items.size(); ++i) {
        // An item that keeps nothing is skipped before it is probed. Apart from the first item,
        // such a file may be unreadable or have other tracks without failing the export.
        if (ranges[i].empty()) continue;
        throwIfCancelled(stop);
        const MediaAsset asset = probeReadable(items[i], stop);
        const TrackLayout layout = layoutOf(asset);
        // Extra tracks are accepted here, unlike in grouping; only the tracks the first item has
        // must line up.
        if (!covers(firstLayout, layout)) {
            throw ConcatenationError::exportFailed(
                QStringLiteral("Insert failed for ") + items[i].fileName +
                QStringLiteral(": its tracks or orientation do not match those of ") + items.front().fileName + '.');
        }
        // Ranges of one source never show the same footage twice.
        for (const TimeRange& range : VideoTrimExporter::joinKeyframeReach(asset, ranges[i], stop)) {
            insertRange(composition, out, items[i], layout, range, cursor);
            // Advances by the joined range, not the marked one. If the ranges come back as 0–4 s
            // and 10–13 s, they are placed at 0 s and 4 s, and the next item starts at 7 s.
            cursor = cursor + range.duration;
        }
    }
    // Writing waits until all items have been placed, so a mismatch in the last item is reported
    // before any output is begun.
    writeComposition(composition, output, fileType, stop);
    SystemLog::info(kLog, QStringLiteral("Combined segment export \u2192 ") + QFileInfo(output).fileName());
}

}  // namespace tessaly::VideoConcatenator
