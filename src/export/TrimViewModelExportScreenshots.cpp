#include "core/MediaHelpers.h"
#include "core/TrimViewModel.h"
#include "export/ExportCommandSupport.h"
#include "export/ExportNaming.h"
#include "platform/media/FrameGrabber.h"
#include "platform/media/MediaAsset.h"

#include <chrono>

namespace tessaly {

using namespace std::chrono_literals;
using ExportCommandSupport::CommandRun;

namespace {

// The time stamp of a screenshot's file name: the timecode with "-" for ":".
QString fileTimeStamp(const MediaTime& time) {
    QString text = MediaHelpers::timecodeText(time);
    if (text.startsWith(QLatin1Char('-'))) return QStringLiteral("00-00-00.000");
    return text.replace(QLatin1Char(':'), QLatin1Char('-'));
}

}  // namespace

// Grabs the frame under the playhead off the main thread: the exact frame,
// at full size, upright. Calls next(error, frame) on the main thread.
template <class Next>
void TrimViewModel::captureCurrentFrame(Next next) {
    const QString path = asset()->path();
    const MediaTime time = player()->currentTime();
    ExportCommandSupport::runThen(
        this,
        [path, time, stop = exportStop_.source.get_token()] {
            FrameGrabber grabber(path, FrameGrabber::Options{}, stop);
            FrameGrabber::Frame frame = grabber.grab(time, stop);
            return CapturedFrame{std::move(frame.image), frame.time};
        },
        std::move(next));
}

QFuture<void> TrimViewModel::saveCurrentFrameScreenshot() {
    CommandRun run;
    if (!asset() || !sourceURL() || !player() || !desktopServices) {
        run.finish();
        return run.future();
    }
    const QUrl baseURL = projectDisplayURL().value_or(*sourceURL());
    captureCurrentFrame([this, run, baseURL](std::exception_ptr error, std::optional<CapturedFrame> frame) {
        const auto fail = [this](const QString& text) {
            errorMessage.set(QStringLiteral("Failed to save screenshot: ") + text);
            showError.set(true);
        };
        if (error) {
            fail(ExportCommandSupport::errorText(error));
            return run.finish();
        }
        DesktopServices::SavePanel panel;
        panel.allowedExtensions = {QStringLiteral("png")};
        panel.proposedName =
            ExportCommandSupport::baseName(baseURL) + QLatin1Char('_') + fileTimeStamp(frame->time) + ".png";
        panel.message = QStringLiteral("Save the current frame as an image");
        panel.prompt = QStringLiteral("Save");
        ExportNaming::configureSavePanel(panel.directory, baseURL);
        const auto answer = desktopServices->runSavePanel(panel);
        if (!answer || answer->path.isEmpty()) return run.finish();
        try {
            MediaHelpers::writePNG(frame->image, answer->path);
        } catch (const std::exception& e) {
            fail(QString::fromUtf8(e.what()));
            return run.finish();
        }
        showStatus(QStringLiteral("Saved frame ") + MediaHelpers::timecodeText(frame->time), 3s);
        run.finish();
    });
    return run.future();
}

QFuture<void> TrimViewModel::copyCurrentFrameScreenshot() {
    CommandRun run;
    if (!asset() || !player() || !desktopServices) {
        run.finish();
        return run.future();
    }
    captureCurrentFrame([this, run](std::exception_ptr error, std::optional<CapturedFrame> frame) {
        const auto fail = [this](const QString& text) {
            errorMessage.set(QStringLiteral("Failed to copy screenshot: ") + text);
            showError.set(true);
        };
        // A failed capture leaves the clipboard as it was.
        if (error) {
            fail(ExportCommandSupport::errorText(error));
            return run.finish();
        }
        desktopServices->clearClipboard();
        if (!desktopServices->writeImageToClipboard(frame->image)) {
            fail(ScreenshotError::message(ScreenshotError::Kind::couldNotWriteToPasteboard));
            return run.finish();
        }
        showStatus(QStringLiteral("Copied frame ") + MediaHelpers::timecodeText(frame->time), 3s);
        run.finish();
    });
    return run.future();
}

}  // namespace tessaly
