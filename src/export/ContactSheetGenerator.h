#pragma once

#include "platform/system/Error.h"

#include "core/ContactSheetConfiguration.h"
#include "platform/media/MediaTime.h"

#include <QImage>
#include <QRectF>
#include <QString>
#include <optional>
#include <stdexcept>
#include <vector>

class QPainter;

// Lays still frames out as one grid image (a contact sheet or a face sheet)
// and writes it as JPEG or PNG. Pure composition: the callers capture the
// frames. Both operations are synchronous and may run on any thread that has
// a QGuiApplication.
namespace tessaly::ContactSheetGenerator {

struct CapturedFrame {
    QImage image;
    MediaTime time;  // what the cell's label shows
};

class ContactSheetError : public Error {
public:
    enum class Kind { noFramesCaptured, imageCompositionFailed, imageWriteFailed };

    explicit ContactSheetError(Kind kind);
    Kind kind() const { return kind_; }
    QString description() const { return QString::fromUtf8(what()); }

private:
    Kind kind_;
};

// The geometry of a sheet; every length in pixels, origin at the top left.
struct Layout {
    double headerHeight = 0;
    double cellWidth = 0;
    double cellHeight = 0;
    int width = 0;
    int height = 0;
    int columns = 1;

    QRectF cellRect(int index) const;
};

// Header band height for a header text (0 for none or empty).
double headerHeight(const std::optional<QString>& headerText);
// Cells and canvas for the grid; aspectRatio <= 0 means 16:9. The canvas may
// be empty (width or height below 1) for impossible limits.
Layout layout(int columns, int rows, int maxLongestDimension, double aspectRatio, double headerHeight);

// The sheet image. Throws ContactSheetError(imageCompositionFailed) when the
// canvas would be empty or cannot be allocated.
QImage compose(const std::vector<CapturedFrame>& frames, int columns, int rows, int maxLongestDimension,
               bool showsTimestamps, const std::optional<QString>& headerText, double aspectRatio);

// Writes the image, replacing an existing file only once the new one is
// complete. Throws ContactSheetError(imageWriteFailed).
void write(const QImage& image, const QString& destination, Configuration::ImageFormat format,
           double compressionQuality);

// The time label in the lower-left corner of a cell; nothing for a time that
// is not numeric.
void drawTimeLabel(QPainter& painter, const MediaTime& time, const QRectF& cell);

}  // namespace tessaly::ContactSheetGenerator
