#pragma once

#include "core/AudioTrackModel.h"
#include "core/ContactSheetConfiguration.h"
#include "core/DesktopServices.h"
#include "core/MediaInspection.h"
#include "core/PlayerControl.h"
#include "core/PlaylistViewModel.h"
#include "core/ReferenceImageFile.h"
#include "core/ScreenshotFile.h"
#include "core/TrimModel.h"
#include "audio-scan/TranscriptWord.h"
#include "detection/ReferenceFrameScannerRecords.h"
#include "detection/ShotBoundaryConfiguration.h"
#include "recognition/FaceScannerConfiguration.h"
#include "recognition/ObjectScannerConfiguration.h"
#include "platform/media/MediaTime.h"
#include "platform/system/Observable.h"
#include "platform/system/Job.h"
#include "platform/system/UndoManager.h"

#include <QDateTime>
#include <QEasingCurve>
#include <QFuture>
#include <QImage>
#include <QLocale>
#include <QMetaObject>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

namespace tessaly {

struct Candidate;
struct PipelineCallbacks;
struct ScanServices;
namespace SilenceScanner {
struct RemovalRanges;
}

// The model of one main editing window: every piece of editing, playback,
// scan, export and presentation state its views show.
//
// Confined to the main thread. The stored properties are grouped by concern
// (`vm.playback.isPlaying`, `vm.scan.scanProgress`). Anyone reads a property
// with `prop()` and connects to `prop.changed`; only the view model writes
// it, through its command methods. Job handles, observer connections and the
// held files are private; tests reach them, and arrange state, through
// TrimViewModelTestAccess.
//
// The class is defined across several files by concern (state, editing,
// lifecycle, and the later loading, playback, export and scan commands).
class TrimViewModel : public QObject {
    Q_OBJECT
public:
    // ---- Nested types -----------------------------------------------------

    // Records of media inspection and of the audio-track model, known here
    // under the view model's own names.
    using FileDetails = tessaly::FileDetails;
    using VideoTrackDetails = tessaly::VideoTrackDetails;
    using AudioTrackDetails = tessaly::AudioTrackDetails;
    using InspectedAssetDetails = tessaly::InspectedAssetDetails;
    using AudioTracksSnapshot = tessaly::AudioTracksSnapshot;
    using ScreenshotError = tessaly::ScreenshotError;
    using ReferenceImageFileError = tessaly::ReferenceImageFileError;

    enum class LoadedMediaKind { none, video, stillImage, audioOnly };
    enum class ScanKind { similarShot, similarFace, speech, object, silence, blackFrames };
    enum class PlaybackRate { x2, x1, x0_5, x0_25 };
    enum class PlaybackVolumeLevel { mute, quarter, half, threeQuarters, full };
    enum class DisplayAspect { ratio16x9, ratio4x3 };
    enum class SegmentEdge { inPoint, outPoint };

    // What a content scan looks for; each kind reads its own field.
    struct ScanPayload {
        // similarFace: the person; none captures the main face at the playhead.
        std::optional<FaceScanner::CapturedFaceReference> faceReference;
        // similarShot: a reference image's print; none captures the frame at
        // the playhead.
        std::optional<ReferenceFrameScanner::CapturedReference> visualReference;
        // speech: the phrase, and its language (none: the user's).
        std::optional<QString> speechQuery;
        std::optional<QLocale> speechLocale;
        // object: the index of the class in the detector's labels.
        std::optional<int> targetClassIndex;
    };

    static constexpr PlaybackRate allPlaybackRates[] = {PlaybackRate::x2, PlaybackRate::x1, PlaybackRate::x0_5,
                                                        PlaybackRate::x0_25};
    static constexpr PlaybackVolumeLevel allPlaybackVolumeLevels[] = {
        PlaybackVolumeLevel::mute, PlaybackVolumeLevel::quarter, PlaybackVolumeLevel::half,
        PlaybackVolumeLevel::threeQuarters, PlaybackVolumeLevel::full};
    static constexpr DisplayAspect allDisplayAspects[] = {DisplayAspect::ratio16x9, DisplayAspect::ratio4x3};

    static double rawValue(PlaybackRate rate);
    static double rawValue(PlaybackVolumeLevel level);
    // Exact matches only; any other value names no case.
    static std::optional<PlaybackRate> playbackRateFromRawValue(double raw);
    static std::optional<PlaybackVolumeLevel> playbackVolumeLevelFromRawValue(double raw);
    // Width over height.
    static double ratio(DisplayAspect aspect);
    // The first aspect within 0.02 of the ratio; none for an absent,
    // non-positive or unmatched ratio.
    static std::optional<DisplayAspect> displayAspectForRatio(std::optional<double> ratio);

    struct EdgeDragPreviewState {
        QUuid segmentID;
        SegmentEdge edge = SegmentEdge::inPoint;
        MediaTime returnTime;
        bool resumePlayback = false;
        TrimSelection initialSelection;
    };

    // A face offered by the Choose Person picker; identified by `id`.
    struct FaceReferenceOption {
        int id = 0;
        FaceScanner::CapturedFaceReference reference;
        QImage previewImage;
        QString title;
        QString detail;
    };

    // One face found by a face scan; identified by `id`.
    struct DetectedFaceEntry {
        QUuid id = QUuid::createUuid();
        MediaTime time;
        std::optional<QRectF> faceBoundingBox;
        std::optional<QImage> thumbnail;
        // No thumbnail could be made: the Faces window draws a placeholder
        // instead of waiting for one.
        bool thumbnailFailed = false;
        std::optional<FaceScanner::CapturedFaceReference> faceReference;
    };

