/*
 * Runs one sheet from source file to written image on the calling thread. Depending on the sheet's
 * mode, frames come from the face collector or from evenly spaced captures; both paths then share
 * composing and writing. Cancellation is checked between the stages. The report callback must be
 * set, as it is called without a test.
 */
#include "export/ContactSheetJob.h"

#include "export/ContactSheetCapture.h"
#include "export/ContactSheetGenerator.h"
#include "platform/system/Cancellation.h"
#include "recognition/FaceScannerServices.h"

#include <cmath>

namespace tessaly::ContactSheetJob {

using ContactSheetGenerator::CapturedFrame;
using ContactSheetGenerator::ContactSheetError;

bool make(const Sheet& sheet, const Report& report, std::stop_token stop) {
    std::vector<CapturedFrame> frames;
    int columns = sheet.configuration.columns, rows = sheet.configuration.rows;
    double aspect = sheet.aspectRatio;
    const bool usableDuration = std::isfinite(sheet.durationSeconds) && sheet.durationSeconds > 0;
    if (sheet.uniqueFaces) {
        if (!usableDuration) return false;
        FaceScanner::logInfo(FaceScanner::collectingUniqueFacesLine(sheet.durationSeconds, sheet.faceConfiguration));
        auto faces = sheet.collectFaces(sheet.sourcePath, sheet.durationSeconds, sheet.faceConfiguration,
                                        [&](double f) { report(f, QStringLiteral("Scanning faces")); }, stop);
        // Checked before the empty test, so a cancelled scan is not taken for a video without
        // faces.
        throwIfCancelled(stop);
        if (faces.empty()) return false;
        for (auto& face : faces) frames.push_back({std::move(face.croppedImage), face.time});
        const int n = int(frames.size());
        // The grid is as near to square as fits: 5 faces give 3 columns and 2 rows, 7 give 3 and
        // 3.
        columns = int(std::ceil(std::sqrt(double(n))));
        rows = (n + columns - 1) / columns;
        aspect = 1;
    } else {
        if (!usableDuration) throw ContactSheetError(ContactSheetError::Kind::noFramesCaptured);
        const auto times = ContactSheetCapture::frameTimes(sheet.durationSeconds, columns * rows);
        frames = ContactSheetCapture::captureFrames(
            sheet.sourcePath, times, [&](double f) { report(f, QStringLiteral("Capturing frames")); }, stop);
        if (frames.empty()) throw ContactSheetError(ContactSheetError::Kind::noFramesCaptured);
    }
    report(-1, QStringLiteral("Composing grid"));
    const QImage image = ContactSheetGenerator::compose(frames, columns, rows, sheet.configuration.maxLongestDimension,
                                                        true, sheet.header, aspect);
    // Frees the captured images before encoding, as the composed sheet no longer needs them.
    frames.clear();
    // The last point at which a stop is noticed; write() is not given the token.
    throwIfCancelled(stop);
    report(-1, QStringLiteral("Writing image"));
    ContactSheetGenerator::write(image, sheet.destination, sheet.configuration.format,
                                 sheet.configuration.compressionQuality);
    return true;
}

UniqueFaceCollector collectorOrDefault(UniqueFaceCollector given) {
    return given ? std::move(given) : UniqueFaceCollector(FaceScanner::collectUniqueFaces);
}

}  // namespace tessaly::ContactSheetJob
