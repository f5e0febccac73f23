#pragma once

#include "core/ContactSheetConfiguration.h"
#include "core/PlaylistItem.h"
#include "detection/ReferenceFrameScannerRecords.h"
#include "platform/system/Observable.h"
#include "platform/system/Job.h"
#include "recognition/FaceScannerConfiguration.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <vector>

namespace tessaly {

class DesktopServices;
class MediaAsset;
struct ScanServices;
namespace VideoTrimExporter {
class ProxyQuality;
}

// The playlist of one main editing window: an ordered list of movies for
// batch work, one of which is the file the editor shows. Lives in memory
// only and ends with its window. Confined to the main thread.
//
// `items` notifies on assignment only when the list differs by item equality
// (so a refreshed thumbnail or codec goes unnoticed), and on every in-place
// change made through `modify`.
class PlaylistViewModel : public QObject {
    Q_OBJECT
public:
    Observable<std::vector<PlaylistItem>> items;
    Observable<std::optional<QUuid>> activeItemID;

    // Batch state: filled by the batch exports and scans; read by the
    // playlist window, the main window's progress bar and the quit guard.
    Observable<bool> isBatchScanning{false};
    Observable<double> batchScanProgress{0.0};
    Observable<std::optional<QString>> batchScanCurrentFileName;
    Observable<std::optional<QString>> batchScanKindLabel;
    JobHandle batchScanTask;
    Observable<bool> isBatchExporting{false};
    Observable<double> batchExportProgress{0.0};
    Observable<bool> isBatchExportingContactSheet{false};
    Observable<double> batchContactSheetProgress{0.0};
    Observable<bool> batchContactSheetUniqueFaces{false};
    Observable<std::optional<QString>> batchContactSheetCurrentFileName;

    // What the format probe finds: the first video track's coded size and
    // codec, the first audio codec and its sample rate.
    struct FormatInfo {
        std::optional<QSizeF> pixelSize;
        std::optional<double> sampleRate;
        std::optional<uint32_t> videoCodec;
        std::optional<uint32_t> audioCodec;
    };

    // The system-log category of the playlist ("tessaly.Playlist").
    static const QString& logCategory();

    explicit PlaylistViewModel(QObject* parent = nullptr);
    ~PlaylistViewModel() override;

    // Reads the facts from an already probed asset; absent where a track does
    // not tell.
    static FormatInfo loadFormatInfo(const MediaAsset& asset);

    // Makes the item of `url` current with these media facts (absent values
    // clear stored ones), creating it at the end of the list, with a
    // thumbnail made in the background, when there is none.
    void upsertItem(const QUrl& url, const MediaTime& duration, const std::optional<QSizeF>& pixelSize,
                    const std::optional<uint32_t>& videoCodec, const std::optional<uint32_t>& audioCodec,
                    const std::optional<double>& sampleRate);
    void updateSegments(const QUuid& id, const std::vector<TrimSegment>& segments);
    void updateAudioTracks(const QUuid& id, const std::vector<EditableAudioTrack>& tracks);
    std::vector<TrimSegment> segmentsForItem(const QUuid& id) const;
    std::optional<std::vector<EditableAudioTrack>> audioTracksForItem(const QUuid& id) const;
    // The first item whose file is `url`.
    const PlaylistItem* itemForURL(const QUrl& url) const;
    // The first item with this id.
    const PlaylistItem* itemWithID(const QUuid& id) const;

    // Appends the dropped files one after another, skipping URLs that are not
    // local files, files already listed and files whose duration cannot be
    // read. Never changes the active item. The future ends when all are done.
    QFuture<void> addFiles(const QList<QUrl>& urls);
    // The user picks the item's row: it becomes active, and when it already
    // was, `activeItemChosenAgain` asks the editor to show its file, which a
    // still image or an audio file may have replaced.
    void chooseItem(const QUuid& id);
    // Removes the item; when it was active, the first remaining row becomes
    // active (none when the list is empty).
    void removeItem(const QUuid& id);
    // Moves the rows at `positions` before the row at `destination` (the
    // count appends them), keeping their order.
    void moveItems(const std::set<int>& positions, int destination);

