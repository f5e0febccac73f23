/*
 * Keeps a window's ordered list of movies and the id of the active one. Changes to a single item
 * go through modifyItem, which finds the item by id, so work that ends late needs no pointer or
 * row number. Files arrive in two ways: upsertItem lists the editor's file at once and adds its
 * thumbnail later, while addFiles probes each file, makes its thumbnail and only then lists it.
 * Both run their background work as steps of the same lifetime job.
 */
#include "core/PlaylistViewModel.h"

#include "core/Thumbnail.h"
#include "platform/media/MediaAsset.h"
#include "platform/system/MainThread.h"
#include "platform/system/Job.h"

#include <QPromise>
#include <algorithm>

namespace tessaly {

namespace {

// Thumbnails show the picture one second in.
const MediaTime kThumbnailTime = MediaTime::make(600, 600);

// Compares whole URLs, so two spellings of one file's address count as different files.
bool hasURL(const std::vector<PlaylistItem>& items, const QUrl& url) {
    return std::any_of(items.begin(), items.end(), [&](const PlaylistItem& item) { return item.url == url; });
}

// The path is captured by value because the work can run after the caller has returned.
auto thumbnailWork(const QString& path) {
    return [path](const JobControl& job) { return makeThumbnail(path, kThumbnailTime, job.stop()); };
}

}  // namespace

const QString& PlaylistViewModel::logCategory() {
    static const QString category = QStringLiteral("Playlist");
    return category;
}

PlaylistViewModel::PlaylistViewModel(QObject* parent) : QObject(parent) {}

PlaylistViewModel::~PlaylistViewModel() = default;

PlaylistViewModel::FormatInfo PlaylistViewModel::loadFormatInfo(const MediaAsset& asset) {
    FormatInfo info;
    for (const MediaTrack& track : asset.tracks()) {
        if (track.isVideo()) {
            // The first video track with a size settles both facts. With a first track of 0x0 and
            // a second of 1920x1080, the size is the second's, and so is the codec unless its
            // subtype is 0, which leaves the first track's codec in place.
            if (info.pixelSize) continue;
            if (track.codedWidth > 0 && track.codedHeight > 0)
                info.pixelSize = QSizeF(track.codedWidth, track.codedHeight);
            // A later video track may still set both when this one has no size.
            if (track.mediaSubType != 0) info.videoCodec = track.mediaSubType;
        } else if (track.isAudio()) {
            // Codec and sample rate are taken together, so they describe the same track; one
            // without a subtype is passed over.
            if (info.audioCodec || track.mediaSubType == 0) continue;
            info.audioCodec = track.mediaSubType;
            info.sampleRate = track.sampleRate;
        }
    }
    return info;
}

template <class F>
void PlaylistViewModel::modifyItem(const QUuid& id, F&& change) {
    // Searches before calling modify, since modify notifies on every call: an id that is no longer
    // listed must cause no notice.
    const auto& list = items();
    auto it = std::find_if(list.begin(), list.end(), [&](const PlaylistItem& item) { return item.id == id; });
    if (it == list.end()) return;
    const auto position = it - list.begin();
    items.modify([&](std::vector<PlaylistItem>& all) { change(all[position]); });
}

void PlaylistViewModel::upsertItem(const QUrl& url, const MediaTime& duration, const std::optional<QSizeF>& pixelSize,
                                   const std::optional<uint32_t>& videoCodec,
                                   const std::optional<uint32_t>& audioCodec,
                                   const std::optional<double>& sampleRate) {
    assertMainThread();
    if (const PlaylistItem* existing = itemForURL(url)) {
        // Copied because `existing` points into the list that the calls below modify.
        const QUuid id = existing->id;
        // One notice per field, as the list view refreshes each.
        modifyItem(id, [&](PlaylistItem& item) { item.duration = duration; });
        modifyItem(id, [&](PlaylistItem& item) { item.pixelSize = pixelSize; });
        modifyItem(id, [&](PlaylistItem& item) { item.videoCodec = videoCodec; });
        modifyItem(id, [&](PlaylistItem& item) { item.audioCodec = audioCodec; });
        modifyItem(id, [&](PlaylistItem& item) { item.audioSampleRate = sampleRate; });
        // Set last, so whoever reacts to the new active item finds its facts already stored.
        activeItemID.set(id);
        return;
    }

    PlaylistItem item = PlaylistItem::make(url, duration);
    item.pixelSize = pixelSize;
    item.videoCodec = videoCodec;
    item.audioCodec = audioCodec;
    item.audioSampleRate = sampleRate;
    // Read before the item is moved into the list.
    const QUuid id = item.id;
    items.modify([&](std::vector<PlaylistItem>& all) { all.push_back(std::move(item)); });
    // The item is listed by now, so an observer can look the id up.
    activeItemID.set(id);

    // Only the id is carried along: rows may be moved or removed before the picture is ready. A
    // failed thumbnail leaves the item without one.
    runJob(lifetimeJob_, lifetime_, this, thumbnailWork(url.toLocalFile()), [this, id](JobOutcome<QImage> thumbnail) {
        if (thumbnail.succeeded()) setThumbnail(id, thumbnail.value());
    });
}

void PlaylistViewModel::setThumbnail(const QUuid& id, const QImage& image) {
    // The item may have been removed while the picture was made.
    if (image.isNull()) return;
    modifyItem(id, [&](PlaylistItem& item) { item.thumbnailImage = image; });
}

void PlaylistViewModel::updateSegments(const QUuid& id, const std::vector<TrimSegment>& segments) {
    modifyItem(id, [&](PlaylistItem& item) { item.segments = segments; });
}

// Stores a present list even when `tracks` is empty, which means no audio rather than no list yet.
void PlaylistViewModel::updateAudioTracks(const QUuid& id, const std::vector<EditableAudioTrack>& tracks) {
    modifyItem(id, [&](PlaylistItem& item) { item.audioTracks = tracks; });
}

std::vector<TrimSegment> PlaylistViewModel::segmentsForItem(const QUuid& id) const {
    const PlaylistItem* item = itemWithID(id);
    return item ? item->segments : std::vector<TrimSegment>{};
}

// Absent both for an unknown id and for an item with no stored list.
std::optional<std::vector<EditableAudioTrack>> PlaylistViewModel::audioTracksForItem(const QUuid& id) const {
    const PlaylistItem* item = itemWithID(id);
    return item ? item->audioTracks : std::nullopt;
}

// The pointer leads into the list itself, so use it before the next change to the list; null when
// nothing matches.
const PlaylistItem* PlaylistViewModel::itemWithID(const QUuid& id) const {
    for (const PlaylistItem& item : items())
        if (item.id == id) return &item;
    return nullptr;
}

const PlaylistItem* PlaylistViewModel::itemForURL(const QUrl& url) const {
    for (const PlaylistItem& item : items())
        if (item.url == url) return &item;
    return nullptr;
}

// The state of one addFiles call while it works through its URLs. Its
// probes are steps of the playlist's lifetime job, whose future ends only
// with the playlist, so the call keeps a promise of its own that ends when
// the last URL is done (or the playlist goes).
struct PlaylistViewModel::AddFilesRun {
    QList<QUrl> urls;
    // Index of the next URL to take, advanced before its probe starts, so a file that fails is not
    // tried again.
    qsizetype next = 0;
    QPromise<void> done;

