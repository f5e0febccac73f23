/*
 * Checks how ModelRunner finds a model file, runs it and refuses a bad one. The search is tried on
 * throwaway folders, the run on a small ONNX network from the fixtures with results that can be
 * worked out by hand, and the refusal on noise and on a missing file.
 */
#include "platform/vision/ModelRunner.h"

#include "fixtures/FaceFixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

namespace tessaly {
namespace {

// Makes the parent folders first, since QFile does not create them when it opens a file for
// writing.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

TEST(ModelRunner, LooksBesideTheProgramThenInTheUsersDataThenInTheInstallation) {
    QTemporaryDir home;
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    const QStringList folders = ModelRunner::searchFolders();
    // The variable belongs to the whole process, so it is put back before the first assertion that
    // could leave the test.
    qputenv("XDG_DATA_HOME", saved);
    ASSERT_EQ(folders.size(), 3);
    EXPECT_EQ(folders[1], home.path() + "/tessaly/models");
    EXPECT_TRUE(folders[2].endsWith("/share/tessaly/models"));

    QTemporaryDir root;
    const QStringList three{root.filePath("a"), root.filePath("b"), root.filePath("c")};
    EXPECT_EQ(ModelRunner::locate("M.onnx", three), std::nullopt);
    // The last folder is filled before the middle one, so the answer must come from the order of
    // the list, not from which file is older.
    writeFile(root.filePath("c/M.onnx"), "x");
    writeFile(root.filePath("b/M.onnx"), "x");
    EXPECT_EQ(ModelRunner::locate("M.onnx", three), root.filePath("b/M.onnx"));
    QDir().mkpath(root.filePath("a/M.onnx"));  // a folder of that name is no model
    EXPECT_EQ(ModelRunner::locate("M.onnx", three), root.filePath("b/M.onnx"));
}

TEST(ModelRunner, RunsAnOnnxNetworkFromSeveralThreadsAtOnce) {
    ModelRunner runner(QString::fromStdString((fixtures::embedderFolder() / "EdgeFace.onnx").string()));
    const int shape[] = {1, 3, 112, 112};
    cv::Mat input(4, shape, CV_32F, cv::Scalar(0));
    input.ptr<float>()[0] = 112.0f * 112.0f;  // one red pixel lifts the red mean by 1
    std::vector<std::future<cv::Mat>> runs;
    // std::launch::async gives each run its own thread; a deferred one would wait for get() and
    // nothing would overlap. All share one runner and one input, which are declared before the
    // futures and so outlive them.
    for (int i = 0; i < 4; ++i) runs.push_back(std::async(std::launch::async, [&] { return runner.run(input); }));
    for (auto& run : runs) {
        const cv::Mat out = run.get();
        ASSERT_EQ(out.total(), 3u);
        // 112 * 112 spread over as many pixels gives channel means of 1, 0 and 0. Less their
        // average of 1/3, that leaves 2/3 for the first and -1/3 for the second.
        EXPECT_NEAR(out.ptr<float>()[0], 2.0 / 3.0, 1e-5);
        EXPECT_NEAR(out.ptr<float>()[1], -1.0 / 3.0, 1e-5);
    }
}

TEST(ModelRunner, RejectsAFileThatIsNoNetwork) {
    QTemporaryDir root;
    QByteArray noise(4096, '\0');
    // A fixed seed, so that repeated runs try the same bytes.
    std::srand(7);
    for (char& c : noise) c = char(std::rand());
    writeFile(root.filePath("noise.onnx"), noise);
    EXPECT_THROW(ModelRunner(root.filePath("noise.onnx")), ModelLoadError);
    EXPECT_THROW(ModelRunner(root.filePath("missing.onnx")), ModelLoadError);
}

}  // namespace
}  // namespace tessaly
