#pragma once

#include "platform/system/Error.h"

#include <QImage>
#include <QString>

namespace tessaly {

// Loading a reference image failed; what() is the user-facing text.
class ReferenceImageFileError : public Error {
public:
    enum class Kind { couldNotOpen, couldNotDecode };
    explicit ReferenceImageFileError(Kind kind);
    Kind kind() const { return m_kind; }
    static QString message(Kind kind);

private:
    Kind m_kind;
};

// Reads the first image of a still-image file, turned upright. Throws
// ReferenceImageFileError.
QImage loadReferenceImage(const QString& path);

}  // namespace tessaly
