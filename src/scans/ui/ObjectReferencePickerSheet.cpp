/*
 * Lets the user pick one detection from a reference image, either on the picture or in a list
 * beside it. The view model holds the capture, the pick list and the selected id, and both views
 * read the selection afresh whenever they paint. A click only writes the selected id; the view
 * model's change signal then leads to follow(), which repaints both views and sets the button. A
 * new capture or pick list rebuilds the rows before that.
 */
#include "scans/ui/ObjectReferencePickerSheet.h"

#include "core/TrimViewModel.h"
#include "platform/system/SystemIcons.h"
#include "scans/ObjectPickerRules.h"
#include "scans/ui/SheetChrome.h"
#include "widgets/WindowStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace tessaly {

namespace {

using ObjectPickerRules::displayedDetections;

// The picture, its hit test and the rows all take their detections from here, so a box and its row
// cannot disagree about what is on offer. The result is a new vector at each call.
std::vector<ObjectScanner::DetectedObject> offered(const TrimViewModel& vm) {
    return displayedDetections(vm.objects.objectReferenceCapture(), vm.objects.objectReferencePickList());
}

// Compares ids, not positions, so the mark stays on the same detection when the list is rebuilt.
// With nothing selected the answer is false.
bool isSelected(const TrimViewModel& vm, const ObjectScanner::DetectedObject& detection) {
    const auto& selected = vm.objects.selectedObjectDetectionID();
    return selected && *selected == detection.id;
}

// Strokes `rect` inside its edge with a rounded outline.
void strokeInside(QPainter& painter, const QRectF& rect, double radius, const QPen& pen) {
    // A pen is centred on its path, so half of it would fall outside `rect`. Pulling the path in
    // by half the width keeps the stroke inside, and the radius shrinks with it: a 2.5 pen on a
    // radius of 4 draws at 1.25 inside with a radius of 2.75.
    const double half = pen.widthF() / 2;
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(rect.adjusted(half, half, -half, -half), radius - half, radius - half);
}

// The reference image, scaled to fit, with the detections' boxes and
// captions over it.
class DetectionImage : public QWidget {
public:
    explicit DetectionImage(TrimViewModel& viewModel) : viewModel_(viewModel) {
        setObjectName("detectionImage");
        setMaximumWidth(360);
        setMinimumSize(200, 120);
    }

    // Asks for 360 px of width and the height that keeps the image's proportions: 1920 x 1080
    // gives 360 * 1080 / 1920 = 202 in whole numbers. A wide 4000 x 1000 image would give 90 and
    // is raised to the minimum of 120. Without an image the hint is 360 x 240, and the lower bound
    // of 1 on the width prevents a division by zero.
    QSize sizeHint() const override {
        const auto& capture = viewModel_.objects.objectReferenceCapture();
        if (!capture || capture->referenceImage.isNull()) return {360, 240};
        const QSize image = capture->referenceImage.size();
        return {360, std::max(minimumHeight(), 360 * image.height() / std::max(1, image.width()))};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const auto& capture = viewModel_.objects.objectReferenceCapture();
        if (!capture) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF image = imageRect();
        QPainterPath clip;
        clip.addRoundedRect(image, 10, 10);
        // The rounded clip is meant for the image alone. Restoring the painter before the boxes
        // are drawn keeps outlines and captions near the edge from being cut off.
        painter.save();
        painter.setClipPath(clip);
        painter.drawImage(image, capture->referenceImage);
        painter.restore();
        // In list order, so later detections lie above earlier ones.
        for (const auto& detection : offered(viewModel_)) {
            const QRectF box = ObjectPickerRules::boxRect(detection.boundingBox, image);
            drawBox(painter, box, isSelected(viewModel_, detection));
            drawCaption(painter, box, detection.label);
        }
    }

