#pragma once

#include "platform/media/MediaTime.h"
#include "recognition/FaceScannerConfiguration.h"

#include <QImage>
#include <QString>
#include <functional>
#include <stop_token>
#include <vector>

// What face sheets use of the face scanner: the distinct faces of a movie,
// the scanner's time format and its log.
namespace tessaly::FaceScanner {

// Samples the whole file every `configuration.sampleInterval` seconds and
// returns one face per distinct person, in the order they were first seen,
// reporting the fraction of sampled frames done after each one. Frames that
// cannot be decoded and faces without an embedding are skipped. Blocks;
// throws CancelledError when stopped, and ScannerError when the model is
// missing or gives embeddings of a type it cannot read (every face would
// fail alike).
std::vector<UniqueFace> collectUniqueFaces(const QString& path, double durationSeconds,
                                           const Configuration& configuration, const ProgressReport& progress,
                                           std::stop_token stop);

enum class LogLevel { info, error };

// The scanner's log: the system log ("tessaly.FaceScanner") and the
// application log, category "FaceScanner". Any thread.
void log(const QString& message, LogLevel level);
void logInfo(const QString& message);

// "00:01:05.250", milliseconds truncated; "--" when not finite.
QString formatTime(double seconds);

// The line each caller of collectUniqueFaces logs before it starts:
// "Collecting unique faces: duration=00:00:10.000  interval=2.0s  threshold=0.6".
QString collectingUniqueFacesLine(double durationSeconds, const Configuration& configuration);

}  // namespace tessaly::FaceScanner
