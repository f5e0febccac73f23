/*
 * Composes captured frames into one grid image with an optional header and time labels, and writes
 * it to disk. compose() first measures the header, passes that height to layout() for the cell and
 * canvas sizes, then draws the header and each frame through Layout::cellRect. Measuring and
 * drawing must use the same font and resolution, or the header band would not match its text.
 * write() is a separate step that encodes a finished image through a temporary file.
 */
#include "export/ContactSheetGenerator.h"

#include "platform/media/TimeText.h"
#include "platform/system/FileReplacement.h"
#include "platform/system/SystemLog.h"

#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <climits>
#include <cmath>

namespace tessaly::ContactSheetGenerator {

namespace {

// Sheets are drawn at 72 dots per inch so that a font's point size is its
// size in pixels.
constexpr int kDotsPerMeter72 = 2835;
constexpr double kDefaultAspect = 16.0 / 9.0;
constexpr double kGap = 2;
const QColor kBackground = QColor::fromRgbF(0.08f, 0.08f, 0.08f);
const QColor kHeaderText = QColor::fromRgbF(0.65f, 0.65f, 0.65f);

QFont monospacedFont(double size, bool bold) {
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setStyleHint(QFont::Monospace);
    font.setPointSizeF(size);
    font.setBold(bold);
    return font;
}

// Used both to measure the band in headerHeight() and to draw in drawHeader(), so the two agree.
QFont headerFont() { return monospacedFont(11, false); }

// A device at the sheet's resolution for measuring text before the sheet exists.
const QImage& measuringDevice() {
    // Built once, on first use; C++ makes the initialisation of a local static thread-safe, which
    // matters as sheets may be composed on several threads.
    static const QImage device = [] {
        QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
        image.setDotsPerMeterX(kDotsPerMeter72);
        image.setDotsPerMeterY(kDotsPerMeter72);
        return image;
    }();
    return device;
}

double lineHeight(const QFontMetricsF& metrics) { return metrics.ascent() + metrics.descent() + metrics.leading(); }

// Lines that do not fit the box entirely are left out.
void drawHeader(QPainter& painter, const QString& text, const QRectF& box) {
    const QFont font = headerFont();
    const double height = lineHeight(QFontMetricsF(font, painter.device()));
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    painter.setPen(kHeaderText);
    // Offset from the top of the box, carried on across paragraphs.
    double y = 0;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, font, painter.device());
        layout.setTextOption(option);
        layout.beginLayout();
        std::vector<std::pair<QTextLine, double>> lines;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(box.width());
            lines.emplace_back(line, y);
            y += height;
        }
        layout.endLayout();
        // A paragraph that yields no line still takes one line's height, so the text below keeps
        // its place.
        if (lines.empty()) y += height;
        for (auto& [line, top] : lines) {
            // Later lines are lower still, so the whole header ends here. headerHeight() counts
            // line breaks but not wrapping: if the first of two lines wraps once, three lines
            // compete for the height of two. The small tolerance keeps a line that fits exactly
            // from being lost to rounding.
            if (top + height > box.height() + 1e-6) return;
            line.draw(&painter, box.topLeft() + QPointF(-line.x(), top - line.y()));
        }
    }
}

// Aspect fill, centred, clipped to the cell.
void drawFrame(QPainter& painter, const QImage& image, const QRectF& cell) {
    // The cell keeps the background colour, and the division by the image height below is never
    // reached with 0.
    if (image.isNull()) return;
    const double imageAspect = double(image.width()) / image.height();
    QRectF target = cell;
    // A relatively wider image fills the height and overhangs at the sides: 1920 x 1080 in a 100 x
    // 100 cell becomes about 177.8 x 100, starting 38.9 pixels left of the cell.
    if (imageAspect > cell.width() / cell.height()) {
        target.setWidth(imageAspect * cell.height());
        target.moveLeft(cell.left() + (cell.width() - target.width()) / 2);
    } else {
        target.setHeight(cell.width() / imageAspect);
        target.moveTop(cell.top() + (cell.height() - target.height()) / 2);
    }
    // Large reductions are done by area averaging first; drawing a big frame
    // straight into a small cell samples it and aliases.
    const QSize drawn(std::max(1, int(std::ceil(target.width()))), std::max(1, int(std::ceil(target.height()))));
    const bool reduces = drawn.width() < image.width() / 2 || drawn.height() < image.height() / 2;
    const QImage source = reduces ? image.scaled(drawn, Qt::IgnoreAspectRatio, Qt::SmoothTransformation) : image;
    painter.save();
    // The target can overhang the cell, so without the clip it would paint over the gaps and
    // neighbouring cells.
    painter.setClipRect(cell);
    painter.drawImage(target, source);
    painter.restore();
}

}  // namespace

