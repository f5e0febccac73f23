// The straight-line baseline of bench_face_scan (our own program: no outside
// tool does this work): reads the movie with OpenCV's VideoCapture, takes a
// frame every 0.25 s, shrinks it to fit 960 x 960,
// and runs dlib's frontal detector on the picture doubled once, the
// 68-point landmarks and the generated embedder on each face, one frame and
// one face at a time. Prints the time taken and the stretches of A found.
//
// Usage: bench_face_scan_peer MOVIE REFERENCE_PHOTO EMBEDDER.onnx

#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/opencv.h>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// User and system time of the whole process so far.
double cpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

struct Peer {
    dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();
    dlib::shape_predictor landmarks;
    cv::dnn::Net net;
    double detectMs = 0;
    int detections = 0;

    // The 150 x 150 chip with the eye centres where the embedder wants them.
    cv::Mat aligned(const cv::Mat& bgr, const dlib::full_object_detection& shape) {
        auto centre = [&](int first) {
            cv::Point2d sum(0, 0);
            for (int i = first; i < first + 6; ++i) sum += cv::Point2d(shape.part(i).x(), shape.part(i).y());
            return sum / 6.0;
        };
        const cv::Point2d left = centre(36);
        const cv::Point2d right = centre(42);
        const cv::Point2d templateLeft(47.5492, 46.5990);
        const cv::Point2d templateRight(100.4761, 46.5990);
        const double scale = cv::norm(templateRight - templateLeft) / std::max(1.0, cv::norm(right - left));
        const double angle = std::atan2(templateRight.y - templateLeft.y, templateRight.x - templateLeft.x) -
                             std::atan2(right.y - left.y, right.x - left.x);
        const double c = scale * std::cos(angle);
        const double s = scale * std::sin(angle);
        const cv::Point2d mid = (left + right) / 2;
        const cv::Point2d templateMid = (templateLeft + templateRight) / 2;
        cv::Mat m = (cv::Mat_<double>(2, 3) << c, -s, templateMid.x - (c * mid.x - s * mid.y), s, c,
                     templateMid.y - (s * mid.x + c * mid.y));
        cv::Mat out;
        cv::warpAffine(bgr, out, m, cv::Size(150, 150));
        return out;
    }

    std::vector<float> embed(const cv::Mat& face) {
        net.setInput(cv::dnn::blobFromImage(face, 1.0 / 127.5, cv::Size(150, 150), cv::Scalar(127.5, 127.5, 127.5),
                                            true, false, CV_32F));
        cv::Mat out = net.forward();
        std::vector<float> v(out.ptr<float>(), out.ptr<float>() + out.total());
        double n = 0;
        for (float x : v) n += x * x;
        for (float& x : v) x = float(x / std::sqrt(std::max(n, 1e-12)));
        return v;
    }

    // The embedding of each face of the picture, in detector order.
    std::vector<std::vector<float>> faces(const cv::Mat& bgr) {
        cv::Mat gray;
        cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
        dlib::array2d<unsigned char> pixels;
        dlib::assign_image(pixels, dlib::cv_image<unsigned char>(gray));
        const auto start = Clock::now();
        dlib::pyramid_up(pixels);
        std::vector<dlib::rectangle> found = detector(pixels);
        detectMs += msSince(start);
        ++detections;
        std::vector<std::vector<float>> result;
        dlib::pyramid_down<2> down;
        dlib::array2d<unsigned char> original;
        dlib::assign_image(original, dlib::cv_image<unsigned char>(gray));
        for (const auto& box : found) {
            const dlib::rectangle r(down.rect_down(box));
            result.push_back(embed(aligned(bgr, landmarks(original, r))));
        }
        return result;
    }
};

cv::Mat fitted(const cv::Mat& frame) {
    const double scale = std::min(1.0, 960.0 / std::max(frame.cols, frame.rows));
    if (scale >= 1) return frame;
    cv::Mat small;
    cv::resize(frame, small, cv::Size(), scale, scale, cv::INTER_AREA);
    return small;
}

float distance(const std::vector<float>& a, const std::vector<float>& b) {
    float dot = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) dot += a[i] * b[i];
    return 1 - std::clamp(dot, -1.0f, 1.0f);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s MOVIE REFERENCE_PHOTO EMBEDDER.onnx\n", argv[0]);
        return 2;
    }
    Peer peer;
    dlib::deserialize("/usr/share/dlib/shape_predictor_68_face_landmarks.dat") >> peer.landmarks;
    peer.net = cv::dnn::readNetFromONNX(argv[3]);
    const auto reference = peer.faces(cv::imread(argv[2]));
    if (reference.empty()) {
        std::fprintf(stderr, "no face in the reference photo\n");
        return 1;
    }
    peer.detectMs = 0;
    peer.detections = 0;

    const double cpuStart = cpuMs();
    const auto start = Clock::now();
    cv::VideoCapture capture(argv[1], cv::CAP_FFMPEG);
    const double fps = capture.get(cv::CAP_PROP_FPS);
    // The frame nearest each multiple of 0.25 s, as the scan samples; a
    // whole-frame step would be 8 frames (0.267 s) at 30 fps.
    long sample = 0;
    auto sampleFrame = [&] { return std::lround(sample * 0.25 * fps); };
    std::vector<std::pair<double, double>> stretches;
    int analysed = 0;
    cv::Mat frame;
    for (int index = 0; capture.grab(); ++index) {
        if (index < sampleFrame()) continue;
        while (sampleFrame() <= index) ++sample;
        capture.retrieve(frame);
        ++analysed;
        const double t = index / fps;
        bool match = false;
        for (const auto& face : peer.faces(fitted(frame))) match = match || distance(reference.front(), face) <= 0.6f;
        if (!match) continue;
        if (!stretches.empty() && t - stretches.back().second <= 10) stretches.back().second = t;
        else stretches.push_back({t, t});
    }
    const double wallMs = msSince(start);
    std::printf("peer: %.0f ms, cpu %.0f ms, %d frames analysed, %.2f frames/s, detector %.1f ms/frame (picture "
                "doubled)\n",
                wallMs, cpuMs() - cpuStart, analysed, analysed / (wallMs / 1000), peer.detectMs / std::max(1, peer.detections));
    std::printf("peer stretches:");
    for (const auto& [from, to] : stretches) std::printf(" %.2f-%.2f", from, to);
    std::printf("\n");
    return 0;
}
