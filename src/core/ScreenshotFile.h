#pragma once

#include "platform/system/Error.h"

#include <QImage>
#include <QString>

namespace tessaly {

// Writing or copying a frame image failed; what() is the user-facing text.
class ScreenshotError : public Error {
public:
    enum class Kind { couldNotCreateDestination, couldNotFinalizeDestination, couldNotWriteToPasteboard };
    explicit ScreenshotError(Kind kind);
    Kind kind() const { return m_kind; }
    static QString message(Kind kind);

private:
    Kind m_kind;
};

// Writes the image as a PNG file, replacing the file only once it is complete.
// Throws ScreenshotError.
void writePNG(const QImage& image, const QString& path);

}  // namespace tessaly
