/*
 * Finds frontal faces with dlib's detector and, as a separate second step, adds eye points with
 * its 68-point shape predictor. detectRectangles turns the detector's pixel rectangles (y down)
 * into boxes normalised to the picture with y up. detectLandmarks undoes that conversion for the
 * predictor, so it needs the picture the boxes came from, or one with the same framing. The
 * detector is kept per thread and the predictor is shared by the process.
 */
#include "platform/vision/FaceDetector.h"

#include "platform/system/SystemLog.h"

#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/image_transforms.h>

#include <cmath>
#include <filesystem>
#include <memory>

namespace tessaly::FaceDetector {

namespace {

constexpr const char* kLandmarkModel = "/usr/share/dlib/shape_predictor_68_face_landmarks.dat";
constexpr double kConfidenceSlope = 3.0;
constexpr double kConfidenceCentre = 0.5;

using GrayImage = dlib::array2d<unsigned char>;

// Copies row by row because QImage may pad its scan lines, while dlib is indexed as [row][column]
// and built from height first.
GrayImage toGray(const QImage& image) {
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    GrayImage out(gray.height(), gray.width());
    for (int y = 0; y < gray.height(); ++y) {
        const uchar* line = gray.constScanLine(y);
        for (int x = 0; x < gray.width(); ++x) out[y][x] = line[x];
    }
    return out;
}

// The detector may not be used by two threads at once, but copies of it may:
// each thread takes its own copy of the one made at the first call.
dlib::frontal_face_detector& threadDetector() {
    static const dlib::frontal_face_detector shared = dlib::get_frontal_face_detector();
    thread_local dlib::frontal_face_detector local = shared;
    return local;
}

// Const use of a shape predictor is safe from several threads.
const dlib::shape_predictor* landmarkModel() {
    // The lambda runs once, and a null result is kept like a loaded model: after a failed load,
    // later calls return null without another try or another log entry.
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

// Points in pixel indices refer to pixel centres; boxes and eye points are
// continuous, so a pixel index i covers [i, i + 1).
std::vector<QPointF> eyePoints(const dlib::full_object_detection& shape, unsigned long first, const QRectF& pixelBox,
                               int imageHeight) {
    // The box has y upwards, so QRectF's top(), its smaller y, is the lower edge here. With a box
    // from x = 100 and 50 wide, pixel index 124 becomes (124.5 - 100) / 50 = 0.49.
    std::vector<QPointF> points;
    for (unsigned long i = first; i < first + 6; ++i) {
        const double x = shape.part(i).x() + 0.5;
        const double yUp = imageHeight - (shape.part(i).y() + 0.5);
        points.emplace_back((x - pixelBox.left()) / pixelBox.width(), (yUp - pixelBox.top()) / pixelBox.height());
    }
    return points;
}

}  // namespace

float confidenceFromScore(double score) {
    // A logistic curve: a score of 0 gives about 0.18, 0.5 gives 0.5 and 1 gives about 0.82.
    return float(1.0 / (1.0 + std::exp(-kConfidenceSlope * (score - kConfidenceCentre))));
}

std::vector<FaceObservation> detectRectangles(const QImage& image) {
    if (image.isNull() || image.width() < 1 || image.height() < 1) return {};
    GrayImage pixels = toGray(image);
    // Doubling the picture lets the detector find faces smaller than its window, at the cost of
    // four times the pixels to scan. The rectangles found are in the doubled picture.
    dlib::pyramid_up(pixels);
    std::vector<dlib::rect_detection> found;
    threadDetector()(pixels, found);

    const double w = image.width();
    const double h = image.height();
    dlib::pyramid_down<2> pyramid;
    std::vector<FaceObservation> faces;
    for (const dlib::rect_detection& detection : found) {
        // Maps back to the original picture; the ratio 2 must match the enlargement above.
        const dlib::drectangle box = pyramid.rect_down(dlib::drectangle(detection.rect));
        const double left = box.left();
        const double top = box.top();
        // Right and bottom name the last pixel covered, hence the + 1: 10 to 19 is 10 wide.
        const double width = box.right() + 1 - left;
        const double height = box.bottom() + 1 - top;
        FaceObservation face;
        face.confidence = confidenceFromScore(detection.detection_confidence);
        // The y stored is the lower edge: in a picture 100 high, top 20 and height 30 give (100 -
        // 50) / 100 = 0.5.
        face.boundingBox = QRectF(left / w, (h - (top + height)) / h, width / w, height / h);
        faces.push_back(face);
    }
    return faces;
}

void detectLandmarks(const QImage& image, std::vector<FaceObservation>& faces) {
    // Tested before the model is fetched, so a call with nothing to do does not trigger the load.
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
        // dlib's right and bottom are inclusive, hence the - 1, the reverse of the + 1 in
        // detectRectangles.
        const dlib::rectangle rect(std::lround(pixelBox.left()), std::lround(top),
                                   std::lround(pixelBox.right()) - 1, std::lround(top + pixelBox.height()) - 1);
        const dlib::full_object_detection shape = (*model)(pixels, rect);
        // The highest index read below is 47, so a shape with fewer than 48 points would be read
        // past its end.
        if (shape.num_parts() < 48) continue;
        face.leftEye = eyePoints(shape, 36, pixelBox, image.height());
        face.rightEye = eyePoints(shape, 42, pixelBox, image.height());
    }
}

}  // namespace tessaly::FaceDetector