    // How a view animates a change: the view reads transactionAnimation()
    // while it handles the change notice.
    struct Animation {
        QEasingCurve::Type easing = QEasingCurve::OutQuad;
        std::chrono::milliseconds duration{0};
    };
    // The shared ease-out animation of segment edits and undo steps.
    static const Animation& editAnimation();
    // The animation of the change being notified, if it is animated.
    const std::optional<Animation>& transactionAnimation() const { return transactionAnimation_; }

    // Stored properties: views read them and connect to `changed`; only the
    // view model writes them.
    template <class T>
    using Property = OwnedObservable<TrimViewModel, T>;
    template <class T>
    using AlwaysProperty = OwnedObservable<TrimViewModel, T, Notice::always>;

    // ---- Stored state, one struct per concern ----------------------------------
    //
    // Each struct's reset() returns its part to what a newly opened file
    // starts with; what outlives a file (the rate and volume, the window
    // requests, the last detection trace, the chosen speech language) is
    // named beside the reset that keeps it.

    // The open file: its location, what inspection found and its keyframes.
    struct SourceState {
        Property<std::optional<QUrl>> sourceURL;
        Property<std::optional<QUrl>> projectDisplayURL;
        AlwaysProperty<std::optional<FileDetails>> fileDetails;
        Property<MediaTime> duration{MediaTime::zero()};
        Property<LoadedMediaKind> loadedMediaKind{LoadedMediaKind::none};
        Property<std::optional<int>> videoPixelWidth;
        Property<std::optional<int>> videoPixelHeight;
        Property<std::optional<double>> sourceDisplayAspectRatio;
        // The aspect the user chose over the file's own.
        Property<std::optional<DisplayAspect>> selectedDisplayAspect;
        Property<std::shared_ptr<MediaAsset>> asset;
        Property<std::vector<double>> keyframeTimes;
        // The keyframe-spacing hint of the opened file.
        Property<std::optional<QString>> transientGopHint;
        Property<std::optional<QUrl>> activeSecurityScope;
        // The movie made from a still image; deleteTemporaryStillVideo()
        // removes the file and clears it.
        Property<std::optional<QUrl>> temporaryStillVideoURL;
        // True from ending the previous file until the new one has loaded:
        // the selection does not hold the playlist item's segments then.
        Property<bool> isSuppressingPlaylistSegmentSave{false};

        // Keeps temporaryStillVideoURL and isSuppressingPlaylistSegmentSave.
        void reset();
    };

    // The audio-track list of the window and the file's own tracks.
    struct AudioState {
        Property<std::vector<EditableAudioTrack>> audioTracks;
        Property<std::vector<EditableAudioTrack>> sessionDefaultAudioTracks;
        Property<std::optional<QUuid>> soloAudioTrackID;
        Property<int> audioTracksWindowOpenRequest{0};

        // Keeps audioTracksWindowOpenRequest.
        void reset();
    };

    // The segments, the edge being dragged and the undo history.
    struct EditingState {
        Property<TrimSelection> selection;
        AlwaysProperty<std::optional<EdgeDragPreviewState>> edgeDragPreviewState;
        UndoManager undoManager;
        // Counts changes of the undo history, so menus retitle.
        Property<int> undoStateVersion{0};

        // Empties the selection and the undo history.
        void reset();
    };

    // The player, the playhead and the preview's zoom.
    struct PlaybackState {
        Property<std::shared_ptr<PlayerControl>> player;
        Property<MediaTime> currentTime{MediaTime::zero()};
        Property<bool> isPlaying{false};
        Property<bool> isLooping{false};
        Property<bool> isZoomModeEnabled{false};
        Property<PlaybackRate> playbackRate{PlaybackRate::x1};
        Property<PlaybackVolumeLevel> playbackVolumeLevel{PlaybackVolumeLevel::full};
        Property<double> previewZoomScale{1.0};
        Property<QPointF> previewZoomCenter{QPointF(0.5, 0.5)};
        Property<std::optional<double>> pendingTimelineScrubFraction;
        Property<PlaybackVolumeLevel> lastAudiblePlaybackVolumeLevel{PlaybackVolumeLevel::full};

        // Drops the player, rewinds, takes the loop preference anew and
        // leaves zoom mode. Keeps the play state (the player reports it),
        // the rate, the volume and a pending scrub (cancelTimelineScrub()).
        void reset();
    };

    // Alerts, the status line and the open sheets; they outlive a file, so
    // there is nothing to reset.
    struct PresentationState {
        Property<std::optional<QString>> errorMessage;
        Property<bool> showError{false};
        Property<std::optional<QString>> statusMessage;
        Property<bool> showFixedSegmentSuggestion{false};
        Property<bool> isFileImporterPresented{false};
        Property<bool> isContactSheetPresented{false};
        Property<bool> isFaceSheetPresented{false};
    };

    // The running exports; they finish on their own, so there is nothing
    // to reset.
    struct ExportState {
        Property<bool> isExporting{false};
        Property<bool> isExportingContactSheet{false};
        Property<std::optional<double>> contactSheetProgress;
    };