static const char* errorText(ContactSheetError::Kind kind) {
    switch (kind) {
    case ContactSheetError::Kind::noFramesCaptured:
        return "No frames could be captured from the video.";
    case ContactSheetError::Kind::imageCompositionFailed:
        return "Failed to compose the contact sheet image.";
    case ContactSheetError::Kind::imageWriteFailed:
        break;
    }
    return "Failed to write the contact sheet image to disk.";
}

ContactSheetError::ContactSheetError(Kind kind) : Error(ErrorKind::failed, errorText(kind)), kind_(kind) {}

QRectF Layout::cellRect(int index) const {
    // Cells fill row by row. With 4 columns, index 5 is column 1, row 1; for cells 100 wide its
    // left edge is 2 + 102 = 104.
    const int column = index % columns;
    const int row = index / columns;
    return {kGap + column * (cellWidth + kGap), headerHeight + kGap + row * (cellHeight + kGap), cellWidth,
            cellHeight};
}

double headerHeight(const std::optional<QString>& headerText) {
    if (!headerText || headerText->isEmpty()) return 0;
    const qsizetype lines = headerText->count(QLatin1Char('\n')) + 1;
    // The extra 12 pixels are the padding that compose() takes off again: 6 above the text and 6
    // below.
    return std::ceil(lines * lineHeight(QFontMetricsF(headerFont(), &measuringDevice()))) + 12;
}

Layout layout(int columns, int rows, int maxLongestDimension, double aspectRatio, double headerHeight) {
    const double C = columns, R = rows, M = maxLongestDimension;
    const double a = aspectRatio > 0 ? aspectRatio : kDefaultAspect;
    // Gaps also run along the outer edges, hence one more than there are columns or rows.
    const double gapW = kGap * (C + 1);
    const double gapH = kGap * (R + 1) + headerHeight;

    // Fits the full width first. If the sheet is then too tall, the height decides: 2 columns and
    // 5 rows of square cells within 1000 start at 497 pixels, far too tall, and end at (1000 - 12)
    // / 5 = 197.6.
    double cellWidth = (M - gapW) / C;
    double cellHeight = cellWidth / a;
    if (M < cellHeight * R + gapH) {
        const double fittedHeight = (M - gapH) / R;
        const double fittedWidth = a * fittedHeight;
        if (M >= fittedWidth * C + gapW) {
            cellWidth = fittedWidth;
            cellHeight = fittedHeight;
        } else {
            const double s = std::min(M / (cellHeight * R + gapH), M / (cellWidth * C + gapW));
            cellWidth *= s;
            cellHeight *= s;
        }
    }
    // Out-of-range sizes become 0: the caller refuses an empty canvas.
    auto whole = [](double v) { return v >= 1 && v < double(INT_MAX) ? int(v) : 0; };
    // Sides are rounded down. 4 x 3 cells at 16:9 within 1920 and no header are 477.5 wide and
    // about 268.6 high, giving a canvas of 1920 x 813.
    return {headerHeight, cellWidth, cellHeight, whole(gapW + C * cellWidth), whole(gapH + R * cellHeight), columns};
}

