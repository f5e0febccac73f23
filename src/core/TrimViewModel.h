#pragma once

#include "core/ContactSheetConfiguration.h"
#include "core/DesktopServices.h"
#include "core/PlaylistViewModel.h"
#include "core/TrimViewModelState.h"
#include "detection/ReferenceFrameScannerRecords.h"
#include "platform/system/Job.h"

#include <QElapsedTimer>
#include <QFuture>
#include <QLocale>
#include <QMetaObject>
#include <QObject>
#include <functional>
#include <limits>
#include <span>
#include <stop_token>

namespace tessaly {

struct Candidate;
class FileLoad;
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
// The types of its state are in TrimViewModelState.h; the scan commands'
// own types in scans/TrimViewModelScanTypes.h, the export commands' in
// export/.
class TrimViewModel : public QObject, public TrimViewModelState {
    Q_OBJECT
public:
    // ---- Nested types (the state's are in TrimViewModelState) --------------

    // What a content scan looks for (scans/TrimViewModelScanTypes.h).
    struct ScanPayload;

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

    // The shared ease-out animation of segment edits and undo steps.
    static const Animation& editAnimation();
    // The animation of the change being notified, if it is animated.
    const std::optional<Animation>& transactionAnimation() const { return transactionAnimation_; }

    // ---- Stored state, one struct per concern (TrimViewModelState.h) ----------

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

    // Installs the given player on a file and its periodic time, status and
    // end-of-item observers.
    void makePlayer(std::shared_ptr<PlayerControl> newPlayer, const QString& filePath);
    // A new player (the libmpv one unless playerFactory says otherwise) that
    // has started opening the load's file.
    std::shared_ptr<PlayerControl> openPlayer(std::shared_ptr<FileLoad> item);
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
    QFuture<void> startScan(ScanKind kind);
    QFuture<void> startScan(ScanKind kind, ScanPayload payload);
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

    // ---- Scan commands (scans/TrimViewModelReferenceLaunchers.cpp,
    // TrimViewModelFaceCommands.cpp, TrimViewModelObjectCommands.cpp,
    // TrimViewModelSpeechSearch.cpp) ------------------------------------------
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
    // The last playhead tick seen while looping and playing (NaN: none
    // since the last loop seek), and the clock started at it.
    double lastLoopTickSeconds = std::numeric_limits<double>::quiet_NaN();
    QElapsedTimer lastLoopTickClock;
    bool ranOutOf(const TrimSegment& segment, double t) const;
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
    double startTolerance() const;

    // One content scan, fixed when it starts, and what its work gives back
    // (scans/TrimViewModelScanTypes.h).
    struct ScanRequest;
    struct ScanResult;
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
    void awaitDescription(const JobTicket& load, std::function<void(std::shared_ptr<MediaAsset>)> described);
    // Takes the load's keyframe times into keyframeTimes once read and, with
    // showHint, shows the keyframe-spacing hint; then calls `then`.
    void loadKeyframes(const JobTicket& load, bool showHint, std::function<void()> then);
    void finishVideoLoad(const JobTicket& load, std::shared_ptr<MediaAsset> loaded);
    void continueStillImageLoad(const JobTicket& load, const QUrl& imageURL, const QString& moviePath,
                                std::vector<EditableAudioTrack> carried);

    JobHandle loadJob_;
    // What the current file's load reads of it (probe, player layout,
    // keyframes), once, for the view model and the player alike.
    std::shared_ptr<FileLoad> fileLoad_;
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
    // A frame and the time it was taken at (export/TrimViewModelExportScreenshots.cpp).
    struct CapturedFrame;
    template <class Next>
    QFuture<void> captureCurrentFrame(Next next);
};

}  // namespace tessaly