    // Shot detection and the progress of the content scans.
    struct ScanState {
        Property<bool> isDetectingShot{false};
        Property<bool> isDetectingAllShots{false};
        AlwaysProperty<std::optional<ShotBoundaryDetector::DetectionTrace>> lastDetectionTrace;
        Property<std::optional<ScanKind>> activeScanKind;
        Property<std::optional<ScanKind>> lastScanKind;
        Property<double> scanProgress{0.0};
        Property<std::optional<double>> recognitionPhaseProgress;
        Property<int> scanDetectedSegmentCount{0};
        Property<int> scanCandidateCount{0};
        Property<int> scanTotalCandidateCount{0};
        Property<int> scanProcessedCandidateCount{0};
        Property<std::optional<MediaTime>> scanReferenceTime;
        Property<std::optional<QString>> scanSummary;
        Property<std::optional<QDateTime>> scanProcessStartDate;
        Property<QUuid> scanID{QUuid::createUuid()};

        // Ends the scan's progress under a new scanID; keeps the shot
        // detection flags (their job is dropped with them), the last trace
        // and, unless clearSummary, the summary.
        void reset(bool clearSummary);
    };

    // The face scans: the reference picker, the found faces and the flash
    // of a face box over the preview.
    struct FaceState {
        Property<bool> isPreparingFaceReference{false};
        AlwaysProperty<std::vector<FaceReferenceOption>> faceReferenceOptions;
        Property<std::optional<int>> selectedFaceReferenceOptionID;
        Property<bool> isFaceReferencePickerPresented{false};
        Property<std::optional<QRectF>> faceFlashBox;
        Property<double> faceFlashOpacity{0.0};
        AlwaysProperty<std::vector<DetectedFaceEntry>> detectedFaces;
        Property<int> facesWindowOpenRequest{0};
        Property<bool> isFindingAllPersons{false};

        // Keeps the flash (clearFaceFlash()), facesWindowOpenRequest and
        // isFindingAllPersons.
        void reset();
    };

    // The speech search and the last transcript.
    struct SpeechState {
        Property<bool> isSpeechSearchPresented{false};
        Property<bool> isTranscribing{false};
        Property<bool> isDownloadingSpeechModel{false};
        Property<std::optional<QString>> speechSearchManualLocaleIdentifier;
        // The words of the last transcript.
        AlwaysProperty<std::vector<SpeechScanner::TranscriptWord>> cachedTranscriptWords;
        Property<std::optional<QUrl>> cachedTranscriptSourceURL;
        Property<std::optional<QString>> cachedTranscriptLocaleIdentifier;
        Property<QSet<QString>> speechSearchUnavailableLocaleIdentifiers;

        // Keeps the chosen and the unavailable languages.
        void reset();
    };

    // The object scans: the captured reference and its picker, and the
    // prompt of a find by text.
    struct ObjectState {
        Property<bool> isPreparingObjectReference{false};
        AlwaysProperty<std::optional<ObjectScanner::CapturedObjectReference>> objectReferenceCapture;
        AlwaysProperty<std::optional<std::vector<ObjectScanner::DetectedObject>>> objectReferencePickList;
        Property<std::optional<QUuid>> selectedObjectDetectionID;
        Property<bool> isObjectReferencePickerPresented{false};
        Property<bool> isObjectPromptFindSheetPresented{false};
        Property<QString> objectFindPromptText;

        void reset();
    };

    SourceState source;
    AudioState audio;
    EditingState editing;
    PlaybackState playback;
    PresentationState presentation;
    ExportState exporting;
    ScanState scan;
    FaceState faces;
    SpeechState speech;
    ObjectState objects;

    // ---- Collaborators ----------------------------------------------------------

    // Makes the player of each newly opened file; the libmpv player when
    // unset (tests install fakes).
    std::function<std::shared_ptr<PlayerControl>()> playerFactory;
    PlaylistViewModel playlist;
    // The panels and clipboard of the desktop; the window sets it.
    std::shared_ptr<DesktopServices> desktopServices;

    // Finds the distinct faces of a file for face sheets; the face scanner's
    // when none is given (tests install fakes).
    using UniqueFaceCollector = tessaly::UniqueFaceCollector;

    explicit TrimViewModel(QObject* parent = nullptr, UniqueFaceCollector uniqueFaceCollector = {});
    ~TrimViewModel() override;

    // ---- Status line and main-thread mutators (TrimViewModel.cpp) --------------

    // Shows the message and clears it after `duration`; a newer message
    // cancels the older one's dismissal.
    void showStatus(const QString& message, std::chrono::milliseconds duration);
    enum class ObservedString { statusMessage, transientGopHint };
    void clearObservedStringOnMainActor(ObservedString which);
    void clearRecognitionPhaseProgress();
    void setScanProgress(double value);
    void setScanProgressAndPhase(double value);
    void completeScanProgress();
    // The language a speech search starts from: the first audio track of
    // fileDetails that has a language code decides; otherwise the user's.
    QLocale speechSearchDefaultLocale() const;
    void setSpeechSearchManualLocale(const std::optional<QLocale>& locale);
    void setCachedTranscriptWords(const std::vector<SpeechScanner::TranscriptWord>& words);

    // ---- What the editing core needs of the scan commands (TrimViewModelScanState.cpp)

    void cancelScan();
    void dismissFaceReferencePicker();
    void dismissObjectReferencePicker(bool keepCapture);
    void flashFace(const MediaTime& time, const std::optional<QRectF>& faceBox, bool seekFirst);
    // The Faces window's "Clear All": empties the found faces, not undoable.
    void clearDetectedFaces();
    bool segmentIDMatches(const TrimSegment& segment, const QUuid& id) const;

    // ---- Segment editing and undo (TrimViewModelEditing.cpp) -------------------

