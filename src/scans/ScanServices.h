/*
 * Gathers the scan engines as replaceable callables in one plain record. The similar-frame and
 * face searches take two steps: a capture callable turns a moment of the video into a reference,
 * and the matching scan callable takes that reference with the same configuration type. The object
 * search takes a class index instead. The std::function members declared here take a
 * std::stop_token as their last argument, so a caller can ask a running scan to stop.
 */
#pragma once

// The engines the view model's scan commands call, reached through one
// record so that tests can replace any of them.

#include "audio-scan/BlackFrameScanner.h"
#include "audio-scan/SilenceScanner.h"
#include "audio-scan/SpeechScanner.h"
#include "detection/ReferenceFrameScanner.h"
#include "detection/ShotBoundaryDetectorAll.h"
#include "pipeline/ScanProgress.h"
#include "recognition/ObjectScannerConfiguration.h"
#include "recognition/FaceScan.h"
#include "scans/ScanSegmentMaker.h"

#include <functional>
#include <memory>
#include <stop_token>

namespace tessaly {

// A record built without standard() starts with empty std::function members and null speech
// pointers. Calling an empty std::function throws std::bad_function_call, so a test must fill in
// the members its command reaches.
struct ScanServices {
    std::function<ReferenceFrameScanner::CapturedReference(
        const QString& path, const MediaTime& time, const ReferenceFrameScanner::Configuration& configuration,
        std::stop_token stop)>
        captureReference;
    std::function<ReferenceFrameScanner::Summary(
        const QString& path, double duration, const ReferenceFrameScanner::CapturedReference& reference,
        const ReferenceFrameScanner::Configuration& configuration, int startingSegmentCount,
        const ReferenceFrameScanner::ProgressHandler& progress, const PipelineCallbacks& callbacks,
        std::stop_token stop)>
        scanSimilarFrames;
    // The target is a class index, so picking either of two detected objects of the same class
    // leads to the same search.
    std::function<ScanSummary(const QString& path, double duration, int targetClassIndex,
                              const ObjectScanner::Configuration& configuration, int startingSegmentCount,
                              const ScanProgressHandler& progress, const PipelineCallbacks& callbacks,
                              std::stop_token stop)>
        scanObjects;
    ShotDetector detectShot;
    std::function<FaceScanner::CapturedFaceReference(const QString& path, const MediaTime& time,
                                                     const FaceScanner::Configuration& configuration,
                                                     std::stop_token stop)>
        capturePrimaryFaceReference;
    std::function<FaceScanner::Summary(
        const QString& path, double duration, const FaceScanner::CapturedFaceReference& reference,
        const FaceScanner::Configuration& configuration, int startingSegmentCount,
        const FaceScanner::ProgressHandler& progress, const PipelineCallbacks& callbacks, std::stop_token stop)>
        scanFaces;
    std::function<std::vector<TimeRange>(const QString& path, const MediaTime& duration,
                                         const ShotBoundaryDetector::Configuration& configuration,
                                         ShotBoundaryDetector::ProgressSink progress, std::stop_token stop)>
        detectAllShots;

    std::function<SilenceScanner::RemovalRanges(const QString& path, const MediaTime& duration,
                                                 const SilenceScanner::Configuration& configuration,
                                                 const SilenceScanner::ProgressHandler& progress, std::stop_token stop)>
        scanSilence;
    // Shares the result and progress types of scanSilence, so a caller can treat both alike; the
    // configuration type is what differs.
    std::function<SilenceScanner::RemovalRanges(const QString& path, const MediaTime& duration,
                                                 const BlackFrameScanner::Configuration& configuration,
                                                 const SilenceScanner::ProgressHandler& progress, std::stop_token stop)>
        scanBlackFrames;

    // Find Speech's languages and models, and its recogniser.
    std::shared_ptr<SpeechModelCatalog> speechCatalog;
    // The pointers are shared, so copies of this record use the same catalogue and recogniser.
    std::shared_ptr<SpeechRecognizer> speechRecognizer;

    // The real engines.
    static ScanServices standard();
};

}  // namespace tessaly