    void mousePressEvent(QMouseEvent* event) override {
        const QRectF image = imageRect();
        // Kept in a local because rbegin and rend must belong to the same vector, and two calls of
        // offered() would return two. Walking it backwards reverses the paint order, so the box
        // drawn last is tried first.
        const auto detections = offered(viewModel_);
        // The topmost box under the pointer takes the click.
        for (auto it = detections.rbegin(); it != detections.rend(); ++it)
            if (ObjectPickerRules::boxRect(it->boundingBox, image).contains(event->position())) {
                viewModel_.selectObjectDetection(it->id);
                return;
            }
    }

private:
    // Painting and hit testing both map through this rectangle, which is why a click lands on the
    // box seen under the pointer. Change it for one and the other must follow. Without a capture
    // an empty image size is passed on.
    QRectF imageRect() const {
        const auto& capture = viewModel_.objects.objectReferenceCapture();
        return ObjectPickerRules::imageRect(capture ? QSizeF(capture->referenceImage.size()) : QSizeF(), QSizeF(size()));
    }

    void drawBox(QPainter& painter, const QRectF& box, bool selected) const {
        if (selected) {
            const QColor accent = palette().color(QPalette::Highlight);
            // The tint is filled before the outline is stroked, so the 15% fill does not lie over
            // the border.
            QColor fill = accent;
            fill.setAlphaF(0.15f);
            QPainterPath shape;
            shape.addRoundedRect(box, 4, 4);
            painter.fillPath(shape, fill);
            strokeInside(painter, box, 4, QPen(accent, 2.5));
        } else {
            QColor white(Qt::white);
            white.setAlphaF(0.8f);
            strokeInside(painter, box, 4, QPen(white, 1.5));
        }
    }

    void drawCaption(QPainter& painter, const QRectF& box, const QString& label) const {
        QFont font = WindowStyle::caption2Font(this->font());
        font.setWeight(QFont::DemiBold);
        painter.setFont(font);
        const QSizeF text = painter.fontMetrics().size(Qt::TextSingleLine, label);
        // The plate is the text plus 4 px left and right and 2 px above and below, centred on the
        // caption point. A 60 x 14 text around (100, 50) gets a 68 x 18 plate whose top left
        // corner is (66, 41).
        const QSizeF size(text.width() + 8, text.height() + 4);
        const QPointF centre = ObjectPickerRules::captionCentre(box);
        const QRectF plate(centre.x() - size.width() / 2, centre.y() - size.height() / 2, size.width(), size.height());
        QColor material = palette().color(QPalette::Window);
        material.setAlphaF(0.7f);
        QPainterPath shape;
        shape.addRoundedRect(plate, 3, 3);
        painter.fillPath(shape, material);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(plate, Qt::AlignCenter, label);
    }

    TrimViewModel& viewModel_;
};

// One detection in the list: symbol, title and confidence on a rounded
// plate with a border that marks the selection.
class DetectionRow : public QWidget {
public:
    DetectionRow(TrimViewModel& viewModel, const ObjectScanner::DetectedObject& detection)
        : viewModel_(viewModel), detection_(detection) {
        setObjectName("detectionRow");
        setToolTip(QStringLiteral("Select ") + detection.label + QStringLiteral(" as the search target"));
        setCursor(Qt::PointingHandCursor);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(10, 10, 10, 10);
        row->setSpacing(10);
        auto* symbol = new QLabel;
        const QString name = ObjectPickerRules::symbolName(detection.label);
        symbol->setObjectName("symbol");
        symbol->setProperty("symbolName", name);
        symbol->setPixmap(systemIcon(name).pixmap(22, 22));
        symbol->setFixedWidth(28);
        symbol->setAlignment(Qt::AlignCenter);
        row->addWidget(symbol);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* title = new QLabel(ObjectPickerRules::rowTitle(detection.label));
        title->setObjectName("title");
        QFont headline = title->font();
        headline.setWeight(QFont::DemiBold);
        title->setFont(headline);
        auto* confidence = new QLabel(ObjectPickerRules::confidenceText(detection.confidence));
        confidence->setObjectName("confidence");
        confidence->setFont(WindowStyle::subheadlineFont(confidence->font()));
        WindowStyle::useSecondaryStyle(confidence);
        texts->addWidget(title);
        texts->addWidget(confidence);
        row->addLayout(texts);
        row->addStretch();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF plate = QRectF(rect());
        QPainterPath shape;
        shape.addRoundedRect(plate, 10, 10);
        painter.fillPath(shape, palette().base());
        // The selection is looked up at paint time and not stored in the row, so a repaint is
        // enough to move the mark from one row to another.
        const bool selected = isSelected(viewModel_, detection_);
        const QColor border = selected ? palette().color(QPalette::Text) : WindowStyle::quaternaryFill(this);
        strokeInside(painter, plate, 10, QPen(border, selected ? 2.0 : 1.0));
    }
    // The row changes nothing of its own; the new border appears when the view model reports the
    // selection and follow() asks for a repaint.
    void mousePressEvent(QMouseEvent*) override { viewModel_.selectObjectDetection(detection_.id); }

private:
    TrimViewModel& viewModel_;
    // A copy, since the vector from offered() that the row is built from is gone once
    // rebuildRows() has finished its loop.
    ObjectScanner::DetectedObject detection_;
};

}  // namespace

