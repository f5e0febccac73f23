/*
 * Runs the shipped ONNX files themselves. The first tests feed them a computed input through
 * ModelRunner and compare single output elements with values stored in each file's metadata. The
 * next go through ObjectScanner and FaceScanner on sample photographs, with the model look-up
 * pointed at the shipped folder for the length of the test. The last one puts damaged, unsuitable
 * or absent models in a temporary folder and checks the kind and text of the error.
 */
#include "FaceTestSupport.h"
#include "ObjectTestSupport.h"
#include "fixtures/ModelFixtures.h"
#include "platform/vision/ModelRunner.h"
#include "recognition/FaceScanner.h"
#include "recognition/ObjectScanner.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using tessaly::testing::ModelFolders;
using tessaly::testing::ObjectModelFolders;

QString shippedModel(const char* fileName) {
    return QString::fromStdString((fixtures::shippedModelsFolder() / fileName).string());
}

QImage sample(const std::string& name) { return fixtures::loadImage(fixtures::modelSample(name)); }

// The converter's self-check input: element i of the flattened tensor is
// ((i * 7919) mod 256) / 255.
cv::Mat probeInput(const std::vector<int>& shape) {
    cv::Mat input(shape, CV_32F);
    float* values = input.ptr<float>();
    // Element 1 is 7919 mod 256 = 239, so 239 / 255 or about 0.937. The index must stay a
    // std::size_t: for a 1x3x640x640 input the product reaches about 9.7 billion, more than a
    // 32-bit int holds.
    for (std::size_t i = 0; i < input.total(); ++i) values[i] = float((i * 7919) % 256) / 255.0f;
    return input;
}

TEST(ShippedModels, GiveTheConvertersNumpyValuesOnItsProbeInput) {
    const struct {
        const char* file;
        std::vector<int> input;
    } models[] = {{"EdgeFace.onnx", {1, 3, 150, 150}}, {"YOLO26m.onnx", {1, 3, 640, 640}}};
    for (const auto& m : models) {
        SCOPED_TRACE(m.file);
        ModelRunner runner(shippedModel(m.file));
        // Missing metadata becomes an empty string, then an empty object and empty arrays. The
        // size check below turns that into a failure, where the loop alone would pass without
        // comparing anything.
        const QJsonObject check =
            QJsonDocument::fromJson(runner.metadata(QStringLiteral("tessaly.check")).value_or(QString()).toUtf8())
                .object();
        const QJsonArray indices = check.value(QStringLiteral("indices")).toArray();
        const QJsonArray values = check.value(QStringLiteral("values")).toArray();
        ASSERT_GT(indices.size(), 10);
        ASSERT_EQ(indices.size(), values.size());
        const cv::Mat output = runner.run(probeInput(m.input));
        // The values are read through a float pointer, which is right only for 32-bit float
        // output.
        ASSERT_EQ(output.depth(), CV_32F);
        for (qsizetype i = 0; i < indices.size(); ++i) {
            const auto at = std::size_t(indices[i].toInteger());
            // Must come before the read below, which does no bounds check of its own.
            ASSERT_LT(at, output.total());
            const double want = values[i].toDouble();
            // The tolerance has a fixed and a relative part: 0.001 for a value of 0, and 0.101 for
            // a value of 100.
            EXPECT_NEAR(output.ptr<float>()[at], want, 1e-3 + 1e-3 * std::abs(want)) << "element " << at;
        }
    }
    ModelRunner detector(shippedModel("YOLO26m.onnx"));
    // Class indices are looked up in the program's own label table, so a file with another number
    // of classes would not fit it.
    EXPECT_EQ(detector.metadata(QStringLiteral("tessaly.labelCount")), QString::number(kObjectDetectorLabelCount));
    EXPECT_EQ(detector.metadata(QStringLiteral("tessaly.overlapSuppression")), QStringLiteral("perClass"));
}

