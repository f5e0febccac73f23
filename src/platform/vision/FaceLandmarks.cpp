#include "platform/vision/FaceLandmarks.h"

#include "platform/system/SystemLog.h"

#include <dlib/image_processing.h>

#include <cmath>
#include <memory>

namespace tessaly::FaceLandmarks {

namespace {

constexpr const char* kLandmarkModel = "/usr/share/dlib/shape_predictor_68_face_landmarks.dat";

// Eyes closer than this fraction of the box's width are a profile's.
constexpr double kMinimumEyeSpan = 0.2;

// Const use of a shape predictor is safe from several threads.
const dlib::shape_predictor* landmarkModel() {
    static const std::unique_ptr<dlib::shape_predictor> model = []() -> std::unique_ptr<dlib::shape_predictor> {
        try {
            auto loaded = std::make_unique<dlib::shape_predictor>();
            dlib::deserialize(kLandmarkModel) >> *loaded;
            return loaded;
        } catch (const std::exception& e) {
            SystemLog::error(QStringLiteral("FaceDetector"),
                             QStringLiteral("Face landmark model %1 could not be loaded: %2")
                                 .arg(QString::fromUtf8(kLandmarkModel), QString::fromUtf8(e.what())));
            return nullptr;
        }
    }();
    return model.get();
}

using GrayImage = dlib::array2d<unsigned char>;

GrayImage toGray(const QImage& image) {
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    GrayImage out(gray.height(), gray.width());
    for (int y = 0; y < gray.height(); ++y) {
        const uchar* line = gray.constScanLine(y);
        for (int x = 0; x < gray.width(); ++x) out[y][x] = line[x];
    }
    return out;
}

// Points in pixel indices refer to pixel centres; boxes and eye points are
// continuous, so a pixel index i covers [i, i + 1).
std::vector<QPointF> eyePoints(const dlib::full_object_detection& shape, unsigned long first, const QRectF& pixelBox,
                               int imageHeight) {
    std::vector<QPointF> points;
    for (unsigned long i = first; i < first + 6; ++i) {
        const double x = shape.part(i).x() + 0.5;
        const double yUp = imageHeight - (shape.part(i).y() + 0.5);
        points.emplace_back((x - pixelBox.left()) / pixelBox.width(), (yUp - pixelBox.top()) / pixelBox.height());
    }
    return points;
}

QPointF mean(const std::vector<QPointF>& points) {
    QPointF sum;
    for (const QPointF& p : points) sum += p;
    return sum / double(points.size());
}

// Eye centres inside the box and apart by a fifth of its width or more.
bool trustworthy(const std::vector<QPointF>& left, const std::vector<QPointF>& right, const QRectF& pixelBox) {
    const QPointF a = mean(left);
    const QPointF b = mean(right);
    const QRectF unit(0, 0, 1, 1);
    const double span = std::hypot((b.x() - a.x()) * pixelBox.width(), (b.y() - a.y()) * pixelBox.height());
    return unit.contains(a) && unit.contains(b) && span >= kMinimumEyeSpan * pixelBox.width();
}

}  // namespace

void detect(const QImage& image, std::vector<FaceObservation>& faces) {
    if (faces.empty() || image.isNull()) return;
    const dlib::shape_predictor* model = landmarkModel();
    if (!model) return;
    const GrayImage pixels = toGray(image);
    const double w = image.width();
    const double h = image.height();
    for (FaceObservation& face : faces) {
        // The box in pixels, y upwards, and the same box for dlib (y down).
        const QRectF pixelBox(face.boundingBox.x() * w, face.boundingBox.y() * h, face.boundingBox.width() * w,
                              face.boundingBox.height() * h);
        const double top = h - pixelBox.bottom();
        const dlib::rectangle rect(std::lround(pixelBox.left()), std::lround(top),
                                   std::lround(pixelBox.right()) - 1, std::lround(top + pixelBox.height()) - 1);
        const dlib::full_object_detection shape = (*model)(pixels, rect);
        if (shape.num_parts() < 48) continue;
        std::vector<QPointF> left = eyePoints(shape, 36, pixelBox, image.height());
        std::vector<QPointF> right = eyePoints(shape, 42, pixelBox, image.height());
        if (!trustworthy(left, right, pixelBox)) continue;
        face.leftEye = std::move(left);
        face.rightEye = std::move(right);
    }
}

}  // namespace tessaly::FaceLandmarks
