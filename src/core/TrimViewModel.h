#pragma once

#include "core/AudioTrackModel.h"
#include "core/ContactSheetConfiguration.h"
#include "core/DesktopServices.h"
#include "core/MediaHelpers.h"
#include "core/MediaInspection.h"
#include "core/PlayerControl.h"
#include "core/PlaylistViewModel.h"
#include "core/TrimModel.h"
#include "audio-scan/TranscriptWord.h"
#include "detection/ShotBoundaryConfiguration.h"
#include "recognition/FaceScannerConfiguration.h"
#include "recognition/FaceScannerServices.h"
#include "recognition/ObjectScannerConfiguration.h"
#include "platform/media/MediaTime.h"
#include "platform/system/Observable.h"
#include "platform/system/Tasks.h"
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
#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

namespace tessaly {

// The model of one main editing window: every piece of editing, playback,
// scan, export and presentation state its views show.
//
// Confined to the main thread. Each stored property is an Observable member:
// read it with `prop()`, write it with `prop.set(v)` (notifies only on a real
// change, or always for the AlwaysObservable ones), change it in place with
// `prop.modify(f)` (always notifies), and connect to `prop.changed`. Task
// handles (one per purpose) are plain members: no view shows them.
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

    // ---- Stored properties: source, media and inspection --------------------

    Observable<std::shared_ptr<PlayerControl>> player;
    // Makes the player of each newly opened file; the libmpv player when
    // unset (tests install fakes).
    std::function<std::shared_ptr<PlayerControl>()> playerFactory;
    Observable<std::optional<QUrl>> sourceURL;
    Observable<std::optional<QUrl>> projectDisplayURL;
    AlwaysObservable<std::optional<FileDetails>> fileDetails;
    Observable<MediaTime> duration{MediaTime::zero()};
    Observable<MediaTime> currentTime{MediaTime::zero()};
    Observable<LoadedMediaKind> loadedMediaKind{LoadedMediaKind::none};
    Observable<std::optional<int>> videoPixelWidth;
    Observable<std::optional<int>> videoPixelHeight;
    Observable<std::optional<double>> sourceDisplayAspectRatio;
    Observable<std::optional<DisplayAspect>> selectedDisplayAspect;
    Observable<std::shared_ptr<MediaAsset>> asset;
    Observable<std::vector<double>> keyframeTimes;
    Observable<std::optional<QUrl>> activeSecurityScope;
    Observable<std::optional<QUrl>> temporaryStillVideoURL;

    // ---- Audio tracks ---------------------------------------------------------

    Observable<std::vector<EditableAudioTrack>> audioTracks;
    Observable<std::vector<EditableAudioTrack>> sessionDefaultAudioTracks;
    Observable<std::optional<QUuid>> soloAudioTrackID;
    Observable<int> audioTracksWindowOpenRequest{0};
    Observable<QSet<QUrl>> externalAudioSecurityScopedURLs;
    TaskHandle audioPreviewTask;

    // ---- Selection and undo ---------------------------------------------------

    Observable<TrimSelection> selection;
    AlwaysObservable<std::optional<EdgeDragPreviewState>> edgeDragPreviewState;
    UndoManager undoManager;
    Observable<int> undoStateVersion{0};
    std::vector<QMetaObject::Connection> undoManagerObservers;

    // ---- Playback, preview and scrubbing --------------------------------------

    Observable<bool> isPlaying{false};
    Observable<bool> isLooping;
    Observable<bool> isZoomModeEnabled{false};
    Observable<PlaybackRate> playbackRate{PlaybackRate::x1};
    Observable<PlaybackVolumeLevel> playbackVolumeLevel{PlaybackVolumeLevel::full};
    Observable<double> previewZoomScale{1.0};
    Observable<QPointF> previewZoomCenter{QPointF(0.5, 0.5)};
    Observable<std::optional<QMetaObject::Connection>> playbackObservation;
    AlwaysObservable<std::optional<QMetaObject::Connection>> timeObserverToken;
    AlwaysObservable<std::optional<QMetaObject::Connection>> endOfVideoObserver;
    TaskHandle timelineScrubTask;
    Observable<std::optional<double>> pendingTimelineScrubFraction;
    Observable<PlaybackVolumeLevel> lastAudiblePlaybackVolumeLevel{PlaybackVolumeLevel::full};

    // ---- Messages and presentation --------------------------------------------

