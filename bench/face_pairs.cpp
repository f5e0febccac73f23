// How well the face match tolerance separates people on the photographs
// that come with the model packages: every face the scans would find in
// each photo (at its own size up to 1920 x 1920: the face-matching
// screenshot's faces are thumbnails), embedded as the scans embed it, and
// named by a list of identities (photo, face centre, person). Prints the
// number of same-person and different-person pairs, the largest
// same-person and smallest different-person distance, how many pairs each
// side of 0.6 falls wrong, the threshold with the fewest errors, and each
// different-person pair accepted at 0.6 with the faces' eye distances in
// pixels. There is no peer: this measures accuracy, not speed.
//
// The table is printed for all faces and for the frontal ones alone (those
// whose eyes were found, so that the face was aligned).
//
// With CHIPS it also writes each aligned face's chip as raw RGB bytes
// (CHIPS/NNN.rgb, the model's 150 x 150) for scripts/check-face-descriptor.sh,
// and the faces with their people and landmarks (CHIPS/faces.tsv) for
// scripts/measure-face-networks.py,
// and with SHEET a picture of the faces numbered in that order, for naming
// new faces.
//
// Usage: bench_face_pairs MODELS_DIR PHOTOS_DIR IDENTITIES [CHIPS [SHEET]]
//   IDENTITIES (bench/face-identities.txt): lines "photo x y person", x and
//   y the face centre as a fraction of the picture from its top-left corner;
//   '#' starts a comment. A person starting with "~" is known only to differ
//   from the named people: pairs of two such faces are not counted.

#include "recognition/FaceDetector.h"
#include "platform/vision/ModelRunner.h"
#include "recognition/FaceScanner.h"

#include <QGuiApplication>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTextStream>

#include <cmath>
#include <cstdio>
#include <map>
#include <span>

using namespace tessaly;

namespace {

struct Identity {
    QString photo;
    QPointF centre;
    QString person;
};

struct Face {
    QString photo;
    QPointF centre;  // top-left origin, fraction of the picture
    QString person;
    bool aligned = false;
    std::vector<float> embedding;
    QImage crop;
    double eyeDistance = 0;  // in the picture's pixels; 0 when not aligned
    std::vector<QPointF> landmarks;  // in the picture's pixels from its top-left corner
};

std::vector<Identity> readIdentities(const QString& path) {
    std::vector<Identity> out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return out;
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine().section(QLatin1Char('#'), 0, 0).trimmed();
        const QStringList f = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (f.size() == 4) out.push_back({f[0], QPointF(f[1].toDouble(), f[2].toDouble()), f[3]});
    }
    return out;
}

QString personAt(const std::vector<Identity>& identities, const QString& photo, const QRectF& topLeftBox) {
    for (const Identity& id : identities)
        if (id.photo == photo && topLeftBox.contains(id.centre)) return id.person;
    return {};
}

std::vector<QPointF> landmarksInPixels(const FaceObservation& face, QSize size) {
    const QRectF& b = face.boundingBox;
    std::vector<QPointF> out;
    for (const QPointF& p : face.landmarks)
        out.emplace_back((b.x() + b.width() * p.x()) * size.width(), (1 - b.y() - b.height() * p.y()) * size.height());
    return out;
}

double eyeDistance(const FaceObservation& face, QSize size) {
    auto centre = [&](std::span<const QPointF> points) {
        QPointF sum;
        for (const QPointF& p : points) sum += p;
        sum /= double(points.size());
        return QPointF(sum.x() * face.boundingBox.width() * size.width(),
                       sum.y() * face.boundingBox.height() * size.height());
    };
    const QPointF d = centre(face.rightEye()) - centre(face.leftEye());
    return std::hypot(d.x(), d.y());
}

