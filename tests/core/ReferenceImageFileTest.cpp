/*
 * Checks loading of reference images: which message each kind of bad file produces, and that
 * accepted photos come out with the right dimensions. Bad inputs are written into a temporary
 * folder, partly by way of the PNG writer, and good ones come from fixtures.
 */
#include "core/ReferenceImageFile.h"

#include "core/ScreenshotFile.h"
#include "fixtures/ImageFixtures.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tessaly;

namespace {

QImage testImage() {
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(Qt::red);
    image.setPixel(1, 1, qRgb(0, 0, 255));
    return image;
}

// A failed assertion here ends only this helper, not the calling test. Leaving the scope closes
// the file, so the bytes are on disk before anyone reads them.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

}  // namespace

TEST(loadReferenceImage, ErrorsSayWhichStepFailed) {
    QTemporaryDir dir;
    const QString text = dir.filePath("notes.png");
    writeFile(text, "this is not an image\n");
    const QString empty = dir.filePath("empty.jpg");
    writeFile(empty, "");
    const QString full = dir.filePath("full.png");
    writePNG(testImage(), full);
    QFile f(full);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString truncated = dir.filePath("truncated.png");
    // Half of a valid PNG keeps the correct signature, so the failure has to come from decoding
    // and not from recognising the type.
    writeFile(truncated, f.read(f.size() / 2));

    const std::pair<QString, const char*> cases[] = {
        {dir.filePath("absent.png"), "Could not open the image file."},
        {text, "Could not read image data from the file."},
        {empty, "Could not read image data from the file."},
        {truncated, "Could not read image data from the file."},
    };
    for (const auto& [path, want] : cases) {
        try {
            loadReferenceImage(path);
            // Records the failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << "no error for " << path.toStdString();
        } catch (const ReferenceImageFileError& e) {
            EXPECT_STREQ(e.what(), want) << path.toStdString();
        }
    }
}

// HEIC photos and EXIF-rotated JPEGs are accepted reference images, upright.
TEST(loadReferenceImage, ReadsHeicAndOrientation) {
    QImage source = fixtures::redBlueImage(64, 32);
    auto heic = fixtures::heicFile("reference.heic", source);
    EXPECT_EQ(loadReferenceImage(QString::fromStdString(heic.string())).size(), QSize(64, 32));
    // EXIF orientation 6 calls for a quarter turn, so the stored 64 by 32 pixels must load as 32
    // by 64.
    auto portrait = fixtures::jpegWithOrientation("reference_portrait.jpg", source, 6);
    EXPECT_EQ(loadReferenceImage(QString::fromStdString(portrait.string())).size(), QSize(32, 64));
}
