#include "platform/media/MpvFrameRenderer.h"

#include <mpv/render.h>

#include <QElapsedTimer>
#include <QTransform>

#include <utility>

namespace tessaly {

MpvFrameRenderer::MpvFrameRenderer(mpv_render_context* context, Deliver deliver)
    : context_(context), deliver_(std::move(deliver)), thread_([this] { run(); }) {}

MpvFrameRenderer::~MpvFrameRenderer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void MpvFrameRenderer::onUpdate(void* renderer) {
    auto* self = static_cast<MpvFrameRenderer*>(renderer);
    {
        std::lock_guard lock(self->mutex_);
        self->updatePending_ = true;
    }
    self->wake_.notify_one();
}

void MpvFrameRenderer::setSize(const QSize& size) {
    {
        std::lock_guard lock(mutex_);
        if (size == size_) return;
        size_ = size;
        redrawPending_ = delivered_;
    }
    wake_.notify_one();
}

void MpvFrameRenderer::setRotation(int degrees) {
    {
        std::lock_guard lock(mutex_);
        if (rotation_.exchange(degrees) == degrees) return;
        redrawPending_ = delivered_;
    }
    wake_.notify_one();
}

QImage MpvFrameRenderer::renderNow(const QSize& size) {
    std::lock_guard use(contextMutex_);
    return render(size);
}

// mpv paces video on the renders, so every new frame is rendered at once,
// whether or not a view is showing it.
void MpvFrameRenderer::run() {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return stopping_ || updatePending_ || redrawPending_; });
        if (stopping_) return;
        const bool update = std::exchange(updatePending_, false);
        bool redraw = std::exchange(redrawPending_, false);
        const QSize size = size_;
        // Read before mpv hands over its frame.
        const uint64_t generation = generation_;
        lock.unlock();
        QImage image;
        QElapsedTimer timer;
        timer.start();
        {
            std::lock_guard use(contextMutex_);
            if (update && (mpv_render_context_update(context_) & MPV_RENDER_UPDATE_FRAME)) redraw = true;
            if (redraw) image = render(size);
        }
        if (!image.isNull()) lastRenderMs_ = timer.nsecsElapsed() / 1e6;
        lock.lock();
        if (image.isNull()) continue;
        // Marked before the hand-over, so that a size change the owner makes
        // on seeing this frame draws it again.
        delivered_ = true;
        // A size change that came while this frame was drawn found nothing
        // delivered yet to draw again: draw it again here, or the first
        // picture would stay at the old size until the next frame.
        if (size_ != size) redrawPending_ = true;
        lock.unlock();
        deliver_(std::move(image), generation);
        lock.lock();
    }
}

QImage MpvFrameRenderer::render(const QSize& uprightSize) {
    if (uprightSize.isEmpty()) return {};
    const int rotation = rotation_;
    const QSize size = rotation % 180 ? uprightSize.transposed() : uprightSize;
    QImage image(size, QImage::Format_RGB32);
    int dims[2] = {size.width(), size.height()};
    size_t stride = static_cast<size_t>(image.bytesPerLine());
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_SW_SIZE, dims},
        {MPV_RENDER_PARAM_SW_FORMAT, const_cast<char*>("bgr0")},
        {MPV_RENDER_PARAM_SW_STRIDE, &stride},
        {MPV_RENDER_PARAM_SW_POINTER, image.bits()},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    if (mpv_render_context_render(context_, params) < 0) return {};
    // mpv leaves the padding byte at 0; Qt's RGB32 wants it opaque, and then
    // paints the frame onto the window's buffer as a plain copy.
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) line[x] |= 0xff000000u;
    }
    if (rotation == 0) return image;
    return image.transformed(QTransform().rotate(rotation));
}

}  // namespace tessaly
