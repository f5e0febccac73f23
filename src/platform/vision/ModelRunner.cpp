/*
 * Finds ONNX model files, loads them into OpenCV's dnn module and runs them on float blobs. A file
 * name goes through locate with a folder list to become a path, from which the constructor reads
 * the network and, in a separate pass over the file, its metadata. Passes through one runner are
 * serialised by its own lock, and results are copied before that lock is released. The folder
 * override for tests is process-wide state under a separate mutex.
 */
#include "platform/vision/ModelRunner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <opencv2/dnn.hpp>

#include <filesystem>
#include <map>

namespace tessaly {

namespace {

std::mutex& foldersMutex() {
    static std::mutex m;
    return m;
}

// Hold foldersMutex() for as long as the returned reference is used.
std::optional<QStringList>& testFolders() {
    static std::optional<QStringList> folders;
    return folders;
}

// applicationDirPath() needs an application object; without one the /proc link is read instead.
// The result is empty when that link cannot be read.
QString executableFolder() {
    if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? QString() : QString::fromStdString(exe.parent_path().string());
}

// Reads the model's metadata_props (field 14 of the ONNX ModelProto, each a
// key/value pair of strings) from the protobuf wire format; every other
// field is skipped by its length. A damaged file gives what was read.
class ProtoReader {
public:
    // Borrows the bytes, so the buffer must outlive the reader and stay unchanged.
    ProtoReader(const char* begin, const char* end) : p_(begin), end_(end) {}
    bool atEnd() const { return p_ >= end_; }

    // Seven bits per byte, lowest group first, with the high bit meaning that more follow: 0x85
    // 0x02 gives 5 + (2 << 7) = 261. False when the data ends, or ten bytes pass, without a final
    // byte.
    bool varint(quint64& value) {
        value = 0;
        for (int shift = 0; shift < 64 && p_ < end_; shift += 7) {
            const auto byte = quint8(*p_++);
            value |= quint64(byte & 0x7f) << shift;
            if (!(byte & 0x80)) return true;
        }
        return false;
    }

    // The next field's number and, for length-delimited fields, its bytes;
    // false at the end or on a damaged field.
    bool next(quint64& field, QByteArray* bytes) {
        quint64 tag = 0;
        if (!varint(tag)) return false;
        // The low three bits are the wire type and the rest the field number: tag 0x72 (114) is
        // field 14 with type 2, a metadata entry.
        field = tag >> 3;
        quint64 length = 0;
        switch (tag & 7) {
        case 0:
            // The value itself is not wanted; reading it moves past the field.
            return varint(length);
        case 1:
            return skip(8);
        case 2:
            // The length comes from the file, so it is checked against the bytes left before
            // anything is copied or the pointer moves.
            if (!varint(length) || length > quint64(end_ - p_)) return false;
            if (bytes) *bytes = QByteArray(p_, qsizetype(length));
            p_ += length;
            return true;
        case 5:
            return skip(4);
        }
        // Other wire types carry no length to skip by, so reading stops here.
        return false;
    }

private:
    bool skip(quint64 n) {
        if (n > quint64(end_ - p_)) return false;
        p_ += n;
        return true;
    }
    const char* p_;
    const char* end_;
};

constexpr quint64 kMetadataPropsField = 14;

// An unreadable file gives an empty map, not an error. When a key occurs twice, the later entry
// wins.
std::map<QString, QString> readMetadata(const QString& path) {
    std::map<QString, QString> entries;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return entries;
    const QByteArray data = file.readAll();
    ProtoReader model(data.constData(), data.constData() + data.size());
    quint64 field = 0;
    QByteArray entry;
    while (!model.atEnd() && model.next(field, &entry)) {
        if (field != kMetadataPropsField) continue;
        ProtoReader pair(entry.constData(), entry.constData() + entry.size());
        QByteArray part;
        QString key;
        QString value;
        // Reusing `field` is harmless, as the outer loop sets it anew before testing it. `entry`
        // must not change in here because `pair` points into it.
        while (!pair.atEnd() && pair.next(field, &part)) {
            if (field == 1) key = QString::fromUtf8(part);
            if (field == 2) value = QString::fromUtf8(part);
        }
        entries[key] = value;
    }
    return entries;
}

// {1, 3, 640, 640} becomes "1x3x640x640".
QString shapeText(const std::vector<int>& shape) {
    QStringList dims;
    for (int d : shape) dims << QString::number(d);
    return dims.join(QLatin1Char('x'));
}

}  // namespace

// `lock` covers the passes, since setInput() and forward() change the network. `metadata` is
// filled in the constructor and not changed afterwards, so it is read without the lock.
struct ModelRunner::Impl {
    std::mutex lock;
    cv::dnn::Net net;
    std::map<QString, QString> metadata;
};

// The order is the precedence, as locate takes the first match. A test override replaces the whole
// list. With the program in /usr/bin, the last folder is /usr/share/tessaly/models.
QStringList ModelRunner::searchFolders() {
    {
        std::lock_guard hold(foldersMutex());
        if (testFolders()) return *testFolders();
    }
    const QString exeFolder = executableFolder();
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty()) dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    return {exeFolder, QDir::cleanPath(dataHome + QStringLiteral("/tessaly/models")),
            QDir::cleanPath(exeFolder + QStringLiteral("/../share/tessaly/models"))};
}