    void applySelection(const TrimSelection& newSelection, const std::optional<QString>& actionName,
                        const std::optional<Animation>& animation = std::nullopt);
    void restoreSelection(const TrimSelection& target, const QString& actionName);
    void finishEdgeDrag();
    void setInPoint();
    void setOutPoint();
    bool addSegment(const TimeRange& range, const QString& actionName);
    void invertSelection();
    void deleteSegments(std::span<const QUuid> ids);
    void clearSegments();
    void replaceSegmentsWithKeptRanges(std::span<const TimeRange> ranges, const QString& actionName);
    void replaceSegmentsWithDetectedShots(std::span<const TimeRange> ranges);
    void snapSegmentToKeyframes(TrimSelection& selection, int position) const;
    void alignSelectionToKeyframes(TrimSelection& selection) const;
    void snapSegmentInPlace(int position);

    bool hasValidDuration() const;
    std::optional<MediaTime> effectiveInPoint() const;
    std::optional<MediaTime> effectiveOutPoint() const;
    std::optional<QUuid> segmentAtPlayhead() const;
    MediaTime selectedDuration() const;
    QString undoMenuTitle() const;
    QString redoMenuTitle() const;

    // ---- Player helpers used by editing and teardown (TrimViewModelLifecycle.cpp)

    void applyPlaybackRate(PlayerControl* target = nullptr);
    void removeTimeObserver();
    void removeEndOfVideoObserver();
    void stopExternalAudioAccess();
    void deleteTemporaryStillVideo();

    // ---- Player and playback (TrimViewModelPlayback.cpp) -----------------------

    // Builds the libmpv player for a file (or installs the given one) and
    // installs the periodic time, status and end-of-item observers.
    void makePlayer(const QString& filePath);
    void makePlayer(std::shared_ptr<PlayerControl> newPlayer, const QString& filePath);
    // A new player that has started opening the file.
    std::shared_ptr<PlayerControl> openPlayer(const QString& filePath);
    // Installs a player that has already started opening its file.
    void adoptPlayer(std::shared_ptr<PlayerControl> newPlayer);
    void handlePeriodicTime(const MediaTime& time);
    void handleTimeControlStatus(PlayerControl* observed);
    void observeEndOfVideo(PlayerControl* item);
    void handleEndOfVideo();
    MediaTime loopStartTime() const;
    void togglePlayPause();
    void toggleLoop();
    // The speed menu's choice: a rate already selected leaves the player alone.
    void selectPlaybackRate(PlaybackRate rate);
    void setPlaybackVolumeLevel(PlaybackVolumeLevel level);

    // ---- Seeking, scrubbing and preview (TrimViewModelSeeking.cpp) -------------

    void scrubTimeline(double fraction, bool isFinal);
    void cancelTimelineScrub();
    void seekToTimelineFraction(double fraction);
    void jumpPlayhead(double seconds);
    void seekToSegment(const QUuid& id);
    void scrubPreviewHorizontally(double delta, bool precise);
    void setPreviewZoomScale(double scale);
    void setPreviewZoomCenter(double x, double y);
    void setZoomModeEnabled(bool enabled);
    void resetPreviewZoom();
    std::optional<double> effectiveDisplayAspectRatio() const;
    void toggleDisplayAspect(DisplayAspect aspect);
    void clearFaceFlash();
    std::optional<double> activityProgress() const;

    // ---- Segment edge drag (TrimViewModelEdgeDrag.cpp) --------------------------

    void moveSegmentEdge(const QUuid& id, SegmentEdge edge, double fraction, bool isFinal);
    void beginEdgeDragPreview(const QUuid& id, SegmentEdge edge);
    void commitEdgeDrag(const QUuid& id);

    // ---- Opening media (TrimViewModelLoading.cpp) ------------------------------

    // Each open first ends the editing of the previous file (its segments and
    // tracks saved into its playlist item) and then fills the state from the
    // new file. The returned future ends when the load is complete, has
    // failed (errorMessage, showError) or was overtaken by a newer open or
    // the window's teardown, which leaves the newer state alone.
    QFuture<void> loadVideo(const QUrl& url);
    // A player already opening `filePath` (the program starts one for the
    // movie it is launched with, while the window is built); the next
    // loadVideo of that file takes it, any other open drops it.
    void offerOpeningPlayer(const QString& filePath, std::shared_ptr<PlayerControl> player);
    QFuture<void> loadStillImage(const QUrl& imageURL, double durationSeconds);
    QFuture<void> loadAudioOnly(const QUrl& url, bool announce);
    double defaultStillImageDuration() const;
    void prepareForNewSource();
    void resetScanState(bool clearSummary);
    void applyInspectedDetails(const InspectedAssetDetails& details, const std::vector<EditableAudioTrack>& tracks,
                               bool logDetails);
    std::vector<EditableAudioTrack> audioTracksForStillImage() const;
    void saveSegmentsToPlaylistItem();
    void startExternalAudioAccess(const std::vector<EditableAudioTrack>& tracks);

    // ---- Keyframe hint (TrimViewModelLoading.cpp) --------------------------------

    void realignSelectionToKeyframes();
    void showTransientGopHint(const std::vector<double>& times, const MediaTime& duration);

    // ---- Audio preview (TrimViewModelAudioPreview.cpp) ---------------------------

