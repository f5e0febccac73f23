#pragma once

// The worker side of a contact sheet or face sheet, shared by the view
// model's single-file export and the playlist's batch: frames (or faces) in,
// one written image out.

#include "core/ContactSheetConfiguration.h"

#include <QString>
#include <functional>
#include <optional>
#include <stop_token>

namespace tessaly::ContactSheetJob {

// Everything the worker needs; nothing of a view model crosses threads.
struct Sheet {
    QString sourcePath;
    QString destination;
    ContactSheetGenerator::Configuration configuration;
    std::optional<QString> header;
    // 0 when the file's duration is not a finite number above 0.
    double durationSeconds = 0;
    // Of a contact sheet's cells; face sheets have square cells.
    double aspectRatio = 0;
    bool uniqueFaces = false;
    FaceScanner::Configuration faceConfiguration;
    UniqueFaceCollector collectFaces;
};

// How the worker reports: the fraction of the frames or faces done with the
// phase's name, or a negative fraction for a new phase alone.
using Report = std::function<void(double fraction, const QString& phase)>;

// Captures, composes and writes the sheet on the calling thread; only this
// sheet's frames are held, and they are gone when it returns. A face sheet
// logs its settings through the face scanner's log before it collects. False,
// writing nothing, when a face sheet found no face (or the duration is
// unusable).
// Throws ContactSheetError (noFramesCaptured when a contact sheet got no
// frame), the collector's errors, and CancelledError.
bool make(const Sheet& sheet, const Report& report, std::stop_token stop);

// The face scanner's collector unless `given` is set.
UniqueFaceCollector collectorOrDefault(UniqueFaceCollector given);

}  // namespace tessaly::ContactSheetJob