// The face finder's check holds each output by name, on the probe scaled to
// its 0...255 input.
TEST(ShippedModels, TheFaceFinderGivesTheConvertersNumpyValuesOnEachOutput) {
    ModelRunner runner(shippedModel("FaceBoxes.onnx"));
    const QJsonObject check =
        QJsonDocument::fromJson(runner.metadata(QStringLiteral("tessaly.check")).value_or(QString()).toUtf8()).object();
    ASSERT_EQ(check.size(), 6);
    cv::Mat input = probeInput({1, 3, 384, 640}) * 255.0;
    // Goes over the outputs the model really gives. One whose name is not in the check yields an
    // empty object, and so fails the size check below.
    for (const ModelRunner::Output& output : runner.runAll(input)) {
        SCOPED_TRACE(output.name.toStdString());
        const QJsonObject expected = check.value(output.name).toObject();
        const QJsonArray indices = expected.value(QStringLiteral("indices")).toArray();
        const QJsonArray values = expected.value(QStringLiteral("values")).toArray();
        ASSERT_GT(indices.size(), 10);
        for (qsizetype i = 0; i < indices.size(); ++i) {
            const double want = values[i].toDouble();
            EXPECT_NEAR(output.value.ptr<float>()[indices[i].toInteger()], want, 1e-3 + 1e-3 * std::abs(want));
        }
    }
}

TEST(ShippedObjectDetector, FindsThePeopleOfAPhotographAndNothingInFlatGrey) {
    ObjectModelFolders models({QString::fromStdString(fixtures::shippedModelsFolder().string())});
    // Three women side by side, the one on the right the clearest.
    const auto found = ObjectScanner::detectObjects(sample("sample1.jpg"), false, 0.4f);
    ASSERT_FALSE(found.empty());
    // The first result is expected to be the clearest one, so the checks on position and size look
    // at the woman on the right. Box coordinates are fractions of the picture, so above 0.6 means
    // right of the middle.
    EXPECT_EQ(found.front().label, "person");
    EXPECT_EQ(found.front().classIndex, 0);
    EXPECT_GT(found.front().boundingBox.center().x(), 0.6);
    EXPECT_GT(found.front().boundingBox.height(), 0.5);
    // Two of the three women are enough, as only the clearest one is checked closely.
    EXPECT_GE(std::count_if(found.begin(), found.end(), [](const auto& d) { return d.label == "person"; }), 2);

    QImage grey(640, 360, QImage::Format_RGB32);
    grey.fill(QColor(128, 128, 128));
    EXPECT_TRUE(ObjectScanner::detectObjects(grey, false, 0.4f).empty());
}

// The embedding of the face `pick` chooses among those found in a sample
// photograph scaled to fit 960 x 960, as the scans see frames.
std::vector<float> faceIn(const std::string& photo,
                          const std::function<bool(const FaceObservation&, const FaceObservation&)>& before) {
    const QImage picture = sample(photo).scaled(960, 960, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    const std::vector<FaceObservation> faces = FaceScanner::detectFaces(picture, 0.45f, 0.004);
    if (faces.empty()) {
        ADD_FAILURE() << "no face in " << photo;
        return {};
    }
    // `before` is an ordering and min_element returns the face that comes first in it, so a
    // comparison with > picks the largest.
    const FaceObservation face = *std::min_element(faces.begin(), faces.end(), before);
    // A face without an embedding gives an empty vector, just as a photograph without a face does.
    // Callers must check for that before measuring distances.
    return FaceScanner::faceEmbedding(picture, face, 0.35).value_or(std::vector<float>{});
}

TEST(ShippedFaceModel, TellsOnePersonInTwoPhotographsFromAnotherPersonAtTheDefaultTolerance) {
    ModelFolders models({QString::fromStdString(fixtures::shippedModelsFolder().string())});
    auto largest = [](const FaceObservation& a, const FaceObservation& b) { return a.area() > b.area(); };
    // Puts first the face with the smallest x minus bottom(), so one far to the left with a large
    // bottom(): x 0.1 and bottom 0.9 give -0.8, ahead of x 0.5 and bottom 0.9 with -0.4. This
    // means the top left where y runs upwards.
    auto topLeft = [](const FaceObservation& a, const FaceObservation& b) {
        return a.boundingBox.x() - a.boundingBox.bottom() < b.boundingBox.x() - b.boundingBox.bottom();
    };
    // One man: a webcam picture, and the face picked out in a screenshot of
    // face matching; the other person: the clearest woman of a group photo.
    const std::vector<float> webcam = faceIn("screenshot-faceid.jpg", largest);
    const std::vector<float> screenshot = faceIn("screenshot-facematch.jpg", topLeft);
    const std::vector<float> woman = faceIn("sample1.jpg", largest);
    ASSERT_FALSE(webcam.empty() || screenshot.empty() || woman.empty());
    const float same = FaceScanner::cosineDistance(webcam, screenshot);
    // 0.6 is the limit on both sides: the two pictures of the man must lie below it, and each of
    // them must lie above it from the woman.
    EXPECT_LT(same, 0.6f);
    EXPECT_GT(FaceScanner::cosineDistance(webcam, woman), 0.6f);
    EXPECT_GT(FaceScanner::cosineDistance(screenshot, woman), 0.6f);
    // Follows from the limits above when they hold. When one fails, it shows whether the man's
    // pictures are still nearer to each other than to the woman.
    EXPECT_LT(same, FaceScanner::cosineDistance(webcam, woman));
}

// A folder holding one file under the model's name, made by `write`.
QString folderWith(QTemporaryDir& dir, const char* fileName, const std::function<void(const QString&)>& write) {
    // `write` may leave the folder empty, which is how the cases without a model are made. The
    // path is good only while `dir` lives, as QTemporaryDir deletes its folder when destroyed.
    write(dir.filePath(QString::fromLatin1(fileName)));
    return dir.path();
}

void truncatedCopy(const QString& from, const QString& to) {
    QFile in(from);
    QFile out(to);
    // A failure here leaves only this helper; the calling test runs on.
    ASSERT_TRUE(in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly));
    // Keeps the first third of the bytes, so the file exists and begins like a model but ends
    // early. Both files are closed on return, before the copy is loaded.
    out.write(in.read(in.size() / 3));
}