    // ---- Batch exports (playlist/PlaylistViewModelExport*.cpp) ----------------
    //
    // Each asks for its panel first (a cancelled panel changes nothing), then
    // works through a snapshot of the items off the main thread, one file
    // after another, with isBatchExporting set and batchExportProgress rising.
    // The first error ends the batch with its log line and the "Export Failed"
    // alert; files written before it stay. A cancelled batch ends silently.
    // The future ends with the command.

    // Trimmed files of the items with segments, or, when no item has any,
    // the compatible files joined and the others copied, into a folder.
    QFuture<void> exportVideos();
    // Every item's kept parts (or whole file) back to back into one file.
    QFuture<void> exportCombinedVideo();
    // One M4A file of each item's kept audio; files without audio are skipped.
    QFuture<void> exportAudioBatch();
    // One re-encoded MP4 proxy of each item's kept parts.
    QFuture<void> exportProxyBatch(VideoTrimExporter::ProxyQuality quality);
    // A contact sheet (or, with `uniqueFaces`, a face sheet) of every item
    // into a chosen folder, named "<file>_contact" or "<file>_faces" with the
    // format's extension; a name this run already wrote, or a playlist
    // file's, takes the next free name. An item without a face gets no face
    // sheet. The first error ends the run with the "Export Failed" alert;
    // sheets written before stay. The future ends with the run.
    QFuture<void> exportContactSheets(const ContactSheetGenerator::Configuration& configuration, bool uniqueFaces,
                                      bool showFileInfo, std::optional<double> faceScanInterval);
    // Stops the running batch export or sheet run; its writers remove their
    // temporary files, so nothing half-written stays.
    void cancelBatchExports();
    // Ends once the batch export or sheet run going on now has ended.
    QFuture<void> batchExportFinished() const { return batchExportJob_.lastRun(); }

    // Where the batch exports ask for panels and show alerts: the desktop
    // services of the window's view model, read when a command starts.
    void setDesktopServicesSource(std::function<DesktopServices*()> source);

    // ---- Batch scans (playlist/PlaylistViewModelBatchScan.cpp) -----------------
    //
    // One recognition scan over a snapshot of the items, one file after
    // another, on the thread pool; the loop itself runs on the main thread.
    // The ranges found are appended to each item, except those of the file
    // the editor shows, which go into the editor (EditorHooks). A failed file
    // is logged and counted as done; a cancel ends the loop silently.
    // Starting a batch cancels the running one. `referenceSource` is the
    // movie the reference was taken from (absent for an image): only the
    // item of that file is scanned from the reference's own moment, so the
    // reference's time adds no segment to other files. The future ends with
    // the loop.
    QFuture<void> startBatchPersonScan(const FaceScanner::CapturedFaceReference& reference,
                                       const std::optional<QUrl>& referenceSource);
    QFuture<void> startBatchVisualScan(const ReferenceFrameScanner::CapturedReference& reference,
                                       const std::optional<QUrl>& referenceSource);
    QFuture<void> startBatchObjectScan(int targetClassIndex);
    // Asks the batch scan, the batch export and the background thumbnails
    // and probes to stop (quitting).
    void stopAllWork();
    // Stops the running batch, if any, and resets its state at once.
    void cancelBatchScan();

    // The share of the batch done while item `index` of `count` reports
    // `progress`: a report beyond its total counts the whole item, a total
    // of 0 none of it.
    static double batchScanFraction(int index, int count, const ReferenceFrameScanner::Progress& progress);
    // "clip  ·  01:05  ·  1920×1080": the header of an item's batch contact
    // sheet or face sheet.
    static QString sheetHeaderText(const PlaylistItem& item);
    // The progress handler of item `index` of `count` in a batch of face
    // sheets: any thread may call it with the item's fraction done; it sets
    // batchContactSheetProgress later on the main thread, while the playlist
    // exists.
    std::function<void(double)> updateBatchContactSheetProgress(int index, int count);