    // Runs when the last holder of the run lets go. Without the explicit finish, QPromise would
    // report the future as cancelled.
    ~AddFilesRun() { done.finish(); }
};

QFuture<void> PlaylistViewModel::addFiles(const QList<QUrl>& urls) {
    assertMainThread();
    auto run = std::make_shared<AddFilesRun>();
    run->urls = urls;
    run->done.start();
    // Taken before the run is handed on: when every URL is skipped, the run is destroyed inside
    // addNextFile and the future returned here has already finished.
    QFuture<void> future = run->done.future();
    addNextFile(std::move(run));
    return future;
}

void PlaylistViewModel::addNextFile(std::shared_ptr<AddFilesRun> run) {
    // Skipped URLs are passed in the loop itself; the first one worth probing starts a job and
    // leaves. When the URLs run out, the run's last reference goes, and with it the promise ends.
    while (run->next < run->urls.size()) {
        const QUrl url = run->urls[run->next++];
        if (!url.isLocalFile() || hasURL(items(), url)) continue;

        const QString path = url.toLocalFile();
        auto probe = [path](const JobControl& job) { return MediaAsset::probe(path, job.stop()); };
        runJob(lifetimeJob_, lifetime_, this, probe, [this, run, url, path](JobOutcome<MediaAsset> probed) {
            // A file that cannot be probed is dropped silently and the rest go on.
            if (!probed.succeeded()) return addNextFile(run);
            const MediaAsset& asset = probed.value();
            const MediaTime duration = asset.duration();
            if (!asset.isReadable() || !duration.isNumeric()) return addNextFile(run);

            PlaylistItem item = PlaylistItem::make(url, duration);
            const FormatInfo info = loadFormatInfo(asset);
            item.pixelSize = info.pixelSize;
            item.videoCodec = info.videoCodec;
            item.audioCodec = info.audioCodec;
            item.audioSampleRate = info.sampleRate;
            runJob(lifetimeJob_, lifetime_, this, thumbnailWork(path),
                         [this, run, item = std::move(item)](JobOutcome<QImage> thumbnail) mutable {
                             // A missing thumbnail does not keep the file off the list.
                             if (thumbnail.succeeded() && !thumbnail.value().isNull())
                                 item.thumbnailImage = thumbnail.value();
                             // Another drop or the editor may have listed the
                             // file while this one was being read.
                             if (!hasURL(items(), item.url))
                                 items.modify([&](std::vector<PlaylistItem>& all) { all.push_back(std::move(item)); });
                             // Continues only after this file is listed, which keeps the order of
                             // the drop and lets the check above catch a URL dropped twice.
                             addNextFile(run);
                         });
        });
        // One file at a time: the callback takes up the loop again.
        return;
    }
}

void PlaylistViewModel::chooseItem(const QUuid& id) {
    if (activeItemID() == id)
        Q_EMIT activeItemChosenAgain();
    else
        activeItemID.set(id);
}

void PlaylistViewModel::removeItem(const QUuid& id) {
    assertMainThread();
    // The list changes before the active id does, so observers of this notice may still see the
    // removed item's id as active, and itemWithID then gives null.
    items.modify([&](std::vector<PlaylistItem>& all) {
        std::erase_if(all, [&](const PlaylistItem& item) { return item.id == id; });
    });
    if (activeItemID() != id) return;
    const auto& remaining = items();
    // With A, B, C listed and B active, removing B makes A active, not C.
    activeItemID.set(remaining.empty() ? std::nullopt : std::optional<QUuid>(remaining.front().id));
}

// `destination` counts rows as they were before the move. Moving rows 0 and 2 of A, B, C, D to 3
// leaves B, D, of which only B stood before row 3, so A, C go in at 1: B, A, C, D. Positions
// outside the list are ignored.
void PlaylistViewModel::moveItems(const std::set<int>& positions, int destination) {
    assertMainThread();
    items.modify([&](std::vector<PlaylistItem>& all) {
        const int count = static_cast<int>(all.size());
        std::vector<PlaylistItem> moved;
        std::vector<PlaylistItem> rest;
        int insertAt = 0;
        for (int i = 0; i < count; ++i) {
            if (positions.count(i)) {
                moved.push_back(std::move(all[i]));
            } else {
                // Only rows that stay are counted, since the moved ones no longer take up a place
                // ahead of the insertion point. This also keeps insertAt within `rest` for any
                // destination.
                if (i < destination) ++insertAt;
                rest.push_back(std::move(all[i]));
            }
        }
        rest.insert(rest.begin() + insertAt, std::make_move_iterator(moved.begin()),
                    std::make_move_iterator(moved.end()));
        all = std::move(rest);
    });
}

}  // namespace tessaly
