#pragma once

#include <QImage>
#include <QString>
#include <QStringList>
#include <opencv2/core/mat.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

namespace tessaly {

// Thrown when a model file cannot be read as a network; what() is the
// library's own message.
struct ModelLoadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An ONNX network read with OpenCV's dnn module, from a file `<name>.onnx`
// in one of the folders of `searchFolders()`: the models the build converts
// (share/tessaly/models) or a user's own in an earlier folder.
class ModelRunner {
public:
    // Where model files are looked for, in this order: the executable's
    // folder, `$XDG_DATA_HOME/tessaly/models` (`~/.local/share/tessaly/models`
    // when the variable is unset or empty), and the installation's
    // `share/tessaly/models` beside its `bin` folder.
    static QStringList searchFolders();

    // The first `<folder>/<fileName>` that exists, in `folders` order.
    static std::optional<QString> locate(const QString& fileName, const QStringList& folders);

    // Tests send the look-up to their own folders; nullopt restores the
    // standard ones.
    static void setSearchFoldersForTesting(std::optional<QStringList> folders);

    // The text for a user whose model file is missing: the file and the
    // folders it was looked for in.
    static QString notFoundText(const QStringList& fileNames, const QStringList& folders);
    // The text for a user whose model file at `path` could not be loaded.
    static QString unusableText(const QString& path, const QString& reason);

    // A picture stretched to a `side` x `side` square, as the input blob of
    // a network that takes RGB planes of (value - mean) * scale.
    static cv::Mat stretchedRgbBlob(const QImage& image, int side, double scale, double mean);

    // Reads the network and the file's metadata entries. Throws
    // ModelLoadError.
    explicit ModelRunner(const QString& path);
    ~ModelRunner();

    // Runs the network on one input blob and returns its first output.
    // Callers on several threads take turns: a network must not run two
    // passes at once. Throws cv::Exception when the input does not fit.
    cv::Mat run(const cv::Mat& input);

    // Runs the network once and returns every output with its name, in the
    // library's order (which need not be the graph's).
    struct Output {
        QString name;
        cv::Mat value;
    };
    std::vector<Output> runAll(const cv::Mat& input);

    // The network's output names, for diagnostics.
    QStringList outputNames() const;

    // The value of the file's metadata entry `key` (the model's
    // metadata_props), nullopt when it has none.
    std::optional<QString> metadata(const QString& key) const;

    // Runs the network once on an all-zero input of `shape` and returns its
    // outputs; throws ModelLoadError naming the shape when the network does
    // not take it.
    std::vector<Output> requireInput(const std::vector<int>& shape);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A model a scanner loaded, or why there is none.
struct LoadedModel {
    std::shared_ptr<ModelRunner> runner;
    QString problem;  // for the user: the file and what was wrong with it
};

// A model loaded once per process: the first caller that needs it loads it
// while later callers wait, and all share the result. A failed load is not
// retried until reload(). Any thread.
class SharedModel {
public:
    using Loader = std::function<LoadedModel()>;
    explicit SharedModel(Loader load) : load_(std::move(load)) {}

    // The model, or a null runner and the reason it could not be loaded.
    LoadedModel get() {
        std::lock_guard hold(lock_);
        if (!tried_) {
            loaded_ = load_();
            tried_ = true;
        }
        return loaded_;
    }
    // The next get() loads again (tests point the search elsewhere).
    void reload() {
        std::lock_guard hold(lock_);
        tried_ = false;
        loaded_ = {};
    }

private:
    Loader load_;
    std::mutex lock_;
    bool tried_ = false;
    LoadedModel loaded_;
};

}  // namespace tessaly
