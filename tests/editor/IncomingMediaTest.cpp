/*
 * Checks how incoming files and arguments are sorted before they are opened. classifyURL is run
 * over real files made by the fixtures, over names with no file behind them and over a web
 * address. The importer's filters are then compared with what classification accepts, and
 * command-line arguments are turned into URLs. The helpers write into the fixtures' cache
 * directory, so the media can be reused.
 */
#include "editor/IncomingMedia.h"

#include "fixtures/Fixtures.h"
#include "fixtures/FrameFixtures.h"
#include "fixtures/PlaylistFixtures.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <gtest/gtest.h>

using namespace tessaly;

namespace {

QString pathOf(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

// Encodes a small image in memory, giving each image case real content in its format and not just
// a matching name.
QByteArray encoded(const char* format) {
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// The same movie under a name without an extension: only its content tells.
QString withoutExtension(const QString& movie) {
    const QString copy = pathOf(fixtures::cacheDir() / "incoming_movie_no_extension");
    // QFile::copy does not overwrite, so a copy that is already there is kept and used.
    if (!QFile::exists(copy)) QFile::copy(movie, copy);
    return copy;
}

}  // namespace

TEST(ClassifyURL, ReadsTheDesktopTypeOfEachFile) {
    const QString movie = pathOf(fixtures::frameCodedClip({.seconds = 1}));
    // A one-second tone with no picture, to show that the container decides the kind and not the
    // streams inside.
    const QString soundInMp4 = pathOf(fixtures::generate(
        "incoming_sound_only.mp4", {"-f", "lavfi", "-i", "sine=f=440:d=1", "-c:a", "aac"}));
    const struct {
        const char* what;
        QString path;
        IncomingMediaKind kind;
    } cases[] = {
        {"an MP4 with video", movie, IncomingMediaKind::movie},
        {"an MP4 holding only sound is still a movie", soundInMp4, IncomingMediaKind::movie},
        {"M4A is audio", pathOf(fixtures::audioOnlyFile()), IncomingMediaKind::audio},
        {"PNG", pathOf(fixtures::writeOnce("incoming.png", encoded("PNG"))), IncomingMediaKind::image},
        {"BMP, which the importer does not offer", pathOf(fixtures::writeOnce("incoming.bmp", encoded("BMP"))),
         IncomingMediaKind::image},
        {"a text file", pathOf(fixtures::writeOnce("incoming.txt", "just some words\n")),
         IncomingMediaKind::unsupported},
        {"an MP4 without extension, by its content", withoutExtension(movie), IncomingMediaKind::movie},
        {"a missing .mov, by its name", pathOf(fixtures::cacheDir() / "incoming_missing.mov"),
         IncomingMediaKind::movie},
        {"a missing file without extension", pathOf(fixtures::cacheDir() / "incoming_missing"),
         IncomingMediaKind::unsupported},
    };
    for (const auto& c : cases)
        EXPECT_EQ(classifyURL(QUrl::fromLocalFile(c.path)), c.kind) << c.what << ": " << c.path.toStdString();
    // The .mp4 ending does not help here: the URL is not a local file.
    EXPECT_EQ(classifyURL(QUrl("https://example.com/clip.mp4")), IncomingMediaKind::unsupported);
}

TEST(ImporterNameFilters, OfferEveryKindAndTheNamedImagesOnly) {
    const QStringList filters = importerNameFilters();
    ASSERT_EQ(filters.size(), 4);
    for (const char* pattern : {"*.mp4", "*.mov", "*.mkv", "*.mxf", "*.png", "*.jpg", "*.heic", "*.webp", "*.m4a"})
        EXPECT_TRUE(filters.first().contains(QLatin1String(pattern))) << pattern;
    // Offering is narrower than accepting: a BMP is classified as an image above, yet the combined
    // filter leaves it out.
    EXPECT_FALSE(filters.first().contains(QLatin1String("*.bmp")));
    EXPECT_TRUE(filters[1].startsWith("Movies (")) << filters[1].toStdString();
}

TEST(FileURLsFromArguments, TakesPathsAndFileURLsAndIgnoresTheRest) {
    // The second argument is the directory for relative paths, so "clip.mp4" becomes
    // /work/here/clip.mp4 while absolute paths stay as they are. Order is kept, the https address
    // is dropped, and a path need not exist to be returned.
    const QList<QUrl> urls = fileURLsFromArguments(
        {"clip.mp4", "/abs/other.mov", "file:///abs/third.mkv", "https://example.com/x.mp4", "sub/missing.mov"},
        "/work/here");
    EXPECT_EQ(urls, (QList<QUrl>{QUrl::fromLocalFile("/work/here/clip.mp4"), QUrl::fromLocalFile("/abs/other.mov"),
                                 QUrl::fromLocalFile("/abs/third.mkv"),
                                 QUrl::fromLocalFile("/work/here/sub/missing.mov")}));
}
