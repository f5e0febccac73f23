/*
 * Checks that the file info window shows the details of whichever view model is active, and an
 * empty state when there is no view model or it has no details. The window listens to the active
 * window state and to the active view model's file details, so the tests change either one and
 * read the labels again by object name. Copying goes through the system clipboard and must give
 * the same Markdown as the report function.
 */
#include "windows/FileInfoWindow.h"

#include "core/ActiveTrimWindowState.h"
#include "core/TrimViewModel.h"
#include "fixtures/MediaFixtures.h"
#include "support/TrimViewModelTestAccess.h"
#include "widgets/ContentUnavailableView.h"
#include "windows/GroupedForm.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <gtest/gtest.h>

using namespace tessaly;

namespace {

FileDetails clipDetails() {
    const QString path = QString::fromStdString(fixtures::multiAudioTrackMovie({{440, "eng", 2}}, 2.0).string());
    const MediaAsset asset = MediaAsset::probe(path);
    return MediaInspection::inspectAsset(asset, QUrl::fromLocalFile(path), asset.duration()).fileDetails;
}

// Collects the texts by object name, so one call gives all headers or all values of the form in
// the order in which the labels are found.
QStringList texts(const QWidget& root, const QString& objectName) {
    QStringList all;
    for (const QLabel* label : root.findChildren<QLabel*>(objectName)) all << label->text();
    return all;
}

void expectEmpty(const FileInfoWindow& window) {
    EXPECT_FALSE(window.showsDetails());
    EXPECT_EQ(window.emptyState()->title(), "No File Loaded");
    EXPECT_EQ(window.emptyState()->description(),
              "Open a video in the main window to inspect its container and codec details.");
    EXPECT_FALSE(window.copyAllAction()->isEnabled());
}

}  // namespace

TEST(FileInfoWindow, EmptyWithoutAViewModelOrWithoutDetails) {
    ActiveTrimWindowState active;
    FileInfoWindow window(active);
    expectEmpty(window);
    // A known text is put on the clipboard first, so the check after the copy would notice if an
    // empty window overwrote it.
    QGuiApplication::clipboard()->setText("kept");
    window.copyAllMarkdown();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "kept");

    TrimViewModel vm;
    active.activeViewModel.set(&vm);
    // The view model is taken over although it has no file yet, so the empty state here comes from
    // missing details and not from a missing view model.
    EXPECT_EQ(window.viewModel(), &vm);
    expectEmpty(window);
}

TEST(FileInfoWindow, ShowsTheActiveFileAndFollowsTheActiveWindow) {
    ActiveTrimWindowState active;
    // Held by pointer because the test destroys it at the end while it is still active.
    auto first = std::make_unique<TrimViewModel>();
    TrimViewModel second;
    const FileDetails details = clipDetails();
    writable(first->source.fileDetails).set(details);
    active.activeViewModel.set(first.get());
    FileInfoWindow window(active);

    ASSERT_TRUE(window.showsDetails());
    EXPECT_TRUE(window.copyAllAction()->isEnabled());
    EXPECT_EQ(window.copyAllAction()->toolTip(), "Copy file and track details as Markdown");
    EXPECT_EQ(texts(*window.details(), "sectionHeader"),
              QStringList({"File", "Summary", "Video Track 1", "Audio Track 1"}));
    EXPECT_EQ(texts(*window.details(), "sectionFooter"),
              QStringList({"Codec, dimensions, frame rate, and color metadata for this video stream.",
                           "Codec, channel layout, sample rate, language, and bit rate for this audio stream."}));
    const QStringList values = texts(*window.details(), "rowValue");
    // Name and path make 2 rows, then come 9 for the summary, 13 for the video track and 9 for the
    // audio track, 33 in all.
    ASSERT_EQ(values.size(), 2 + 9 + 13 + 9);
    EXPECT_EQ(values[0], details.fileName);
    EXPECT_EQ(values[1], details.filePath);
    EXPECT_EQ(values[2], "MPEG-4 video");
    for (const QLabel* value : window.details()->findChildren<QLabel*>("rowValue")) {
        EXPECT_TRUE(value->textInteractionFlags() & Qt::TextSelectableByMouse);
        EXPECT_EQ(value->font().family(), "DejaVu Sans Mono");
    }

    window.copyAllAction()->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), FileInfoReport::markdownReport(details));

    // Another main window becomes active: its file, here none.
    active.activeViewModel.set(&second);
    expectEmpty(window);
    // Its file is inspected: the window shows it, without tracks.
    FileDetails audioless = details;
    audioless.videoTracks.clear();
    audioless.audioTracks.clear();
    // The second view model is already active, so this write alone must make the window leave its
    // empty state.
    writable(second.source.fileDetails).set(audioless);
    ASSERT_TRUE(window.showsDetails());
    EXPECT_EQ(texts(*window.details(), "sectionHeader"),
              QStringList({"File", "Summary", "Video Tracks", "Audio Tracks"}));
    EXPECT_EQ(texts(*window.details(), "noTracks"),
              QStringList({"No video tracks were reported for this file.",
                           "No audio tracks were reported for this file."}));

    // The first window comes back, then its view model goes away.
    active.activeViewModel.set(first.get());
    EXPECT_TRUE(window.showsDetails());
    // No new active view model is set here. The window has to notice the destruction by itself and
    // let go of the details, or it would keep showing a file whose view model is gone.
    first.reset();
    expectEmpty(window);
}