ObjectReferencePickerSheet::ObjectReferencePickerSheet(TrimViewModel& viewModel, std::function<void()> confirm,
                                                       QWidget* parent)
    : QDialog(parent), viewModel_(viewModel) {
    setWindowTitle(QStringLiteral("Choose Object"));
    setMinimumSize(620, 420);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Added empty because follow() writes the text, which depends on whether there is a pick list.
    explanation_ = SheetChrome::addExplanation(layout, QString(), 12);

    auto* body = new QHBoxLayout;
    body->setContentsMargins(20, 0, 20, 20);
    body->setSpacing(20);
    image_ = new DetectionImage(viewModel_);
    body->addWidget(image_, 0, Qt::AlignTop);
    auto* scroll = new QScrollArea;
    scroll->setObjectName("detectionList");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMinimumWidth(200);
    rowsArea_ = new QWidget;
    rows_ = new QVBoxLayout(rowsArea_);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(8);
    scroll->setWidget(rowsArea_);
    body->addWidget(scroll, 1);
    layout->addLayout(body, 1);

    findButton_ = SheetChrome::addButtonRow(
        this, layout, QStringLiteral("Close without running an object search"), QStringLiteral("Find Object"),
        QStringLiteral("scope"), QStringLiteral("Search the video for shots containing the selected object"));
    // The callback is moved into the connection and lives as long as it does. The sheet does not
    // close itself here.
    connect(findButton_, &QPushButton::clicked, this, [confirm = std::move(confirm)] { confirm(); });

    connect(&viewModel_.objects.objectReferenceCapture, &ObservableBase::changed, this, [this] {
        rebuildRows();
        follow();
    });
    connect(&viewModel_.objects.objectReferencePickList, &ObservableBase::changed, this, [this] {
        rebuildRows();
        follow();
    });
    // A selection change must not rebuild the rows: it can start in a row's own mousePressEvent,
    // and rebuildRows() would delete that row while its handler is still running.
    connect(&viewModel_.objects.selectedObjectDetectionID, &ObservableBase::changed, this,
            &ObjectReferencePickerSheet::follow);
    // Signals report later changes only, so the sheet fills itself once here, rows first and then
    // their state.
    rebuildRows();
    follow();
}

void ObjectReferencePickerSheet::rebuildRows() {
    // takeAt hands over the layout item but leaves its widget alive, so both are deleted. The
    // stretch at the end is an item without a widget, for which the first delete does nothing. The
    // loop ends when takeAt returns null on the empty layout.
    while (QLayoutItem* item = rows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& detection : offered(viewModel_)) rows_->addWidget(new DetectionRow(viewModel_, detection));
    // The old stretch went out with the rows. It has to come back last, as it takes up the spare
    // height and keeps a short list at the top.
    rows_->addStretch();
}

// Brings everything but the set of rows in line with the view model. It may run at any time after
// construction, since it reads the current values and does not care which of them changed.
void ObjectReferencePickerSheet::follow() {
    explanation_->setText(viewModel_.objects.objectReferencePickList()
                              ? QStringLiteral("Showing detections that matched your prompt. Select one to search the video.")
                              : QStringLiteral("Select the object you want to find throughout the video."));
    findButton_->setEnabled(viewModel_.objects.selectedObjectDetectionID().has_value());
    image_->update();
    rowsArea_->update();
    // The rows are found by object name as plain QWidgets, since DetectionRow has no Q_OBJECT for
    // findChildren to match. The name must stay the same as the one its constructor sets.
    for (QWidget* row : rowsArea_->findChildren<QWidget*>("detectionRow")) row->update();
}

}  // namespace tessaly