    Observable<std::optional<QString>> errorMessage;
    Observable<bool> showError{false};
    Observable<std::optional<QString>> statusMessage;
    Observable<std::optional<QString>> transientGopHint;
    Observable<bool> showFixedSegmentSuggestion{false};
    Observable<bool> isFileImporterPresented{false};
    Observable<bool> isContactSheetPresented{false};
    Observable<bool> isFaceSheetPresented{false};
    TaskHandle statusDismissTask;
    TaskHandle gopHintDismissTask;

    // ---- Export and playlist --------------------------------------------------

    Observable<bool> isExporting{false};
    PlaylistViewModel playlist;
    Observable<bool> isSuppressingPlaylistSegmentSave{false};
    Observable<bool> isExportingContactSheet{false};
    Observable<std::optional<double>> contactSheetProgress;
    // The panels and clipboard of the desktop; the window sets it.
    std::shared_ptr<DesktopServices> desktopServices;

    // ---- Shot detection and content scans -------------------------------------

    Observable<bool> isDetectingShot{false};
    Observable<bool> isDetectingAllShots{false};
    AlwaysObservable<std::optional<ShotBoundaryDetector::DetectionTrace>> lastDetectionTrace;
    Observable<std::optional<ScanKind>> activeScanKind;
    Observable<std::optional<ScanKind>> lastScanKind;
    Observable<double> scanProgress{0.0};
    Observable<std::optional<double>> recognitionPhaseProgress;
    Observable<int> scanDetectedSegmentCount{0};
    Observable<int> scanCandidateCount{0};
    Observable<int> scanTotalCandidateCount{0};
    Observable<int> scanProcessedCandidateCount{0};
    Observable<std::optional<MediaTime>> scanReferenceTime;
    Observable<std::optional<QString>> scanSummary;
    Observable<std::optional<QDateTime>> scanProcessStartDate;
    TaskHandle shotDetectionTimerTask;
    TaskHandle shotDetectionTask;
    TaskHandle scanTask;
    Observable<QUuid> scanID{QUuid::createUuid()};

    // ---- Faces ------------------------------------------------------------------

    Observable<bool> isPreparingFaceReference{false};
    AlwaysObservable<std::vector<FaceReferenceOption>> faceReferenceOptions;
    Observable<std::optional<int>> selectedFaceReferenceOptionID;
    Observable<bool> isFaceReferencePickerPresented{false};
    Observable<std::optional<QRectF>> faceFlashBox;
    Observable<double> faceFlashOpacity{0.0};
    AlwaysObservable<std::vector<DetectedFaceEntry>> detectedFaces;
    Observable<int> facesWindowOpenRequest{0};
    Observable<bool> isFindingAllPersons{false};
    TaskHandle faceFlashDismissTask;

    // ---- Speech -----------------------------------------------------------------

    Observable<bool> isSpeechSearchPresented{false};
    Observable<bool> isTranscribing{false};
    Observable<bool> isDownloadingSpeechModel{false};
    Observable<std::optional<QString>> speechSearchManualLocaleIdentifier;
    // The words of the last transcript, stored without their element type;
    // read and written through cachedTranscriptWords().
    AlwaysObservable<std::vector<std::any>> _cachedTranscriptWords;
    Observable<std::optional<QUrl>> cachedTranscriptSourceURL;
    Observable<std::optional<QString>> cachedTranscriptLocaleIdentifier;
    Observable<QSet<QString>> speechSearchUnavailableLocaleIdentifiers;

    // ---- Objects ----------------------------------------------------------------

    Observable<bool> isPreparingObjectReference{false};
    AlwaysObservable<std::optional<ObjectScanner::CapturedObjectReference>> objectReferenceCapture;
    AlwaysObservable<std::optional<std::vector<ObjectScanner::DetectedObject>>> objectReferencePickList;
    Observable<std::optional<QUuid>> selectedObjectDetectionID;
    Observable<bool> isObjectReferencePickerPresented{false};
    Observable<bool> isObjectPromptFindSheetPresented{false};
    Observable<QString> objectFindPromptText;

    explicit TrimViewModel(QObject* parent = nullptr);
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
    // Absent when a stored element is not a transcript word.
    std::optional<std::vector<SpeechScanner::TranscriptWord>> cachedTranscriptWords() const;
    void setCachedTranscriptWords(const std::vector<SpeechScanner::TranscriptWord>& words);

    // ---- What the editing core needs of the scan commands (TrimViewModelScanState.cpp)

