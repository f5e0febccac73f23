/*
 * Turns the file at a path into one QImage, choosing the decoder from the file's first bytes. The
 * path must first open as a regular file; content that looks like HEIF then goes to libheif, and
 * everything else to Qt's reader. Each step opens the file again by its path, so no handle or read
 * position is shared between them. Failures come back as a null image, with the reason in `error`
 * if the caller passed one; a successful read leaves `error` untouched.
 */
#include "platform/media/ImageReading.h"

#include "platform/system/RegularFile.h"

#include <QFile>
#include <QImageReader>
#include <libheif/heif.h>
#include <memory>
#include <unistd.h>

namespace tessaly {

namespace {

// In readHeif the owners are destroyed in reverse order of declaration: image, then handle, then
// context.
struct HeifContextDeleter { void operator()(heif_context* c) const { heif_context_free(c); } };
struct HeifHandleDeleter { void operator()(heif_image_handle* h) const { heif_image_handle_release(h); } };
struct HeifImageDeleter { void operator()(heif_image* i) const { heif_image_release(i); } };

bool looksLikeHeif(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    QByteArray head = file.read(64);
    // The file type box takes 12 bytes up to its main brand: size, "ftyp", brand, 4 bytes each.
    if (head.size() < 12) return false;
    auto result = heif_check_filetype(reinterpret_cast<const uint8_t*>(head.constData()), static_cast<int>(head.size()));
    // HEIF of an unsupported kind counts too, so that the error reported is libheif's own.
    return result == heif_filetype_yes_supported || result == heif_filetype_yes_unsupported;
}

QImage readHeif(const QString& path, QString* error) {
    auto fail = [&](const heif_error& e) {
        if (error) *error = QString::fromUtf8(e.message);
        return QImage();
    };
    std::unique_ptr<heif_context, HeifContextDeleter> context(heif_context_alloc());
    heif_error e = heif_context_read_from_file(context.get(), QFile::encodeName(path).constData(), nullptr);
    if (e.code != heif_error_Ok) return fail(e);
    heif_image_handle* rawHandle = nullptr;
    e = heif_context_get_primary_image_handle(context.get(), &rawHandle);
    if (e.code != heif_error_Ok) return fail(e);
    std::unique_ptr<heif_image_handle, HeifHandleDeleter> handle(rawHandle);
    // Picks both the decoded layout and the QImage format below; the two must agree, at 4 or 3
    // bytes a pixel.
    bool alpha = heif_image_handle_has_alpha_channel(handle.get());
    heif_image* rawImage = nullptr;
    // libheif applies the file's rotation and mirroring while decoding.
    e = heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr);
    if (e.code != heif_error_Ok) return fail(e);
    std::unique_ptr<heif_image, HeifImageDeleter> image(rawImage);
    int stride = 0;
    const uint8_t* data = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!data || width <= 0 || height <= 0) {
        if (error) *error = QStringLiteral("The image holds no picture.");
        return {};
    }
    // The stride has to be passed: without it QImage takes rows as padded to 4 bytes, so 101 RGB
    // pixels (303 bytes) would count as 304.
    QImage wrapped(data, width, height, stride, alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    return wrapped.copy();  // own the pixels before libheif frees them
}

}  // namespace

QImage readImageFile(const QString& path, QString* error) {
    // Every reader below opens the file by name: a pipe would block them.
    const int fd = openRegularFile(path);
    if (fd < 0) {
        if (error) *error = QStringLiteral("It is not a regular file.");
        return {};
    }
    ::close(fd);
    if (looksLikeHeif(path)) return readHeif(path, error);
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull() && error) *error = reader.errorString();
    return image;
}

}  // namespace tessaly