// copy_file throws if the target already exists, so each case needs a fresh folder.
void copyOf(const fs::path& from, const QString& to) { fs::copy_file(from, to.toStdString()); }

TEST(ShippedModels, UnusableFilesGiveAnAlertNamingTheFileAndNoCrash) {
    const QString detector = shippedModel("YOLO26m.onnx");
    const QString face = shippedModel("EdgeFace.onnx");
    const struct {
        const char* name;
        bool faceModel;
        std::function<void(const QString&)> write;
        QString expected;  // in the alert's second line
    } cases[] = {
        {"truncated detector", false, [&](const QString& to) { truncatedCopy(detector, to); }, "could not be used"},
        {"truncated face model", true, [&](const QString& to) { truncatedCopy(face, to); }, "could not be used"},
        {"detector of 80 classes", false, [](const QString& to) { copyOf(fixtures::objectDetector("coco"), to); },
         "the model has 80 class labels, the program's label table 199"},
        {"detector without a picture input", false,
         [](const QString& to) { copyOf(fixtures::objectDetector("vector"), to); },
         "does not take a 1x3x640x640 image"},
        {"face model without a picture input", true,
         [](const QString& to) { copyOf(fixtures::objectDetector("vector"), to); },
         "does not take a 1x3x150x150 image"},
        {"no face model at all", true, [](const QString&) {}, "The model file EdgeFace.onnx was not found in: "},
        {"no detector at all", false, [](const QString&) {},
         "The model file YOLOE26m.onnx or YOLO26m.onnx was not found in: "},
    };
    const QImage picture = sample("sample1.jpg");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        // The bad file gets the name the look-up expects, so it is found and then refused for its
        // contents, not reported as missing.
        const char* fileName = c.faceModel ? "EdgeFace.onnx" : "YOLO26m.onnx";
        const QString folder = folderWith(dir, fileName, c.write);
        QString alert;
        if (c.faceModel) {
            // Lives only inside this branch, so the standard look-up is back before the temporary
            // folder is deleted and the next case begins.
            ModelFolders models({folder});
            try {
                FaceScanner::embedding(picture);
                ADD_FAILURE() << "no error";
            } catch (const FaceScanner::ScannerError& e) {
                EXPECT_EQ(e.kind(), FaceScanner::ScannerError::Kind::faceRecognitionModelUnavailable);
                alert = QString::fromUtf8(e.what());
            }
        } else {
            ObjectModelFolders models({folder});
            try {
                ObjectScanner::detectObjects(picture, false, 0.4f);
                ADD_FAILURE() << "no error";
            } catch (const ObjectScanner::ScannerError& e) {
                EXPECT_EQ(e.kind(), ObjectScanner::ScannerError::Kind::objectDetectionModelUnavailable);
                alert = e.text();
            }
        }
        const QStringList lines = alert.split(QLatin1Char('\n'));
        // Guards the access to the second line. If no error was thrown, the alert is empty and
        // splits into a single empty line, so the test stops here.
        ASSERT_GE(lines.size(), 2) << alert.toStdString();
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("The bundled "))) << alert.toStdString();
        EXPECT_TRUE(lines[1].contains(c.expected)) << alert.toStdString();
        // The reason must also name the folder, so that the user can tell which copy of the model
        // is meant.
        EXPECT_TRUE(lines[1].contains(folder)) << alert.toStdString();
    }
}

}  // namespace
}  // namespace tessaly