    void cancelScan();
    void dismissFaceReferencePicker();
    void dismissObjectReferencePicker(bool keepCapture);
    void flashFaceBox(const MediaTime& time, const std::optional<QRectF>& faceBox, bool seekFirst);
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
    void handlePeriodicTime(const MediaTime& time);
    void handleTimeControlStatus(PlayerControl* observed);
    void observeEndOfVideo(PlayerControl* item);
    void handleEndOfVideo();
    MediaTime loopStartTime() const;
    void togglePlayPause();
    void toggleLoop();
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

    // ---- Sync samples and keyframe hint (TrimViewModelLoading.cpp) -------------

    // Loads the asset's keyframe times into keyframeTimes and, with showHint,
    // shows the keyframe-spacing hint. Dropped when a newer open has begun.
    QFuture<void> loadKeyframes(std::shared_ptr<MediaAsset> asset, bool showHint);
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
    // Stamps the selected display aspect into a written movie through a
    // temporary copy beside it (off the main thread). The future throws the
    // writer's or the replacement's error.
    QFuture<void> applySelectedDisplayAspect(const QString& moviePath, const QString& extension);

    QFuture<void> saveCurrentFrameScreenshot();
    QFuture<void> copyCurrentFrameScreenshot();

    // ---- Window lifecycle (TrimViewModelLifecycle.cpp) -------------------------

    QString windowTitle() const;
    void installUndoObservers();
    void removeUndoObservers();
    void teardown();

    // ---- Contact and face sheets (export/TrimViewModelContactSheet.cpp) ---------

    // Finds the distinct faces of a file for face sheets (tests install fakes).
    using UniqueFaceCollector =
        std::function<std::vector<FaceScanner::UniqueFace>(const QString& path, double durationSeconds,
                                                           const FaceScanner::Configuration& configuration,
                                                           const FaceScanner::ProgressReport& progress,
                                                           std::stop_token stop)>;
    UniqueFaceCollector uniqueFaceCollector = FaceScanner::collectUniqueFaces;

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
    // Delivers a progress report to the main thread; with a phase it also
    // sets the phase line. Callable from any thread.
    void postContactSheetProgress(double fraction, std::optional<QString> phase = std::nullopt);
    // The status strip's line: the playlist's batch sheet progress or the
    // face collection while they run, else statusMessage.
    std::optional<QString> statusLineText() const;

private:
    // Runs `change` with `animation` as the transaction animation, so the
    // notices it causes carry it.
    template <class F>
    void withAnimation(const std::optional<Animation>& animation, F&& change) {
        auto previous = std::exchange(transactionAnimation_, animation);
        std::forward<F>(change)();
        transactionAnimation_ = previous;
    }

    std::optional<double> durationSecondsIfFinite() const;
    QFuture<void> rebuildAudioPreview(std::stop_token stop);
    void swapPreviewItem(const std::optional<Composition>& composition, const MediaTime& position, bool wasPlaying,
                         std::function<void()> done);
    void endExternalAudioAccess(const QUrl& url);

    struct LoadRun;
    std::shared_ptr<LoadRun> beginLoad();
    std::shared_ptr<LoadRun> beginFileLoad(const QUrl& url, LoadedMediaKind kind);
    bool isStale(const LoadRun& run) const;
    void invalidateLoads();
    void failLoad(const QString& message);
    void finishVideoLoad(std::shared_ptr<LoadRun> run, std::shared_ptr<MediaAsset> loaded);
    void continueStillImageLoad(std::shared_ptr<LoadRun> run, const QUrl& imageURL, const QString& moviePath,
                                std::vector<EditableAudioTrack> carried);

    // Every open draws a new generation; a load that resumes under an older
    // one stops without touching the state.
    quint64 loadGeneration_ = 0;
    std::stop_source loadStop_;
    // Whether the current movie finished loading, so its segments may be
    // written back into its playlist item.
    bool sourceLoadCompleted_ = false;
    void runTimelineScrubStep(quint64 generation);
    void commitMarkedPoint(TrimSelection& copy, int position);

    std::optional<Animation> transactionAnimation_;

    void finishContactSheet(std::exception_ptr error, bool facesFound, bool uniqueFaces);
    // Stops sheet exports still running when the window goes away.
    struct SheetExportStop {
        std::stop_source source;
        ~SheetExportStop() { source.request_stop(); }
    };
    SheetExportStop sheetExportStop_;
    // Stops the writes of exports still running when the window goes away.
    struct StopOnDestruction {
        std::stop_source source;
        ~StopOnDestruction() { source.request_stop(); }
    };
    StopOnDestruction exportStop_;
    struct CapturedFrame {
        QImage image;
        MediaTime time;
    };
    template <class Next>
    void captureCurrentFrame(Next next);
};

}  // namespace tessaly