std::optional<QString> ModelRunner::locate(const QString& fileName, const QStringList& folders) {
    for (const QString& folder : folders) {
        const QFileInfo file(QDir(folder), fileName);
        if (file.isFile()) return file.filePath();
    }
    return std::nullopt;
}

void ModelRunner::setSearchFoldersForTesting(std::optional<QStringList> folders) {
    std::lock_guard hold(foldersMutex());
    testFolders() = std::move(folders);
}

cv::Mat ModelRunner::stretchedRgbBlob(const QImage& image, int side, double scale, double mean) {
    const QImage stretched =
        image.convertToFormat(QImage::Format_RGB888).scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Borrows the pixels of `stretched`, which must live until blobFromImage has copied them into
    // the blob.
    const cv::Mat rgb(stretched.height(), stretched.width(), CV_8UC3, const_cast<uchar*>(stretched.constBits()),
                      std::size_t(stretched.bytesPerLine()));
    // Each channel becomes (pixel - mean) * scale: mean 127.5 with scale 1/127.5 maps 0 to -1 and
    // 255 to 1. Channels stay in RGB order, and the blob is 1 x 3 x side x side.
    return cv::dnn::blobFromImage(rgb, scale, cv::Size(), cv::Scalar(mean, mean, mean), false, false, CV_32F);
}

ModelRunner::ModelRunner(const QString& path) : impl_(std::make_unique<Impl>()) {
    try {
        impl_->net = cv::dnn::readNetFromONNX(path.toStdString());
    } catch (const cv::Exception& e) {
        throw ModelLoadError(e.what());
    }
    if (impl_->net.empty()) throw ModelLoadError("the file holds no network");
    impl_->metadata = readMetadata(path);
}

QString ModelRunner::notFoundText(const QStringList& fileNames, const QStringList& folders) {
    return QStringLiteral("The model file %1 was not found in: %2.")
        .arg(fileNames.join(QStringLiteral(" or ")), folders.join(QStringLiteral(", ")));
}

QString ModelRunner::unusableText(const QString& path, const QString& reason) {
    return QStringLiteral("The model file %1 could not be used: %2").arg(path, reason);
}

ModelRunner::~ModelRunner() = default;

cv::Mat ModelRunner::run(const cv::Mat& input) {
    std::lock_guard hold(impl_->lock);
    impl_->net.setInput(input);
    // forward() hands out a view of the network's own buffer, which the
    // next pass overwrites.
    return impl_->net.forward().clone();
}

std::vector<ModelRunner::Output> ModelRunner::runAll(const cv::Mat& input) {
    std::lock_guard hold(impl_->lock);
    const std::vector<std::string> names = impl_->net.getUnconnectedOutLayersNames();
    std::vector<cv::Mat> values;
    impl_->net.setInput(input);
    // Passing `names` makes values[i] the output called names[i], which the pairing below relies
    // on.
    impl_->net.forward(values, names);
    std::vector<Output> outputs;
    for (std::size_t i = 0; i < names.size() && i < values.size(); ++i)
        outputs.push_back({QString::fromStdString(names[i]), values[i].clone()});
    return outputs;
}

std::optional<QString> ModelRunner::metadata(const QString& key) const {
    const auto it = impl_->metadata.find(key);
    if (it == impl_->metadata.end()) return std::nullopt;
    return it->second;
}

// Tries the shape by running a full pass on a zero-filled blob, so it costs as much as a real one.
// The outputs are returned for the caller to inspect. It takes the runner's lock through runAll
// and so must not be called with it held.
std::vector<ModelRunner::Output> ModelRunner::requireInput(const std::vector<int>& shape) {
    try {
        return runAll(cv::Mat(shape, CV_32F, cv::Scalar(0)));
    } catch (const cv::Exception& e) {
        throw ModelLoadError("the network does not take a " + shapeText(shape).toStdString() +
                             " image: " + e.what());
    }
}

// The same query as in runAll, so the names come in the order of its outputs.
QStringList ModelRunner::outputNames() const {
    QStringList names;
    for (const std::string& name : impl_->net.getUnconnectedOutLayersNames()) names << QString::fromStdString(name);
    return names;
}

}  // namespace tessaly