QImage compose(const std::vector<CapturedFrame>& frames, int columns, int rows, int maxLongestDimension,
               bool showsTimestamps, const std::optional<QString>& headerText, double aspectRatio) {
    using Kind = ContactSheetError::Kind;
    // Must come before layout(), which divides by both counts.
    if (columns < 1 || rows < 1) throw ContactSheetError(Kind::imageCompositionFailed);
    const double header = headerHeight(headerText);
    const Layout grid = layout(columns, rows, maxLongestDimension, aspectRatio, header);
    if (grid.width < 1 || grid.height < 1) throw ContactSheetError(Kind::imageCompositionFailed);

    QImage sheet(grid.width, grid.height, QImage::Format_ARGB32_Premultiplied);
    if (sheet.isNull()) throw ContactSheetError(Kind::imageCompositionFailed);
    // Set before the painter opens, so that fonts come out at the size headerHeight() measured.
    sheet.setDotsPerMeterX(kDotsPerMeter72);
    sheet.setDotsPerMeterY(kDotsPerMeter72);
    sheet.fill(kBackground);

    QPainter painter(&sheet);
    if (!painter.isActive()) throw ContactSheetError(Kind::imageCompositionFailed);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    // A height above 0 implies that headerText holds a value, so it can be dereferenced.
    if (header > 0) drawHeader(painter, *headerText, QRectF(8, 6, grid.width - 16, header - 12));

    // Surplus frames are dropped and missing ones leave background cells. Widening before the
    // multiplication avoids int overflow.
    const size_t count = std::min(frames.size(), size_t(columns) * size_t(rows));
    for (size_t i = 0; i < count; ++i) {
        const QRectF cell = grid.cellRect(int(i));
        drawFrame(painter, frames[i].image, cell);
        if (showsTimestamps) drawTimeLabel(painter, frames[i].time, cell);
    }
    painter.end();
    return sheet;
}

void write(const QImage& image, const QString& destination, Configuration::ImageFormat format,
           double compressionQuality) {
    const bool jpeg = format == Configuration::ImageFormat::jpeg;
    if (image.isNull()) throw ContactSheetError(ContactSheetError::Kind::imageWriteFailed);
    try {
        FileReplacement::replace(destination, [&](const QString& temporary) {
            // The format is named explicitly, so it does not depend on the temporary file's
            // extension.
            QImageWriter writer(temporary, jpeg ? "jpeg" : "png");
            // Maps a fraction to Qt's 0 to 100 scale: 0.8 becomes 80. PNG keeps the writer's
            // default.
            if (jpeg) writer.setQuality(std::clamp(int(std::lround(compressionQuality * 100)), 0, 100));
            // The sheet is opaque: no alpha channel in the file.
            if (!writer.write(image.convertToFormat(QImage::Format_RGB32)))
                throw ContactSheetError(ContactSheetError::Kind::imageWriteFailed);
        });
    } catch (const FileReplacement::Error&) {
        // Callers thus get the same error kind whether encoding or replacing the file failed.
        throw ContactSheetError(ContactSheetError::Kind::imageWriteFailed);
    }
    SystemLog::info(QStringLiteral("ContactSheet"),
                    QStringLiteral("Contact sheet written to ") + QFileInfo(destination).fileName());
}

void drawTimeLabel(QPainter& painter, const MediaTime& time, const QRectF& cell) {
    const double seconds = time.seconds();
    if (!std::isfinite(seconds)) return;
    const QString text = TimeText::sheetTimestamp(seconds);
    // A thirtieth of the cell's width, within limits: 300 pixels give size 10, anything under 270
    // gives 9 and anything over 360 gives 12.
    const QFont font = monospacedFont(std::clamp(cell.width() / 30, 9.0, 12.0), true);
    const QRectF bounds = QFontMetricsF(font, painter.device()).tightBoundingRect(text);
    // Sits 3 pixels from the cell's left and bottom edges, with padding of 4 at the sides and 2
    // above and below the glyphs.
    const QRectF box(cell.left() + 3, cell.bottom() - 3 - (bounds.height() + 4), bounds.width() + 8,
                     bounds.height() + 4);

    painter.save();
    painter.setClipRect(cell);
    QPainterPath path;
    path.addRoundedRect(box, 3, 3);
    painter.fillPath(path, QColor(0, 0, 0, 153));
    painter.setFont(font);
    painter.setPen(Qt::white);
    // Place the glyphs' own bounds, not the line origin, inside the box.
    painter.drawText(QPointF(box.left() + 4 - bounds.left(), box.top() + 2 - bounds.top()), text);
    painter.restore();
}

}  // namespace tessaly::ContactSheetGenerator
