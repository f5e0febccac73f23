/*
 * Gives export tests a view model with a clip already open, inside a temporary directory that
 * keeps sources in `document` and results in `out`. SetUp() resets the shared preferences, creates
 * both folders and then opens the clip, since the copy needs its target folder. Tests can then
 * open another clip, set the segments to export and list what was written.
 */
#pragma once

#include "core/TrimViewModel.h"
#include "support/Paths.h"
#include "support/TrimViewModelTestAccess.h"
#include "export/FakeDesktopServices.h"
#include "fixtures/PassthroughFixtures.h"
#include "fixtures/Fixtures.h"
#include "platform/media/MediaAsset.h"
#include "platform/system/Preferences.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tessaly::testing {

// "sample:display" aspect of the first video stream, as ffprobe reads it.
inline std::string probedAspect(const QString& path) {
    // Trailing whitespace is stripped so that the result compares equal to a plain literal such as
    // "4:3". Empty output stays empty.
    std::string out = fixtures::runTool("/usr/bin/ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                            "stream=display_aspect_ratio", "-of", "csv=p=0", path});
    while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back()))) out.pop_back();
    return out;
}

// A window with the 6 s test clip (320x240, keyframe every second) open as
// `document/clip.mov`, the default naming preferences and fake panels.
class ExportCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        auto& prefs = Preferences::shared();
        // Preferences::shared() outlives a single test, so values left by an earlier one are
        // cleared here.
        prefs.remove("exportNaming.suffix");
        prefs.remove("proxy.lastQuality");
        prefs.setValue("exportNaming.saveNextToOriginal", true);
        QDir(dir.path()).mkpath("document");
        QDir(dir.path()).mkpath("out");
        open(documentPath("clip.mov"));
        vm.desktopServices = desktop;
    }

    QString documentPath(const QString& name) const { return dir.filePath("document/" + name); }
    QString outPath(const QString& name = {}) const { return dir.filePath("out/" + name); }

    // Opens a copy of the test clip (or `clip`) under `path`.
    void open(const QString& path, fixtures::ExportClip clip = fixtures::ExportClip::h264Aac) {
        open(path, fixtures::exportClip(clip));
    }
    void open(const QString& path, const std::filesystem::path& clip) {
        // QFile::copy() refuses to overwrite, so reopening the same path needs the old file gone.
        QFile::remove(path);
        ASSERT_TRUE(QFile::copy(q(clip), path));
        showProbedFile(vm, path);
    }

    void setSegments(const std::vector<std::pair<double, double>>& spans) {
        // Starts from the current selection so that only its segments change. Spans are in and out
        // points in seconds; an empty list leaves no segments.
        TrimSelection s = vm.editing.selection();
        s.segments.clear();
        for (auto [in, out] : spans) {
            TrimSegment segment;
            segment.inPoint = MediaTime::fromSeconds(in);
            segment.outPoint = MediaTime::fromSeconds(out);
            s.segments.push_back(segment);
        }
        writable(vm.editing.selection).set(s);
    }

    // Hidden files are listed too, so leftover dot files show up.
    QStringList outFiles() const { return QDir(outPath()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

    // Declared before vm and so destroyed after it: the folder outlasts the view model that has
    // its clip open.
    QTemporaryDir dir;
    TrimViewModel vm;
    std::shared_ptr<FakeDesktopServices> desktop = std::make_shared<FakeDesktopServices>();
};

}  // namespace tessaly::testing