    // Whether the list differs from what the file plays by itself: a still
    // image with any track, a list whose origins differ from the defaults,
    // or a soloed track. Exports then pass the whole list.
    bool usesCustomAudioTracks() const;
    bool audioTracksDifferFromDefaults() const;
    // The soloed track alone, else the whole list.
    std::vector<EditableAudioTrack> playbackAudioTracks() const;
    // Swaps the player's item for one playing the preview tracks (or the
    // file itself when the list is not custom), keeping position, rate,
    // volume and play state. The future ends when the swap is complete, has
    // failed (errorMessage, showError) or was dropped; it never fails.
    QFuture<void> rebuildAudioPreview();
    // Replaces the pending refresh with a new one.
    void scheduleAudioPreviewRefresh();

    // ---- Audio-track editing (TrimViewModelAudioTracks.cpp) ----------------------

    // Tracks of the open file's defaults whose origin is no longer listed.
    std::vector<EditableAudioTrack> restorableSourceAudioTracks() const;
    void restoreAudioTrack(const EditableAudioTrack& track);
    void removeAudioTrack(const QUuid& id);
    void toggleAudioSolo(const QUuid& id);
    // Asks for a file and adds its audio tracks; the future ends when done.
    QFuture<void> addAudioTracksFromFile();
    // The open file's tracks in its order, then other files' tracks by file
    // name and track name (case-insensitive, current locale); stable.
    void sortAudioTracks(std::vector<EditableAudioTrack>& tracks) const;
    // Held files not in `stillUsed`, never the open file's own.
    QSet<QUrl> releasableExternalAudioURLs(const QSet<QUrl>& stillUsed) const;
    void audioTracksDidChange(const std::optional<QString>& status);
    void registerAudioTracksUndo(const AudioTracksSnapshot& before, const QString& actionName);
    void applyAudioTracksSnapshot(const AudioTracksSnapshot& snapshot, const AudioTracksSnapshot& reverse,
                                  const QString& actionName);
    void releaseExternalAudioAccessIfUnused(const QUrl& url, const EditableAudioTrack& removed);
    AudioTracksSnapshot audioTracksSnapshot() const;

    // ---- Export commands (export/TrimViewModelExport*.cpp) ----------------------
    //
    // Each command runs its panels modally on the main thread, writes off it,
    // and lands every outcome in the view model's state (status line, or
    // errorMessage and showError). The future finishes when the command has
    // ended; it carries no result.

    // Names the proposed proxy file for the quality picked in the save
    // panel's pop-up.
    class ProxyQualityPanelHelper {
    public:
        ProxyQualityPanelHelper(QString baseName, QString fileExtension, std::optional<QString> aspectLabel,
                                int segmentCount);
        // The name the panel's name field gets when the pop-up selects the
        // quality at `selectedIndex` (the template is read anew each time).
        QString updateNameField(int selectedIndex) const;

        const QString baseName;
        const QString fileExtension;
        const std::optional<QString> aspectLabel;
        const int segmentCount;
    };

    using RangeFunction = std::vector<TimeRange> (TrimSelection::*)() const;
    // The selection's ranges by `rangeFunction`; with none, the whole file
    // when its duration is valid and finite.
    std::vector<TimeRange> exportTimeRanges(RangeFunction rangeFunction) const;
    bool canExportSeparateFiles() const;
    // usesCustomAudioTracks (audio preview, below) decides whether exports
    // take the window's audio-track list instead of the file's own tracks.
    // "16x9" or "4x3" for file names: the override, else the source's ratio.
    std::optional<QString> exportAspectLabel() const;

    QFuture<void> exportVideo(bool separateFiles);
    QFuture<void> exportAudio();
    QFuture<void> exportProxy();

    QFuture<void> saveCurrentFrameScreenshot();
    QFuture<void> copyCurrentFrameScreenshot();

    // ---- Content scans and shot detection (scans/TrimViewModelScan*.cpp) ---------

    // The engines the scan commands call; the real ones when unset (tests
    // install fakes).
    std::shared_ptr<const ScanServices> scanServices;
    // The clock of the elapsed-time texts; the system clock when unset.
    std::function<QDateTime()> scanClock;

    // Starts a content scan from the playhead. Refused silently while a scan
    // runs, without a player or a file, and for a kind with nothing to run.
    // Segments land one by one as they are found, without an undo step; the
    // outcome lands in the summary and the status line, or the error alert.
    // The future ends when the scan's work has ended, at once when refused.
    QFuture<void> startScan(ScanKind kind, ScanPayload payload = {});
    // Ends the running scan as cancelled or failed (the removal commands too);
    // the summary names `referenceTime` when it is usable.
    void scanDidCancel(const MediaTime& referenceTime);
    void scanDidFail(const QString& errorDescription, const MediaTime& referenceTime);
    // "Ref 00:00:02.000 · 40% · 3 segments".
    void refreshScanSummary(const MediaTime& referenceTime);
    // "took 1 min 5 sec" since `start`, by scanClock; empty for none.
    QString scanElapsedText(const std::optional<QDateTime>& start) const;
    // Merges one detected range into the segments. With an action name it is
    // one undoable step that replaces the segment holding the anchor; without
    // (content scans) no undo step, and a segment holding the anchor is kept
    // inside the result. False, changing nothing, for an empty range.
    bool mergeDetectedRanges(const TimeRange& range, const MediaTime& anchorTime,
                             const std::optional<QString>& actionName);
    // Appends a range a playlist batch found in the open file as a segment
    // of its own, leaving the user's segments as they are. The ranges of one
    // batch make one undo step while that step is the latest.
    void appendFoundRange(const TimeRange& range, const QString& actionName, quint64 batch);

