/*
 * Saves the current frame as a PNG or puts it on the clipboard. Both commands check their
 * preconditions first, then share one capture step that runs as a job and passes its outcome to a
 * callback. The callback stops silently on cancellation, reports a failure through the
 * presentation state, and otherwise delivers the image and shows a short status.
 */
#include "core/ScreenshotFile.h"
#include "core/TrimViewModel.h"
#include "export/ExportSteps.h"
#include "export/ExportNaming.h"
#include "platform/media/FrameGrabber.h"
#include "platform/media/MediaAsset.h"
#include "platform/media/TimeText.h"

#include <chrono>

namespace tessaly {

struct TrimViewModel::CapturedFrame {
    QImage image;
    // Comes from the grabbed frame, not from the time asked for, so file name and status text
    // state the frame that was delivered.
    MediaTime time;
};

using namespace std::chrono_literals;

namespace {

// The time stamp of a screenshot's file name: the timecode with "-" for ":".
QString fileTimeStamp(const MediaTime& time) {
    QString text = TimeText::timecode(time);
    // A time before zero gets the zero stamp, so the name never carries a minus sign. Otherwise a
    // timecode of 00:01:02.500 becomes 00-01-02.500.
    if (text.startsWith(QLatin1Char('-'))) return QStringLiteral("00-00-00.000");
    return text.replace(QLatin1Char(':'), QLatin1Char('-'));
}

}  // namespace

// Grabs the frame under the playhead off the main thread: the exact frame,
// at full size, upright. Calls next(outcome) on the main thread.
template <class Next>
QFuture<void> TrimViewModel::captureCurrentFrame(Next next) {
    // Path and time are copied here, before the job starts, so moving the playhead later doesn't
    // change which frame is grabbed. Callers must have checked that asset and player exist, as
    // both are dereferenced.
    auto grab = [path = source.asset()->path(), time = playback.player()->currentTime()](const JobControl& job) {
        FrameGrabber grabber(path, FrameGrabber::Options{}, job.stop());
        FrameGrabber::Frame frame = grabber.grab(time, job.stop());
        return CapturedFrame{std::move(frame.image), frame.time};
    };
    return startJob(screenshotJob_, this, grab, std::move(next));
}

QFuture<void> TrimViewModel::saveCurrentFrameScreenshot() {
    if (!source.asset() || !source.sourceURL() || !playback.player() || !desktopServices) return QtFuture::makeReadyFuture();
    // The project's display URL, when there is one, decides the proposed name and the panel's
    // folder; the frame itself is still read from the asset's path.
    const QUrl baseURL = source.projectDisplayURL().value_or(*source.sourceURL());
    return captureCurrentFrame([this, baseURL](JobOutcome<CapturedFrame> frame) {
        const auto fail = [this](const QString& text) {
            presentation.errorMessage.set(QStringLiteral("Failed to save screenshot: ") + text);
            presentation.showError.set(true);
        };
        if (frame.cancelled()) return;
        if (!frame.succeeded()) return fail(frame.message());
        // The panel opens after the capture, so a failed grab never asks for a file name.
        DesktopServices::SavePanel panel;
        panel.allowedExtensions = {QStringLiteral("png")};
        panel.proposedName =
            ExportSteps::baseName(baseURL) + QLatin1Char('_') + fileTimeStamp(frame.value().time) + ".png";
        panel.message = QStringLiteral("Save the current frame as an image");
        panel.prompt = QStringLiteral("Save");
        ExportNaming::configureSavePanel(panel.directory, baseURL);
        const auto answer = desktopServices->runSavePanel(panel);
        // Dismissing the panel is not an error: nothing is written or shown.
        if (!answer || answer->path.isEmpty()) return;
        try {
            writePNG(frame.value().image, answer->path);
        } catch (const std::exception& e) {
            return fail(QString::fromUtf8(e.what()));
        }
        showStatus(QStringLiteral("Saved frame ") + TimeText::timecode(frame.value().time), 3s);
    });
}

QFuture<void> TrimViewModel::copyCurrentFrameScreenshot() {
    if (!source.asset() || !playback.player() || !desktopServices) return QtFuture::makeReadyFuture();
    return captureCurrentFrame([this](JobOutcome<CapturedFrame> frame) {
        const auto fail = [this](const QString& text) {
            presentation.errorMessage.set(QStringLiteral("Failed to copy screenshot: ") + text);
            presentation.showError.set(true);
        };
        // A failed capture leaves the clipboard as it was.
        if (frame.cancelled()) return;
        if (!frame.succeeded()) return fail(frame.message());
        // Clearing waits until an image is in hand.
        desktopServices->clearClipboard();
        if (!desktopServices->writeImageToClipboard(frame.value().image)) {
            return fail(ScreenshotError::message(ScreenshotError::Kind::couldNotWriteToPasteboard));
        }
        showStatus(QStringLiteral("Copied frame ") + TimeText::timecode(frame.value().time), 3s);
    });
}

}  // namespace tessaly