    // What the batch scans ask of the window's editor; the view model
    // installs them, so the playlist never depends on it.
    struct EditorHooks {
        // Takes a range found in `url` when the editor shows that file (its
        // load completed) and answers true; false leaves it to the item.
        // `actionName` names the batch's undo step; `batch` tells one batch's
        // ranges from the next one's.
        std::function<bool(const QUrl& url, const TimeRange& range, const QString& actionName, quint64 batch)>
            takeFoundRange;
        // Shows a line in the window's status line for a while.
        std::function<void(const QString& text, std::chrono::milliseconds duration)> showStatus;
    };
    void setEditorHooks(EditorHooks hooks);
    // Replaces the scanners the batch scans use (tests use fakes).
    void setBatchScanServices(ScanServices services);
    // The face collector of the batch face sheets; the face scanner's when
    // none is set.
    void setUniqueFaceCollector(UniqueFaceCollector collector);

Q_SIGNALS:
    void activeItemChosenAgain();

private:
    struct AddFilesRun;
    void addNextFile(std::shared_ptr<AddFilesRun> run);
    void setThumbnail(const QUuid& id, const QImage& image);
    template <class F>
    void modifyItem(const QUuid& id, F&& change);

    // The branches of exportVideos, run on the batch's worker over the
    // snapshot taken when the folder was chosen.
    void exportTrimmedSeparately(const QString& folder, const std::vector<PlaylistItem>& snapshot,
                                 const JobControl& job);
    void exportConcatenated(const QString& folder, const std::vector<PlaylistItem>& snapshot, const JobControl& job);
    // Runs `writeItem` for each item of the snapshot that has ranges,
    // counting every item for the progress (the audio and proxy batches).
    using ItemWriter = std::function<void(const PlaylistItem& item, const std::vector<TimeRange>& ranges,
                                          const QString& folder, std::stop_token stop)>;
    QFuture<void> exportEachItem(const QString& panelMessage, const QString& completionLine,
                                 const QString& failurePrefix, ItemWriter writeItem);
    // The "Export Here" folder panel, opened beside the first item's file
    // when the preferences ask for it; absent when cancelled.
    std::optional<QString> chooseExportFolder(const QString& message);
    // Raises the batch flag and runs `work`; its end lowers the flag and logs
    // `completionLine`, or the failure line and the alert, or nothing when
    // cancelled.
    QFuture<void> runBatchExport(std::function<void(const JobControl&)> work, const QString& completionLine,
                                 const QString& failurePrefix);
    // The same for any batch of the export job whose running flag is
    // `running`; `atEnd` runs first when the batch ends in any way.
    QFuture<void> runBatch(Observable<bool>& running, std::function<void(const JobControl&)> work,
                           const QString& completionLine, const QString& failurePrefix,
                           std::function<void()> atEnd = {});
    // The fixed name in `folder`, or the next free one where the fixed name
    // is one of the snapshot's files or one this batch already wrote:
    // replacing those would destroy an original or an earlier output.
    static QString batchOutputPath(const QString& folder, const QString& fileName,
                                   const std::vector<PlaylistItem>& snapshot, const std::vector<QString>& written);
    void postProgress(const JobControl& job, double progress);
    DesktopServices* desktopServices() const;

    std::function<DesktopServices*()> desktopServicesSource_;
    // One stop source for the playlist's export batches.
    JobHandle batchExportJob_;

    struct BatchScanRun;
    QFuture<void> startBatchScan(std::shared_ptr<BatchScanRun> run);
    void scanNextItem(std::shared_ptr<BatchScanRun> run);
    void finishBatchItem(std::shared_ptr<BatchScanRun> run, const JobOutcome<std::monostate>& outcome);
    void endBatchScan(const std::shared_ptr<BatchScanRun>& run, bool cancelled);
    void appendScanSegment(const QUuid& id, const QUrl& url, const TimeRange& range,
                           const std::shared_ptr<BatchScanRun>& run);
    const ScanServices& batchScanServices();

    EditorHooks editorHooks_;
    UniqueFaceCollector uniqueFaceCollector_;
    std::shared_ptr<const ScanServices> batchScanServices_;

    // Stops background thumbnails and probes when the playlist goes away.
    // Thumbnails and probes are steps of one run that lasts as long as the
    // playlist: they never supersede each other, and all stop with it.
    JobHandle lifetimeJob_;
    JobTicket lifetime_ = lifetimeJob_.start();
};

}  // namespace tessaly