    // Adds a person scan's match to detectedFaces after the entries of the
    // same or an earlier time, and starts making its thumbnail when a file
    // is open.
    // Returns the future of the entry's thumbnail (ready when none is made).
    QFuture<void> insertDetectedFaceEntry(const Candidate& candidate);
    // Makes the frame of `path` at `time` the thumbnail of the entry `id`
    // (or marks it as failed), if the entry still exists then. Thumbnails are
    // made a few at a time; the future ends when this one has landed or was
    // dropped.
    QFuture<void> loadDetectedFaceThumbnail(const QUuid& id, const QString& path, const MediaTime& time);
    // The frame shown at `time`, upright, at most 320 x 180; null when it
    // cannot be decoded. Blocks.
    static QImage makeDetectedFaceThumbnail(const QString& path, const MediaTime& time, std::stop_token stop = {});
    // Find Shots: seeks exactly to the entry's face and, once the seek has
    // completed, starts a person scan for its reference. Nothing without a
    // reference or a player. The future ends when the scan's work has ended
    // (at once when startScan refuses).
    QFuture<void> jumpToDetectedFace(const DetectedFaceEntry& entry);

    // The shot around the playhead as a segment ("Detect Shot"), or every shot
    // of the file as the segments ("Detect All Shots"), each one undoable
    // step. Both share one slot: refused while either runs. The future ends
    // when the detection has reported.
    QFuture<void> detectCurrentShot();
    QFuture<void> detectAllShots();
    // The user's cancel of the running detection: it still reports, as
    // canceled, and clears its busy flag.
    void cancelShotDetection();

    // Remove Silence and Remove Black Screens: scan the whole file and make
    // the ranges to keep the segments, one "Replace Segments" step. Refused
    // silently while a content scan or Detect Current Shot runs, or without a
    // file; they end through scanDidCancel and scanDidFail like the content
    // scans. The future ends when the scan has reported.
    QFuture<void> removeSilence();
    QFuture<void> removeBlackScreens();

    // ---- Scan commands (scans/TrimViewModelScanCommands*.cpp) ------------------
    //
    // Each command tests its guards first and does nothing when one fails.
    // It reports through the state (busy flags, pickers, status line, error
    // alert); its future ends with the command, after the scan it started
    // has ended. Results of work that finishes after another file was opened
    // are dropped.

    // Asks for one reference image (PNG, JPEG, HEIC, HEIF, TIFF, GIF or
    // WebP); none when the panel was cancelled.
    std::optional<QString> presentOpenPanelForReferenceImage();

    // Find Visually Similar from File, Find Person from Current Frame or from
    // File: capture the reference, then start the scan, or offer the picker
    // when the frame or image holds several faces.
    QFuture<void> findVisualFromFile();
    QFuture<void> findPersonFromFrame();
    QFuture<void> findPersonFromFile();

    // The Choose Person picker's option for the face at `index` (0-based) of
    // a capture: "Person 1", "Confidence 87% · 13% of frame".
    static FaceReferenceOption makeFaceReferenceOption(int index, const FaceScanner::ReferenceFaceOption& face);
    std::optional<FaceReferenceOption> selectedFaceReferenceOption() const;
    // Starts the person scan for the selected option; nothing without one.
    QFuture<void> confirmFaceReferencePick();
    // Collects the distinct people of the file into detectedFaces and asks
    // for the Faces window first.
    QFuture<void> findAllPersons();

    // Find Object from Current Frame or from File: capture the detections,
    // then start the object scan for the one detected, or offer the Choose
    // Object picker with all of them.
    QFuture<void> findObjectFromFrame();
    QFuture<void> findObjectFromFile();
    // Find Object from Text Prompt: the sheet, and the run of its text, which
    // keeps the detections of the current frame whose class the text names.
    void presentObjectPromptFindSheet();
    QFuture<void> findObjectFromPrompt();
    // Starts the object scan for the selected detection of the picker's list;
    // nothing without a capture or with a selection outside the list.
    QFuture<void> confirmObjectReferencePick();

    // Find Speech: the sheet, and a search for a phrase in a language (none:
    // resolved from the phrase and the file). Transcribes the file unless
    // its transcript in that language is cached, then starts the speech scan.
    void presentSpeechSearch();
    QFuture<void> startSpeechSearch(const QString& query, const std::optional<QLocale>& locale);
    bool canReuseCachedTranscript(const QLocale& locale) const;
    void markSpeechLocaleUnavailable(const QLocale& locale);

    // ---- Window lifecycle (TrimViewModelLifecycle.cpp) -------------------------

    QString windowTitle() const;
    void installUndoObservers();
    void removeUndoObservers();
    void teardown();

    // ---- What the window's panels, alerts and sheets report (TrimViewModelPresentation.cpp)

    // The Open command and the empty window's "Open Media" button.
    void presentFileImporter();
    void fileImporterDidClose();
    void dismissError();
    // The slow-detection alert: its "Switch to Fixed Segments" stores the
    // segment mode (a running detection goes on); either button dismisses.
    void switchToFixedSegments();
    void dismissFixedSegmentSuggestion();
    // The Export menu's sheet items: the window presents the sheet, whose
    // own button starts the export.
    void presentContactSheet();
    void presentFaceSheet();
    void dismissContactSheet();
    void dismissFaceSheet();
    void dismissSpeechSearch();
    void dismissObjectPromptFindSheet();
    // What the scan sheets write: the face or detection the user picked and
    // the prompt as typed.
    void selectFaceReferenceOption(int optionID);
    void selectObjectDetection(const QUuid& detectionID);
    void editObjectFindPrompt(const QString& text);
    // Ends once the export, contact-sheet and screenshot commands and the
    // playlist's batch export running now have ended; a closed window keeps
    // its view model until then.
    QFuture<void> runningCommandsFinished() const;
    // Stops the export, contact-sheet and screenshot commands running now;
    // each ends as cancelled, without an alert, and removes its temporary
    // file. The future is runningCommandsFinished().
    QFuture<void> cancelRunningCommands();
    // Asks every job of the window to stop: loads, scans, batch scans,
    // reference captures, previews and the playlist's background reads, as
    // well as the commands above. Quitting calls it so that no decoding
    // outlives the windows.
    QFuture<void> stopAllWork();

