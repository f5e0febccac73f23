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
// whose eyes were found, so that the face was aligned), and then for small
// faces: each named face found again in its photo scaled so that its eyes
// are 22, 28 and 35 px apart, with how far each moved from its full-size
// embedding; at each size also the faces embedded from their padded crops,
// as a face seen from the side is. Last, for each person with several
// faces, how many other faces lie within 0.6 of the mean of that person's
// embeddings (as an identity of Find All Persons holds them), renormalised
// and not, and of the nearest of them.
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
#include <QLineF>
#include <QFile>
#include <QPainter>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>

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
    std::vector<float> padded;  // of the padded crop, as a face without trusted eyes is embedded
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
    const QPointF d = face.rightEyeCentre() - face.leftEyeCentre();
    return std::hypot(d.x() * face.boundingBox.width() * size.width(), d.y() * face.boundingBox.height() * size.height());
}

// The photo at its own size up to 1920 x 1920.
QImage loadPhoto(const QString& path) {
    QImage picture(path);
    if (picture.width() > 1920 || picture.height() > 1920)
        picture = picture.scaled(1920, 1920, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return picture;
}

// The embedding of the face's padded crop, as the scans embed a face whose
// eyes were not found or not trusted (in profile); [] without a crop.
std::vector<float> paddedEmbedding(const QImage& picture, const FaceObservation& face) {
    const QImage crop = FaceScanner::paddedFaceCrop(picture, face.boundingBox, 0.35);
    return crop.isNull() ? std::vector<float>{} : FaceScanner::embedding(crop);
}

// The face's box as a fraction of the picture from its top-left corner.
QRectF topLeftBox(const FaceObservation& face) {
    const QRectF& b = face.boundingBox;
    return {b.x(), 1 - b.bottom(), b.width(), b.height()};
}

std::vector<Face> facesOf(const QString& folder, const std::vector<Identity>& identities) {
    std::vector<Face> faces;
    const QStringList photos = QDir(folder).entryList({QStringLiteral("*.jpg"), QStringLiteral("*.png")}, QDir::Files,
                                                     QDir::Name);
    for (const QString& photo : photos) {
        const QImage picture = loadPhoto(QDir(folder).filePath(photo));
        // No area floor: the screenshot's thumbnails are small beside its size.
        for (const FaceObservation& face : FaceScanner::detectFaces(picture, 0.45f, 0.0)) {
            const QRectF b = face.boundingBox;
            const QRectF topLeft = topLeftBox(face);
            Face f{photo, topLeft.center(), personAt(identities, photo, topLeft), face.hasEyes(), {}, {}};
            f.embedding = FaceScanner::faceEmbedding(picture, face, 0.35).value_or(std::vector<float>{});
            f.padded = paddedEmbedding(picture, face);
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

// The named, aligned faces found again in their photos scaled so that each
// face's eyes are `eyes` px apart, embedded as a scan embeds them; a face
// the finder misses at that size is left out.
std::vector<Face> atEyeDistance(const QString& folder, const std::vector<Face>& faces, double eyes) {
    std::vector<Face> out;
    std::map<QString, QImage> photos;
    for (const Face& f : faces) {
        if (f.person.isEmpty() || !f.aligned) continue;
        QImage& photo = photos[f.photo];
        if (photo.isNull()) photo = loadPhoto(QDir(folder).filePath(f.photo));
        const double k = eyes / f.eyeDistance;
        const QImage scaled = photo.scaled(int(std::lround(photo.width() * k)), int(std::lround(photo.height() * k)),
                                           Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        std::optional<FaceObservation> found;
        auto offset = [&](const FaceObservation& face) { return QLineF(topLeftBox(face).center(), f.centre).length(); };
        for (const FaceObservation& face : FaceScanner::detectFaces(scaled, 0.45f, 0.0)) {
            if (topLeftBox(face).contains(f.centre) && (!found || offset(face) < offset(*found))) found = face;
        }
        if (!found) continue;
        Face small = f;
        small.aligned = found->hasEyes();
        small.eyeDistance = found->hasEyes() ? eyeDistance(*found, scaled.size()) : 0;
        small.embedding = FaceScanner::faceEmbedding(scaled, *found, 0.35).value_or(std::vector<float>{});
        small.padded = paddedEmbedding(scaled, *found);
        if (!small.embedding.empty()) out.push_back(std::move(small));
    }
    return out;
}

// How far each face moved from its full-size embedding.
void reportDrift(const std::vector<Face>& full, const std::vector<Face>& small) {
    std::vector<float> moved;
    for (const Face& s : small) {
        for (const Face& f : full)
            if (f.photo == s.photo && f.centre == s.centre) moved.push_back(FaceScanner::cosineDistance(f.embedding, s.embedding));
    }
    if (moved.empty()) return;
    std::sort(moved.begin(), moved.end());
    std::printf("  each face from its full-size embedding: median %.3f, largest %.3f\n", moved[moved.size() / 2],
                moved.back());
}

// The same faces embedded from their padded crops, as the scans embed a
// face seen from the side: two faces of one sample photograph (different
// people) with both as padded crops and with one as a padded crop against
// the other as scanned, and each face's padded crop against its aligned
// one (the same person).
void reportPaddedCrops(const std::vector<Face>& faces) {
    std::vector<float> both, one, own;
    for (std::size_t i = 0; i < faces.size(); ++i) {
        if (faces[i].padded.empty()) continue;
        own.push_back(FaceScanner::cosineDistance(faces[i].padded, faces[i].embedding));
        for (std::size_t j = 0; j < faces.size(); ++j) {
            if (j == i || faces[i].photo != faces[j].photo || !faces[i].photo.startsWith(QLatin1String("sample")))
                continue;
            one.push_back(FaceScanner::cosineDistance(faces[i].padded, faces[j].embedding));
            if (j > i && !faces[j].padded.empty())
                both.push_back(FaceScanner::cosineDistance(faces[i].padded, faces[j].padded));
        }
    }
    auto line = [](const char* what, std::vector<float> d) {
        if (d.empty()) return;
        std::sort(d.begin(), d.end());
        std::printf("  %s: within 0.6 %d/%zu, smallest %.3f, median %.3f\n", what,
                    int(std::count_if(d.begin(), d.end(), [](float x) { return x <= 0.6f; })), d.size(), d.front(),
                    d[d.size() / 2]);
    };
    std::printf("  as padded crops (a face without trusted eyes):\n");
    line("two faces of one sample photograph, both padded crops", both);
    line("two faces of one sample photograph, one a padded crop", one);
    line("each face's padded crop and its aligned face", own);
}

// For each person with several faces: the other named faces within 0.6 of
// the mean of that person's embeddings, renormalised (as Find All Persons
// grouped faces before) and not (as it groups them now), and of the nearest
// of them.
void reportPrototypes(const std::vector<Face>& faces) {
    std::map<QString, std::vector<std::vector<float>>> byPerson;
    for (const Face& f : faces)
        if (!f.person.isEmpty() && !f.person.startsWith(QLatin1Char('~'))) byPerson[f.person].push_back(f.embedding);
    for (const auto& [person, members] : byPerson) {
        if (members.size() < 2) continue;
        const std::vector<float> mean = FaceScanner::meanEmbedding(members);
        const std::vector<float> normalised = FaceScanner::l2Normalized(mean);
        float length = 0;
        for (float v : mean) length += v * v;
        int byNormalised = 0, byMean = 0, byMember = 0, byNormalisedAlone = 0;
        float closestNormalised = 2, closestMean = 2, closestMember = 2;
        for (const Face& f : faces) {
            if (f.person.isEmpty() || f.person == person) continue;
            const float n = FaceScanner::cosineDistance(normalised, f.embedding);
            const float m = FaceScanner::cosineDistance(mean, f.embedding);
            float nearest = 2;
            for (const auto& e : members) nearest = std::min(nearest, FaceScanner::cosineDistance(e, f.embedding));
            byNormalised += n <= 0.6f;
            byMean += m <= 0.6f;
            byMember += nearest <= 0.6f;
            byNormalisedAlone += n <= 0.6f && nearest > 0.6f;
            closestNormalised = std::min(closestNormalised, n);
            closestMean = std::min(closestMean, m);
            closestMember = std::min(closestMember, nearest);
        }
        std::printf("%s, %zu faces (their mean %.3f long): other faces within 0.6 of the renormalised mean %d "
                    "(closest %.3f; %d of them farther from every one of the faces), of the mean %d (%.3f), of the "
                    "nearest face %d (%.3f)\n",
                    qPrintable(person), members.size(), std::sqrt(length), byNormalised, closestNormalised,
                    byNormalisedAlone, byMean, closestMean, byMember, closestMember);
    }
}

void report(const std::vector<Face>& faces, bool frontalOnly) {
    std::vector<float> same;
    std::vector<float> different;
    // Two "~" faces of one sample photograph: different people too (each
    // photograph shows each person once; the screenshots' thumbnails repeat
    // people).
    std::vector<float> onePhoto;
    QStringList accepted;
    std::map<QString, int> people;
    auto counted = [&](const Face& f) { return !f.person.isEmpty() && (f.aligned || !frontalOnly); };
    for (std::size_t i = 0; i < faces.size(); ++i) {
        if (!counted(faces[i])) continue;
        ++people[faces[i].person];
        for (std::size_t j = i + 1; j < faces.size(); ++j) {
            // "~" names a face known only to differ from the named people.
            if (!counted(faces[j])) continue;
            if (faces[i].person.startsWith(QLatin1Char('~')) && faces[j].person.startsWith(QLatin1Char('~'))) {
                if (faces[i].photo == faces[j].photo && faces[i].photo.startsWith(QLatin1String("sample")))
                    onePhoto.push_back(FaceScanner::cosineDistance(faces[i].embedding, faces[j].embedding));
                continue;
            }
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
    if (!onePhoto.empty())
        std::printf("  two faces of one sample photograph (not in the table): accepted %d/%zu, closest %.3f\n",
                    int(std::count_if(onePhoto.begin(), onePhoto.end(), [](float d) { return d <= 0.6f; })),
                    onePhoto.size(), *std::min_element(onePhoto.begin(), onePhoto.end()));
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
    reportPaddedCrops(faces);
    for (const double eyes : {22.0, 28.0, 35.0}) {
        const std::vector<Face> small = atEyeDistance(QString::fromLocal8Bit(argv[2]), faces, eyes);
        std::printf("eyes %.0f px apart:\n", eyes);
        report(small, false);
        reportDrift(faces, small);
        reportPaddedCrops(small);
    }
    reportPrototypes(faces);
    if (argc > 4) writeChips(faces, QString::fromLocal8Bit(argv[4]));
    if (argc > 5) sheet(faces, QString::fromLocal8Bit(argv[5]));
    return 0;
}
