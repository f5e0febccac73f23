#include "platform/vision/ModelRunner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <opencv2/dnn.hpp>

#include <filesystem>

namespace tessaly {

namespace {

std::mutex& foldersMutex() {
    static std::mutex m;
    return m;
}

std::optional<QStringList>& testFolders() {
    static std::optional<QStringList> folders;
    return folders;
}

QString executableFolder() {
    if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? QString() : QString::fromStdString(exe.parent_path().string());
}

}  // namespace

struct ModelRunner::Impl {
    std::mutex lock;
    cv::dnn::Net net;
};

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

ModelRunner::ModelRunner(const QString& path) : impl_(std::make_unique<Impl>()) {
    try {
        impl_->net = cv::dnn::readNetFromONNX(path.toStdString());
    } catch (const cv::Exception& e) {
        throw ModelLoadError(e.what());
    }
    if (impl_->net.empty()) throw ModelLoadError("the file holds no network");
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
    impl_->net.forward(values, names);
    std::vector<Output> outputs;
    for (std::size_t i = 0; i < names.size() && i < values.size(); ++i)
        outputs.push_back({QString::fromStdString(names[i]), values[i].clone()});
    return outputs;
}

QStringList ModelRunner::outputNames() const {
    QStringList names;
    for (const std::string& name : impl_->net.getUnconnectedOutLayersNames()) names << QString::fromStdString(name);
    return names;
}

}  // namespace tessaly
