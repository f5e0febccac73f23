#pragma once

// The scan commands' own types: what a content scan looks for, and (private
// to the view model) the scan as it starts and what its work gives back.

#include "core/TrimViewModel.h"
#include "detection/ReferenceFrameScannerRecords.h"
#include "detection/ShotBoundaryConfiguration.h"
#include "recognition/FaceScannerConfiguration.h"

#include <QLocale>
#include <QString>
#include <QUuid>
#include <optional>

namespace tessaly {

// What a content scan looks for; each kind reads its own field.
struct TrimViewModel::ScanPayload {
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

// One content scan, fixed when it starts.
struct TrimViewModel::ScanRequest {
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
struct TrimViewModel::ScanResult {
    ReferenceFrameScanner::Summary summary;
    MediaTime effectiveReferenceTime;
};

}  // namespace tessaly
