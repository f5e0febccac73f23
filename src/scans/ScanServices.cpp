/*
 * Binds the scanners' functions to the members of one ScanServices value, so that code given this
 * value can scan without naming a scanner class. No scan starts here: the lambdas forward their
 * arguments when called and return the scanner's result. They capture nothing and so keep no state
 * between calls; what a scan needs, from path to stop token, comes in with each call.
 */
#include "scans/ScanServices.h"

#include "detection/ShotBoundaryDetector.h"
#include "recognition/FaceScanner.h"
#include "recognition/ObjectScanner.h"

namespace tessaly {

ScanServices ScanServices::standard() {
    ScanServices services;
    // The stop token is passed on here and in the lambdas below, since it is how a caller's
    // request to stop reaches the scanner.
    services.captureReference = [](const QString& path, const MediaTime& time,
                                   const ReferenceFrameScanner::Configuration& configuration, std::stop_token stop) {
        return ReferenceFrameScanner::captureReference(path, time, configuration, stop);
    };
    // Needs a reference captured beforehand. The progress handler and the callbacks are forwarded
    // by reference, so the caller's objects are used without a copy at this step.
    services.scanSimilarFrames = [](const QString& path, double duration,
                                    const ReferenceFrameScanner::CapturedReference& reference,
                                    const ReferenceFrameScanner::Configuration& configuration, int startingCount,
                                    const ReferenceFrameScanner::ProgressHandler& progress,
                                    const PipelineCallbacks& callbacks, std::stop_token stop) {
        return ReferenceFrameScanner::scan(path, duration, reference, configuration, startingCount, progress,
                                           callbacks, stop);
    };
    // Takes a class index where the similar-frame and face scans take a captured reference, so no
    // capture has to come first.
    services.scanObjects = [](const QString& path, double duration, int targetClassIndex,
                              const ObjectScanner::Configuration& configuration, int startingCount,
                              const ScanProgressHandler& progress, const PipelineCallbacks& callbacks,
                              std::stop_token stop) {
        return ObjectScanner::scan(path, duration, targetClassIndex, configuration, startingCount, progress,
                                   callbacks, stop);
    };
    services.capturePrimaryFaceReference = [](const QString& path, const MediaTime& time,
                                              const FaceScanner::Configuration& configuration, std::stop_token stop) {
        return FaceScanner::capturePrimaryReference(path, time, configuration, stop);
    };
    // The reference and the configuration are separate arguments, so the caller decides which
    // settings go with a captured face.
    services.scanFaces = [](const QString& path, double duration, const FaceScanner::CapturedFaceReference& reference,
                            const FaceScanner::Configuration& configuration, int startingCount,
                            const FaceScanner::ProgressHandler& progress, const PipelineCallbacks& callbacks,
                            std::stop_token stop) {
        return FaceScanner::scan(path, duration, reference, configuration, startingCount, progress, callbacks, stop);
    };
    // The parameters are those of ShotDetector in the same order, so this member can be handed to
    // makeScanSegmentMaker. Playhead and duration are both doubles in seconds; swapping them would
    // still compile.
    services.detectShot = [](const QString& path, const ShotBoundaryDetector::Configuration& configuration,
                             double playhead, double duration, std::stop_token stop) {
        return ShotBoundaryDetector::detectShot(path, configuration, playhead, duration, stop);
    };
    // Here the duration is a MediaTime, not seconds as in detectShot. The progress sink arrives by
    // value, so the lambda owns it and can move it on.
    services.detectAllShots = [](const QString& path, const MediaTime& duration,
                                 const ShotBoundaryDetector::Configuration& configuration,
                                 ShotBoundaryDetector::ProgressSink progress, std::stop_token stop) {
        return ShotBoundaryDetector::detectAllShots(path, duration, configuration, std::move(progress), stop);
    };
    // These two members take the functions' addresses directly, so the scan signatures themselves
    // have to fit the member types.
    services.scanSilence = &SilenceScanner::scan;
    services.scanBlackFrames = &BlackFrameScanner::scan;
    // Unlike the entries above, these two calls run now, and their results are stored in the value
    // returned.
    services.speechCatalog = SpeechScanner::defaultCatalog();
    services.speechRecognizer = SpeechScanner::defaultRecognizer();
    return services;
}

}  // namespace tessaly
