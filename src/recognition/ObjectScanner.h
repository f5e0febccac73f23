#pragma once

#include "pipeline/PipelineWorkers.h"
#include "pipeline/ScanProgress.h"
#include "platform/media/FrameGrabber.h"
#include "platform/vision/ModelRunner.h"
#include "recognition/ObjectDetectorLabels.h"
#include "recognition/ObjectScannerConfiguration.h"

#include <QImage>
#include <QLatin1String>
#include <QRectF>
#include <array>
#include <functional>
#include <stop_token>
#include <vector>

// Objects: an end-to-end detector in ONNX ("YOLOE26m.onnx", else
// "YOLO26m.onnx", looked up by ModelRunner), the decoding of its outputs,
// the capture of a reference frame or image, and the scan of a movie for
// one class. Every function may run on any thread, several at once.
namespace tessaly::ObjectScanner {

// --- Detection ---------------------------------------------------------------

// The model's input: the whole picture stretched to 640 x 640 (nothing is
// cropped), RGB, each value v as v / 255, one float NCHW blob of shape
// 1 x 3 x 640 x 640. Pixel coordinates of the outputs are read in this size.
constexpr int kModelInputSide = 640;
cv::Mat modelInput(const QImage& image);

// Detections with confidence >= threshold, most confident first (equal
// confidences in the decoder's order); boxes normalised with a lower-left
// origin. A model whose metadata entry "tessaly.overlapSuppression" is
// "perClass" puts out one row per grid cell: its rows first go through
// suppressOverlappingRows with `overlapLimit` (the configuration's
// iouThreshold); other models' rows are taken as they are. `verbose` adds
// diagnostic lines. Blocks for one model run. Throws ScannerError
// (objectDetectionModelUnavailable without a usable model) and OpenCV's
// errors unchanged.
std::vector<DetectedObject> detectObjects(const QImage& image, bool verbose, float threshold,
                                          double overlapLimit = 0.45);

// The rows of a combined tensor [1, N, D >= 6] (or [N, D]) with confidence
// >= threshold, most confident first, without any row whose box overlaps a
// more confident row of the same class by more than `overlapLimit`
// (intersection over union), as [1, K, D]; an empty matrix when none is
// left. Coordinates are compared as they are, so normalised and pixel rows
// both work.
cv::Mat suppressOverlappingRows(const cv::Mat& rows, float threshold, double overlapLimit);

// Chooses the decoder by the outputs' shapes, whatever order they come in:
// a box tensor (last dimension 4) with a separate score tensor (1 to 3
// dimensions, last at least 5) is decoded as split tensors; otherwise the
// output of 1 to 3 dimensions whose last dimension is the smallest one of at
// least 6 as a combined tensor. Logs every output's shape.
std::vector<DetectedObject> parseFeatureObservations(const std::vector<ModelRunner::Output>& outputs, bool verbose,
                                                     float threshold);

// Boxes [1, N, 4] read as (centre y, centre x, height, width), top-left
// origin, normalised; scores [1, N, C], the best class of each slot. A class
// without a label is named "class_<number>".
std::vector<DetectedObject> parseSplitNMSTensors(const cv::Mat& boxes, const cv::Mat& scores, bool verbose,
                                                 float threshold);

// Rows [1, N, D >= 6]: centre x, centre y, width, height, confidence,
// class, then D - 6 mask values that are not read. Coordinates are pixels of
// the model's input when the largest of the first 50 rows exceeds 2. Rows
// whose class has no label are dropped.
std::vector<DetectedObject> parseCombinedTensor(const cv::Mat& rows, bool verbose, float threshold);

// The box cut to the unit square; one wholly outside collapses onto the
// nearest edge.
QRectF clampedToUnitRect(const QRectF& box);

// The element at row r, column c: [0, r, c] of a three-dimensional tensor,
// [r, c] otherwise.
double tensorValue(const cv::Mat& tensor, int row, int column);

// The tensor's dimensions.
std::vector<int> tensorShape(const cv::Mat& tensor);

// --- Log ---------------------------------------------------------------------

enum class LogLevel { info, error };

// The scanner's log: the system log ("tessaly.ObjectScanner") and the
// application log, category "ObjectScanner". Any thread.
void log(const QString& message, LogLevel level = LogLevel::info);
void logInfo(const QString& message);

// "00:01:05.250"; "--" when not finite.
QString formatTime(double seconds);

// --- Reference capture and scan ----------------------------------------------

// Decodes the frame shown at a time; asked for ascending times. Throws
// MediaReadError when there is no picture, CancelledError when stopped.
using FrameDecoder = std::function<FrameGrabber::Frame(const MediaTime& time, std::stop_token stop)>;
// Opens a movie's frames at exactly the requested times, at most the
// configuration's maximum frame size. Throws MediaReadError.
using FrameDecoderFactory =
    std::function<FrameDecoder(const QString& path, const Configuration& configuration, std::stop_token stop)>;

// One FrameGrabber with zero tolerance, which decodes forward between
// ascending requests.
FrameDecoder openExactFrames(const QString& path, const Configuration& configuration, std::stop_token stop);

// The detections of the frame shown at `time` (0 when negative or not
// finite); `time` of the result is the decoded frame's. Blocks. Throws
// MediaReadError, ScannerError (noObjectsDetected too), CancelledError.
CapturedObjectReference captureReference(const QString& path, const MediaTime& time,
                                         const Configuration& configuration, std::stop_token stop = {},
                                         const FrameDecoderFactory& frames = openExactFrames);

// The detections of a still picture, scaled down to fit the maximum frame
// size first; `time` of the result is invalid. Throws ScannerError.
CapturedObjectReference detectInImageFile(const QImage& image, const Configuration& configuration);

// Samples the movie every max(sampleInterval, 0.1) s, decodes each time
// exactly and hands every frame showing the target class to the scan
// pipeline as a candidate at distance 1 - confidence; one worker turns
// candidates into segments through `callbacks`. A frame that fails twice is
// counted and skipped. Blocks until the worker has ended. Throws
// CancelledError, ScannerError, the model's and the segment maker's errors.
ScanSummary scan(const QString& path, double duration, int targetClassIndex, const Configuration& configuration,
                 int startingSegmentCount, const ScanProgressHandler& progress, const PipelineCallbacks& callbacks,
                 std::stop_token stop = {}, const FrameDecoderFactory& frames = openExactFrames);

namespace testing {
// Forgets the loaded model, so that the next detection looks it up again.
void reloadModel();
}  // namespace testing

}  // namespace tessaly::ObjectScanner
