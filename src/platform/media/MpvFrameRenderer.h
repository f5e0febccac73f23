#pragma once

#include <QImage>
#include <QSize>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

struct mpv_render_context;

namespace tessaly {

// Renders the frames of an mpv software render context on a thread of its
// own, so that no render holds up the owner's thread. Each new frame (and
// the current one again after a size change) is rendered at the set size and
// handed to `deliver` on the render thread, with the generation current
// when mpv gave the frame. The context is used by one thread at a time.
//
// mpv's software renderer aborts when it turns a picture itself, so it
// renders the frames as stored (`video-rotate=no`) and they are turned
// upright here. Sizes are those of the upright picture.
class MpvFrameRenderer {
public:
    using Deliver = std::function<void(QImage, uint64_t generation)>;
    MpvFrameRenderer(mpv_render_context* context, Deliver deliver);
    // Stops the thread. The context's update callback must be cleared first.
    ~MpvFrameRenderer();

    // The size of the next renders; the frame last delivered is rendered
    // again at a new size.
    void setSize(const QSize& size);
    // The clockwise turn (0, 90, 180 or 270 degrees) that shows the stored
    // frames upright; the current frame is rendered again when it changes.
    void setRotation(int degrees);
    // Renders the current frame at once on the calling thread.
    QImage renderNow(const QSize& size);
    // Starts a new generation (any thread): frames mpv gave before this
    // call are delivered with an older one.
    uint64_t startGeneration() { return ++generation_; }
    // The context's update callback (any thread).
    static void onUpdate(void* renderer);
    // How long the latest delivered frame took to render, in milliseconds.
    double lastRenderMs() const { return lastRenderMs_; }

private:
    void run();
    QImage render(const QSize& size);  // with contextMutex_ held

    mpv_render_context* const context_;
    const Deliver deliver_;
    std::mutex contextMutex_;
    std::mutex mutex_;  // guards the fields below
    std::condition_variable wake_;
    bool updatePending_ = false;
    bool redrawPending_ = false;
    bool delivered_ = false;
    bool stopping_ = false;
    QSize size_;
    std::atomic<int> rotation_{0};
    std::atomic<double> lastRenderMs_{0};
    std::atomic<uint64_t> generation_{0};
    std::thread thread_;
};

}  // namespace tessaly
