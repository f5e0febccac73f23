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
// returns one face per distinct person, reporting the fraction of sampled
// frames done after each one. Blocks; throws CancelledError when stopped.
std::vector<UniqueFace> collectUniqueFaces(const QString& path, double durationSeconds,
                                           const Configuration& configuration, const ProgressReport& progress,
                                           std::stop_token stop);

enum class LogLevel { info, error };

// The scanner's log: the system log ("tessaly.FaceScanner") and the
// application log, category "FaceScanner". Any thread.
void log(const QString& message, LogLevel level);
void logInfo(const QString& message);

}  // namespace tessaly::FaceScanner