    // ---- Contact and face sheets (export/TrimViewModelContactSheet.cpp) ---------

    // Asks for the destination, then captures frames (or collects faces),
    // composes and writes the sheet off the main thread. Every outcome lands
    // in the state; the future finishes when the command has ended.
    QFuture<void> exportContactSheet(const ContactSheetGenerator::Configuration& configuration, bool uniqueFaces,
                                     bool showFileInfo, std::optional<double> faceScanInterval);
    // "name.mov  ·  12.3 MB  ·  1:15": name, size and duration where known.
    QString contactSheetHeaderText(const QUrl& baseURL) const;
    // The phase line: "phase · 40%" with a fraction, "phase…" without; it
    // stays until replaced.
    void showContactSheetPhase(const QString& phase, std::optional<double> fraction);
    // The status strip's line: the playlist's batch sheet progress or the
    // face collection while they run, else statusMessage.
    std::optional<QString> statusLineText() const;

private:
    friend struct TrimViewModelTestAccess;

    // Observer connections of the player and the undo manager.
    std::vector<QMetaObject::Connection> undoManagerObservers;
    Observable<std::optional<QMetaObject::Connection>> playbackObservation;
    AlwaysObservable<std::optional<QMetaObject::Connection>> timeObserverToken;
    AlwaysObservable<std::optional<QMetaObject::Connection>> endOfVideoObserver;
    // The other files whose audio tracks the list holds.
    Observable<QSet<QUrl>> externalAudioSecurityScopedURLs;
    // One job handle per purpose.
    JobHandle audioPreviewTask;
    JobHandle timelineScrubTask;
    JobHandle statusDismissTask;
    JobHandle gopHintDismissTask;
    JobHandle shotDetectionTimerTask;
    JobHandle shotDetectionTask;
    JobHandle scanTask;
    JobHandle faceFlashDismissTask;
    // The scan commands' own work: reference captures, Find All Persons and
    // the speech search's transcription.
    JobHandle visualReferenceJob_;
    JobHandle faceReferenceJob_;
    JobHandle objectReferenceJob_;
    JobHandle findAllPersonsJob_;
    JobHandle transcriptionJob_;
    // Counts the files opened; work noted under an older count lands nowhere.
    quint64 sourceGeneration_ = 0;
    // Ends the scan commands' work of the file being closed.
    void stopScanCommandsForNewSource();
    // Shows the window's error alert with `message`.
    void presentCommandError(const QString& message);
    // Ends a Find Person capture: the alert, the person scan of its one face
    // (flashed first at `flashTime` when given) or the picker.
    QFuture<void> finishFaceReferenceCapture(quint64 generation,
                                             const JobOutcome<std::vector<FaceScanner::ReferenceFaceOption>>& outcome,
                                             const std::optional<MediaTime>& flashTime);
    // A Find Object capture: the work on the object-reference job, and what
    // becomes of its detections once it succeeded for the file still open.
    using ObjectCapture = std::function<ObjectScanner::CapturedObjectReference(const JobControl&)>;
    using ObjectCaptureFinish = std::function<QFuture<void>(ObjectScanner::CapturedObjectReference)>;
    // The detections of the frame at the playhead.
    ObjectCapture playheadObjectCapture() const;
    // Runs `capture` with the busy flag up and the pick list cleared; a
    // failure shows the alert, a success goes to `finish`.
    QFuture<void> captureObjectReference(ObjectCapture capture, ObjectCaptureFinish finish);
    // Keeps a launcher's capture and offers all its detections.
    QFuture<void> offerCapturedObjects(ObjectScanner::CapturedObjectReference capture);
    // Starts the object scan of the one detection offered, or selects the
    // first and presents the picker with `pickerStatus`.
    QFuture<void> offerObjectDetections(const std::vector<ObjectScanner::DetectedObject>& offered,
                                        const QString& pickerStatus);
    QFuture<void> startObjectScan(int classIndex);
    void storeDetectedFaceThumbnail(const QUuid& id, const QImage& image);
    // Stops the thumbnails still being made when the window goes.
    std::stop_source detectedFaceThumbnailStop_;

    // Runs `change` with `animation` as the transaction animation, so the
    // notices it causes carry it.
    template <class F>
    void withAnimation(const std::optional<Animation>& animation, F&& change) {
        auto previous = std::exchange(transactionAnimation_, animation);
        std::forward<F>(change)();
        transactionAnimation_ = previous;
    }

    // Where snapping ends a range after the last keyframe: the end of the
    // longest track, so that a range to the end keeps every frame.
    std::optional<double> snapEndFallback() const;

