#include "platform/vision/FaceLandmarks.h"

#include "platform/system/SystemLog.h"

#include <dlib/image_processing.h>
#include <dlib/image_transforms/interpolation.h>

#include <cmath>
#include <memory>
#include <span>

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

// Points in pixel indices refer to pixel centres; boxes and landmarks are
// continuous, so a pixel index i covers [i, i + 1).
std::vector<QPointF> landmarkPoints(const dlib::full_object_detection& shape, const QRectF& pixelBox, int imageHeight) {
    std::vector<QPointF> points;
    for (unsigned long i = 0; i < shape.num_parts(); ++i) {
        const double x = shape.part(i).x() + 0.5;
        const double yUp = imageHeight - (shape.part(i).y() + 0.5);
        points.emplace_back((x - pixelBox.left()) / pixelBox.width(), (yUp - pixelBox.top()) / pixelBox.height());
    }
    return points;
}

// Eye centres inside the box and apart by a fifth of its width or more.
bool trustworthy(const FaceObservation& face, const QRectF& pixelBox) {
    const QPointF a = face.leftEyeCentre();
    const QPointF b = face.rightEyeCentre();
    const QRectF unit(0, 0, 1, 1);
    const double span = std::hypot((b.x() - a.x()) * pixelBox.width(), (b.y() - a.y()) * pixelBox.height());
    return unit.contains(a) && unit.contains(b) && span >= kMinimumEyeSpan * pixelBox.width();
}

// The face's landmarks back in pixel indices of the picture, y down, as the
// landmark model gave them.
dlib::full_object_detection detection(QSize imageSize, const FaceObservation& face) {
    const QRectF& box = face.boundingBox;
    std::vector<dlib::point> parts;
    for (const QPointF& p : face.landmarks) {
        const double x = (box.x() + box.width() * p.x()) * imageSize.width() - 0.5;
        const double y = (1 - box.y() - box.height() * p.y()) * imageSize.height() - 0.5;
        parts.emplace_back(std::lround(x), std::lround(y));
    }
    return dlib::full_object_detection(dlib::rectangle(), parts);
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
        if (shape.num_parts() != FaceObservation::kLandmarkCount) continue;
        face.landmarks = landmarkPoints(shape, pixelBox, image.height());
        if (!trustworthy(face, pixelBox)) face.landmarks.clear();
    }
}

QTransform chipTransform(QSize imageSize, const FaceObservation& face, int side, double padding) {
    if (!face.hasEyes()) return {};
    const QPointF eyes = face.rightEyeCentre() - face.leftEyeCentre();
    if (std::hypot(eyes.x() * face.boundingBox.width() * imageSize.width(),
                   eyes.y() * face.boundingBox.height() * imageSize.height()) < 1)
        return {};
    const dlib::full_object_detection shape = detection(imageSize, face);
    const dlib::point_transform_affine toChip =
        dlib::get_mapping_to_chip(dlib::get_face_chip_details(shape, side, padding));
    // dlib maps pixel centres (indices) onto pixel centres; continuous
    // coordinates are half a pixel off on both sides.
    const dlib::matrix<double, 2, 2>& m = toChip.get_m();
    const dlib::vector<double, 2> b = toChip.get_b() + dlib::vector<double, 2>(0.5, 0.5) -
                                      m * dlib::vector<double, 2>(0.5, 0.5);
    return QTransform(m(0, 0), m(1, 0), m(0, 1), m(1, 1), b.x(), b.y());
}

}  // namespace tessaly::FaceLandmarks
