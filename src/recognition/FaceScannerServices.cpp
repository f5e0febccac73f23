#include "recognition/FaceScannerServices.h"

#include "platform/system/Error.h"
#include "platform/system/SystemLog.h"
#include "platform/system/AppLogSink.h"

#include <stdexcept>

namespace tessaly::FaceScanner {

// The face scanner itself is not part of the program yet: until it is, a
// face sheet ends with this error.
std::vector<UniqueFace> collectUniqueFaces(const QString&, double, const Configuration&, const ProgressReport&,
                                           std::stop_token) {
    throw Error(ErrorKind::unsupported, "Face recognition is not available.");
}

void log(const QString& message, LogLevel level) {
    AppLogSink::log(level == LogLevel::error ? SystemLog::Level::Error : SystemLog::Level::Info,
                    QStringLiteral("FaceScanner"), message);
}

void logInfo(const QString& message) { log(message, LogLevel::info); }

}  // namespace tessaly::FaceScanner
