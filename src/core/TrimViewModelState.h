#pragma once

#include "core/AudioTrackModel.h"
#include "core/MediaInspection.h"
#include "core/TrimModel.h"
#include "audio-scan/TranscriptWord.h"
#include "detection/ShotBoundaryConfiguration.h"
#include "platform/media/PlayerControl.h"
#include "recognition/FaceScannerConfiguration.h"
#include "recognition/ObjectScannerConfiguration.h"
#include "platform/media/MediaTime.h"
#include "platform/system/Observable.h"
#include "platform/system/UndoManager.h"

#include <QDateTime>
#include <QEasingCurve>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace tessaly {

class TrimViewModel;

// The types of the view model's state: its enumerations, its records and one
// struct per concern. TrimViewModel derives from this, so every name reads
// as TrimViewModel::X; code that needs only a type (a view's enum, a list of
// found faces) includes this header instead of the view model's.
struct TrimViewModelState {
    // Records of media inspection and of the audio-track model, known here
    // under the view model's own names.
    using FileDetails = tessaly::FileDetails;
    using VideoTrackDetails = tessaly::VideoTrackDetails;
    using AudioTrackDetails = tessaly::AudioTrackDetails;
    using InspectedAssetDetails = tessaly::InspectedAssetDetails;
    using AudioTracksSnapshot = tessaly::AudioTracksSnapshot;

    enum class LoadedMediaKind { none, video, stillImage, audioOnly };
    enum class ScanKind { similarShot, similarFace, speech, object, silence, blackFrames };
    enum class PlaybackRate { x2, x1, x0_5, x0_25 };
    enum class PlaybackVolumeLevel { mute, quarter, half, threeQuarters, full };
    enum class DisplayAspect { ratio16x9, ratio4x3 };
    enum class SegmentEdge { inPoint, outPoint };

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

    // Stored properties: views read them and connect to `changed`; only the
    // view model (and the reset() of each struct below) writes them.
    template <class T>
    using Property = OwnedObservable<TrimViewModel, T, Notice::change, TrimViewModelState>;
    template <class T>
    using AlwaysProperty = OwnedObservable<TrimViewModel, T, Notice::always, TrimViewModelState>;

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
};

}  // namespace tessaly