std::vector<Face> facesOf(const QString& folder, const std::vector<Identity>& identities) {
    std::vector<Face> faces;
    const QStringList photos = QDir(folder).entryList({QStringLiteral("*.jpg"), QStringLiteral("*.png")}, QDir::Files,
                                                     QDir::Name);
    for (const QString& photo : photos) {
        QImage picture(QDir(folder).filePath(photo));
        if (picture.width() > 1920 || picture.height() > 1920)
            picture = picture.scaled(1920, 1920, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        // No area floor: the screenshot's thumbnails are small beside its size.
        for (const FaceObservation& face : FaceScanner::detectFaces(picture, 0.45f, 0.0)) {
            const QRectF b = face.boundingBox;
            const QRectF topLeft(b.x(), 1 - b.bottom(), b.width(), b.height());
            Face f{photo, topLeft.center(), personAt(identities, photo, topLeft), face.hasEyes(), {}, {}};
            f.embedding = FaceScanner::faceEmbedding(picture, face, 0.35).value_or(std::vector<float>{});
            const int side = FaceScanner::kModelInputSide;
            f.crop = face.hasEyes() ? FaceScanner::alignedFaceCrop(picture, face)
                                    : FaceScanner::paddedFaceCrop(picture, b, 0.35).scaled(side, side);
            if (face.hasEyes()) f.eyeDistance = eyeDistance(face, picture.size());
            if (face.hasEyes()) f.landmarks = landmarksInPixels(face, picture.size());
            if (!f.embedding.empty()) faces.push_back(std::move(f));
        }
    }
    return faces;
}

void report(const std::vector<Face>& faces, bool frontalOnly) {
    std::vector<float> same;
    std::vector<float> different;
    QStringList accepted;
    std::map<QString, int> people;
    auto counted = [&](const Face& f) { return !f.person.isEmpty() && (f.aligned || !frontalOnly); };
    for (std::size_t i = 0; i < faces.size(); ++i) {
        if (!counted(faces[i])) continue;
        ++people[faces[i].person];
        for (std::size_t j = i + 1; j < faces.size(); ++j) {
            // "~" names a face known only to differ from the named people.
            if (!counted(faces[j]) ||
                (faces[i].person.startsWith(QLatin1Char('~')) && faces[j].person.startsWith(QLatin1Char('~'))))
                continue;
            const float d = FaceScanner::cosineDistance(faces[i].embedding, faces[j].embedding);
            (faces[i].person == faces[j].person ? same : different).push_back(d);
            if (faces[i].person != faces[j].person && d <= 0.6f)
                accepted << QString::asprintf("%.3f  %03zu %s (eyes %.0f px) ~ %03zu %s (eyes %.0f px)", d, i,
                                              qPrintable(faces[i].person), faces[i].eyeDistance, j,
                                              qPrintable(faces[j].person), faces[j].eyeDistance);
        }
    }
    int named = 0;
    for (const auto& [person, count] : people) named += count;
    std::printf("%s: %d named faces of %zu people; %zu same-person and %zu different-person pairs\n",
                frontalOnly ? "frontal faces (aligned)" : "all faces", named, people.size(), same.size(),
                different.size());
    if (same.empty() || different.empty()) return;
    auto errorsAt = [&](float t) {
        const auto a = std::count_if(same.begin(), same.end(), [&](float d) { return d > t; });
        const auto b = std::count_if(different.begin(), different.end(), [&](float d) { return d <= t; });
        return std::pair{int(a), int(b)};
    };
    std::printf("  largest same-person distance %.3f, closest different-person distance %.3f\n",
                *std::max_element(same.begin(), same.end()), *std::min_element(different.begin(), different.end()));
    const auto [missed, confused] = errorsAt(0.6f);
    std::printf("  at 0.6: accepted same-person pairs %zu/%zu, accepted different-person pairs %d/%zu\n",
                same.size() - std::size_t(missed), same.size(), confused, different.size());
    float best = 0.6f;
    int fewest = missed + confused;
    for (float t = 0.2f; t <= 1.0f; t += 0.005f) {
        const auto [a, b] = errorsAt(t);
        if (a + b < fewest) fewest = a + b, best = t;
    }
    std::printf("  fewest errors (%d) at %.3f\n", fewest, best);
    accepted.sort();
    for (const QString& line : accepted) std::printf("  accepted different pair %s\n", qPrintable(line));
}

// Raw RGB bytes of each aligned face's chip, in face order, and a list of
// the faces (faces.tsv: number, photo, person or "-", eye distance, then
// the 68 landmarks as x y in the picture's pixels) for measuring other
// networks on the same faces.
void writeChips(const std::vector<Face>& faces, const QString& folder) {
    QDir().mkpath(folder);
    QFile list(QDir(folder).filePath(QStringLiteral("faces.tsv")));
    if (!list.open(QIODevice::WriteOnly | QIODevice::Text)) return;
    QTextStream rows(&list);
    for (std::size_t i = 0; i < faces.size(); ++i) {
        if (!faces[i].aligned) continue;
        rows << QString::asprintf("%03zu\t", i) << faces[i].photo << '\t'
             << (faces[i].person.isEmpty() ? QStringLiteral("-") : faces[i].person) << '\t'
             << QString::number(faces[i].eyeDistance, 'f', 2);
        for (const QPointF& p : faces[i].landmarks)
            rows << '\t' << QString::number(p.x(), 'f', 2) << ' ' << QString::number(p.y(), 'f', 2);
        rows << '\n';
        const QImage rgb = faces[i].crop.convertToFormat(QImage::Format_RGB888);
        QFile file(QDir(folder).filePath(QString::asprintf("%03zu.rgb", i)));
        if (!file.open(QIODevice::WriteOnly)) return;
        for (int y = 0; y < rgb.height(); ++y)
            file.write(reinterpret_cast<const char*>(rgb.constScanLine(y)), qint64(rgb.width()) * 3);
    }
}

void sheet(const std::vector<Face>& faces, const QString& path) {
    const int columns = 12;
    const int rows = int(faces.size() + columns - 1) / columns;
    const int side = FaceScanner::kModelInputSide;
    QImage canvas(columns * side, rows * side, QImage::Format_RGB32);
    canvas.fill(Qt::black);
    QPainter painter(&canvas);
    painter.setPen(Qt::yellow);
    for (std::size_t i = 0; i < faces.size(); ++i) {
        const QPoint at(int(i % columns) * side, int(i / columns) * side);
        painter.drawImage(at, faces[i].crop);
        painter.drawText(at + QPoint(3, 12), QStringLiteral("%1 %2").arg(i).arg(faces[i].person));
    }
    painter.end();
    canvas.save(path);
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);  // the sheet draws text
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench_face_pairs MODELS_DIR PHOTOS_DIR IDENTITIES [CHIPS [SHEET]]\n");
        return 2;
    }
    const QStringList models{QString::fromLocal8Bit(argv[1])};
    ModelRunner::setSearchFoldersForTesting(models);
    const std::vector<Face> faces =
        facesOf(QString::fromLocal8Bit(argv[2]), readIdentities(QString::fromLocal8Bit(argv[3])));
    report(faces, false);
    report(faces, true);
    if (argc > 4) writeChips(faces, QString::fromLocal8Bit(argv[4]));
    if (argc > 5) sheet(faces, QString::fromLocal8Bit(argv[5]));
    return 0;
}