    // One content scan, fixed when it starts.
    struct ScanRequest {
        QString path;
        MediaTime duration;
        ShotBoundaryDetector::Configuration detectorConfiguration;
        MediaTime referenceTime;
        QUuid scanID;
        ScanKind kind = ScanKind::similarShot;
        ScanPayload payload;
    };
    // What a scan's work gives back: its summary and the reference time the
    // summary shows.
    struct ScanResult {
        ReferenceFrameScanner::Summary summary;
        MediaTime effectiveReferenceTime;
    };
    using SegmentMaker = std::function<std::optional<TimeRange>(const Candidate&, std::stop_token)>;
    const ScanServices& services() const;
    bool isCurrentScan(const QUuid& id) const;
    static bool canRunScan(ScanKind kind, const ScanPayload& payload);
    // The scan task's body: one branch per kind.
    QFuture<void> runScan(const ScanRequest& request);
    QFuture<void> runSimilarShotScan(const ScanRequest& request, SegmentMaker segmentMaker);
    QFuture<void> runSpeechScan(const ScanRequest& request, SegmentMaker segmentMaker);
    QFuture<void> runObjectScan(const ScanRequest& request, SegmentMaker segmentMaker);
    QFuture<void> runFaceScan(const ScanRequest& request, SegmentMaker segmentMaker);
    void routeScanOutcome(const ScanRequest& request, const JobOutcome<ScanResult>& outcome);
    void beginRecognitionPhase(const QUuid& id, const MediaTime& effectiveReference, const QString& status);
    // Called only for the current scan.
    void applyRecognitionProgress(const ReferenceFrameScanner::Progress& progress,
                                  const MediaTime& effectiveReference);
    void applyPipelineProgress(int processed, int total, const QUuid& id, const MediaTime& effectiveReference);
    void applyDetectedSegment(const Candidate& candidate, const TimeRange& range, int detectedCount, const QUuid& id,
                              const MediaTime& effectiveReference);
    // Called only for the current scan.
    void finishScan(ScanKind kind, const ReferenceFrameScanner::Summary& summary, const MediaTime& referenceTime);
    // The steps every end of a scan shares.
    void endScan(const MediaTime& referenceTime);
    // The removal commands' shared body, given the scanner to run off the
    // main thread, and their progress and result steps.
    using RemovalScanWork = std::function<SilenceScanner::RemovalRanges(
        const QString& path, const MediaTime& duration, const std::function<void(double)>& progress,
        std::stop_token stop)>;
    QFuture<void> runRemovalScan(ScanKind kind, RemovalScanWork scanFile);
    void reportRemovalScanProgress(ScanKind kind, double fraction);
    void applyRemovalScanResult(ScanKind kind, const SilenceScanner::RemovalRanges& ranges);
    void rebuildAudioPreview(JobHandle& job, const JobTicket& ticket, std::function<void()> done);
    void swapPreviewItem(JobHandle& job, const JobTicket& ticket, const std::optional<Composition>& composition,
                         const MediaTime& position, bool wasPlaying, std::function<void()> done);
    void endExternalAudioAccess(const QUrl& url);

    // Every open is a run of the load job: its steps land only while it is
    // current, so a newer open or the teardown leaves the newer state alone.
    JobTicket beginLoad();
    JobTicket beginFileLoad(const QUrl& url, LoadedMediaKind kind);
    bool isStale(const JobTicket& load) const;
    void invalidateLoads();
    void failLoad(const JobTicket& load, const QString& message);
    // Loads the asset's keyframe times into keyframeTimes and, with showHint,
    // shows the keyframe-spacing hint; then calls `then`.
    void loadKeyframes(const JobTicket& load, std::shared_ptr<MediaAsset> loaded, bool showHint,
                       std::function<void()> then);
    void finishVideoLoad(const JobTicket& load, std::shared_ptr<MediaAsset> loaded);
    void continueStillImageLoad(const JobTicket& load, const QUrl& imageURL, const QString& moviePath,
                                std::vector<EditableAudioTrack> carried);

    JobHandle loadJob_;
    // The movie's player, opening (and decoding the first frame) while the
    // movie is probed; installed once the probe succeeds.
    std::shared_ptr<PlayerControl> openingPlayer_;
    QString offeredPlayerPath_;
    std::shared_ptr<PlayerControl> offeredPlayer_;
    JobHandle audioFileJob_;
    // Whether the current movie finished loading, so its segments may be
    // written back into its playlist item.
    bool sourceLoadCompleted_ = false;
    // The batch whose found ranges make the latest undo step, and the
    // history's position right after that step.
    struct BatchUndoStep {
        quint64 batch = 0;
        int position = 0;
    };
    std::optional<BatchUndoStep> batchUndoStep_;
    void runTimelineScrubStep(quint64 generation);
    void commitMarkedPoint(TrimSelection& copy, int position);

    std::optional<Animation> transactionAnimation_;

    void finishContactSheet(const JobOutcome<bool>& outcome, bool uniqueFaces);
    // Ends an export command: isExporting false and, for an error, its alert.
    // True when the export succeeded.
    template <class T>
    bool endExport(const JobOutcome<T>& outcome) {
        return endExport(outcome.succeeded(), outcome.cancelled(), outcome.message());
    }
    bool endExport(bool succeeded, bool cancelled, const QString& message);
    UniqueFaceCollector uniqueFaceCollector_;
    // The background work of the export commands; each stops when the window
    // goes away.
    JobHandle exportJob_;
    JobHandle contactSheetJob_;
    JobHandle screenshotJob_;
    struct CapturedFrame {
        QImage image;
        MediaTime time;
    };
    template <class Next>
    QFuture<void> captureCurrentFrame(Next next);
};

}  // namespace tessaly
