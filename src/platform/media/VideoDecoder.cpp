#include "platform/media/VideoDecoder.h"

#include "platform/media/PresentationStamps.h"
#include "platform/system/Cancellation.h"

#include <algorithm>
#include <limits>

namespace tessaly {

namespace {

using i128 = __int128;

int64_t clampTo64(i128 v) {
    if (v > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
    if (v < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

i128 floorDivide(i128 a, i128 b) {
    i128 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

}  // namespace

VideoDecoder::VideoDecoder(const QString& path, int threads, std::stop_token stop) {
    std::string error;
    input_ = ff::openInput(path.toStdString(), stop, &error);
    throwIfCancelled(stop);
    if (!input_) throw MediaReadError("The file could not be opened: " + error);
    for (unsigned i = 0; i < input_->nb_streams; ++i) {
        AVStream* s = input_->streams[i];
        bool video = s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC);
        if (video && !stream_) stream_ = s;
        else s->discard = AVDISCARD_ALL;
    }
    if (!stream_) throw MediaReadError("The file does not contain a video track.");
    codec_ = ff::openDecoder(stream_, threads);
    if (!codec_) throw MediaReadError("The video track cannot be decoded.");
    if (input_->start_time != AV_NOPTS_VALUE) {
        startOffset_ = av_rescale_q(input_->start_time, AV_TIME_BASE_Q, stream_->time_base);
    }
    stamps_ = PresentationStamps::create(input_.get(), stream_);
    if (!stamps_ && lacksPresentationTimes(input_.get(), stream_)) fedTicks_.emplace();
}

VideoDecoder::~VideoDecoder() = default;

int VideoDecoder::readPacket(AVPacket* packet) {
    if (!held_) return readStamped(packet);
    av_packet_move_ref(packet, held_.get());
    held_.reset();
    return 0;
}

// The next packet, with its presentation time where the container stores
// none (AVI with B-frames): otherwise the decoder times each frame by the
// packet that made it come out, frames too late by the reordering, and the
// last few with no time at all. Where their order cannot be read, the
// packets go as they are.
int VideoDecoder::readStamped(AVPacket* packet) { return readWithStamps(input_.get(), stamps_.get(), packet); }

bool VideoDecoder::endsWantedFrames() {
    if (!wantedBefore_ || !(packet_->flags & AV_PKT_FLAG_KEY) || packet_->pts == AV_NOPTS_VALUE ||
        packet_->pts - startOffset_ < *wantedBefore_)
        return false;
    // Pictures shown before a keyframe but stored after it (an open GOP)
    // follow it at once: the next packet of the track tells.
    ff::PacketPtr next = ff::makePacket();
    while (readStamped(next.get()) >= 0) {
        if (next->stream_index != stream_->index) {
            av_packet_unref(next.get());
            continue;
        }
        const bool leading = next->pts == AV_NOPTS_VALUE || next->pts < packet_->pts;
        held_ = std::move(next);
        return !leading;
    }
    return true;
}

bool VideoDecoder::feedDecoder() {
    while (true) {
        int rc = readPacket(packet_.get());
        if (rc < 0) {
            // End of file (or an unreadable tail): drain the decoder.
            if (rc != AVERROR_EOF) readError_ = ff::errorText(rc);
            avcodec_send_packet(codec_.get(), nullptr);
            draining_ = true;
            return true;
        }
        bool ours = packet_->stream_index == stream_->index;
        if (ours && endsWantedFrames()) {
            // Every wanted frame is in the decoder already.
            av_packet_unref(packet_.get());
            avcodec_send_packet(codec_.get(), nullptr);
            draining_ = true;
            return true;
        }
        // A packet cut short by the file's end: the index promised more.
        if (ours && (packet_->flags & AV_PKT_FLAG_CORRUPT)) readError_ = "the file ends inside its video data";
        if (ours) {
            // Frame threads take the setting with each packet.
            const bool early = skipBefore_ && packet_->pts != AV_NOPTS_VALUE && packet_->duration > 0 &&
                               packet_->pts - startOffset_ + packet_->duration <= *skipBefore_;
            codec_->skip_frame = skipAll_ || early ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
            rc = avcodec_send_packet(codec_.get(), packet_.get());
            if (rc < 0 && rc != AVERROR(EAGAIN)) {
                noteDecodeError(rc);
            } else {
                ++packetsFed_;
                if (fedTicks_ && packet_->dts != AV_NOPTS_VALUE) fedTicks_->push_back(packet_->dts);
            }
        }
        av_packet_unref(packet_.get());
        if (ours) return true;
    }
}

ff::FramePtr VideoDecoder::next(std::stop_token stop) {
    ff::FramePtr frame = ff::makeFrame();
    while (!finished_) {
        throwIfCancelled(stop);
        int rc = avcodec_receive_frame(codec_.get(), frame.get());
        if (rc == 0) {
            int64_t pts = fedTicks_ ? shownTick(frame.get()) : frame->best_effort_timestamp;
            if (pts == AV_NOPTS_VALUE) {
                ++decodeErrors_;
                av_frame_unref(frame.get());
                continue;
            }
            frame->pts = pts - startOffset_;
            ++framesDecoded_;
            return frame;
        }
        if (rc == AVERROR_EOF) {
            finished_ = true;
        } else if (rc == AVERROR(EAGAIN)) {
            if (draining_) finished_ = true;  // cannot happen, but never spin
            else feedDecoder();
        } else {
            noteDecodeError(rc);
        }
    }
    return nullptr;
}

// A decoder that reorders holds back has_b_frames pictures, and stamps
// each frame it gives out with the decode time of the packet that made it
// come out (the end of the stream, when it drains): each frame shows at the
// tick of the packet fed that many before that one, as a player of such a
// file shows its frames, one per packet, in the order they come out.
int64_t VideoDecoder::shownTick(const AVFrame* frame) {
    std::deque<int64_t>& fed = *fedTicks_;
    if (fed.empty()) return frame->best_effort_timestamp;
    const auto delay = std::max<int64_t>(codec_->has_b_frames, 0);
    // Past the last packet when draining.
    int64_t out = int64_t(fed.size());
    if (!draining_ || frame->pkt_dts != AV_NOPTS_VALUE) {
        const auto it = std::find(fed.begin(), fed.end(), frame->pkt_dts);
        if (it == fed.end()) return frame->best_effort_timestamp;
        out = it - fed.begin();
    }
    const int64_t at = out - delay;
    const int64_t tick = at >= 0 ? fed[size_t(at)] : fed.front() + at * std::max<int64_t>(ticksForFrames(1), 1);
    // Later frames come out of later packets.
    fed.erase(fed.begin(), fed.begin() + std::max<int64_t>(at, 0));
    return tick;
}

void VideoDecoder::noteDecodeError(int code) {
    ++decodeErrors_;
    lastDecodeError_ = ff::errorText(code);
}

bool VideoDecoder::seek(int64_t ticks) {
    int rc = av_seek_frame(input_.get(), stream_->index, ticks + startOffset_, AVSEEK_FLAG_BACKWARD);
    resetDecoder();
    return rc >= 0;
}

void VideoDecoder::seekToStart() {
    int64_t first = stream_->start_time == AV_NOPTS_VALUE ? 0 : stream_->start_time;
    // The first frame's packet there is stamped with its decode time, before
    // its start when B-frames follow it: a seek to the start would land on
    // the packets after it.
    if (ff::hasNoIndex(input_.get()) && av_seek_frame(input_.get(), -1, 0, AVSEEK_FLAG_BYTE) >= 0) {
        resetDecoder();
        return;
    }
    if (av_seek_frame(input_.get(), stream_->index, first, AVSEEK_FLAG_BACKWARD) < 0 &&
        avformat_seek_file(input_.get(), stream_->index, std::numeric_limits<int64_t>::min(), first, first, 0) < 0) {
        av_seek_frame(input_.get(), -1, 0, AVSEEK_FLAG_BYTE);
    }
    resetDecoder();
}

ff::FramePtr VideoDecoder::seekToFrameAtOrBefore(int64_t ticks, std::stop_token stop) {
    // A seek lands on the keyframe at or before the target according to the
    // container, which may judge by decode time and land after `ticks`: step
    // the target back until the first frame starts at or before `ticks`.
    const int64_t first = firstTick();
    int64_t backoff = static_cast<int64_t>(std::max(1.0, 1.0 / av_q2d(stream_->time_base)));
    int64_t target = ticks;
    for (int attempt = 0; attempt < 6 && target > first; ++attempt) {
        if (seek(target)) {
            ff::FramePtr frame = next(stop);
            if (frame && frame->pts <= ticks) return frame;
            if (frame) target = std::min(target, frame->pts);
        }
        target -= backoff;
        backoff *= 2;
    }
    seekToStart();
    return next(stop);
}

bool VideoDecoder::canSkipNonReferenceFrames() const {
    AVCodecID id = codec_->codec_id;
    return (id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_HEVC) && frameDelayTicks() > 0;
}

void VideoDecoder::setSkipNonReferenceFrames(bool skip) {
    skipAll_ = skip;
    codec_->skip_frame = skip ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
}

int64_t VideoDecoder::frameDelayTicks() const { return ticksForFrames(framesInFlight() + 16 + 2); }

int64_t VideoDecoder::framesInFlightTicks() const { return ticksForFrames(framesInFlight()); }

int VideoDecoder::framesInFlight() const {
    return std::max(codec_->thread_count, 1) + std::max(codec_->has_b_frames, 0);
}

int64_t VideoDecoder::ticksForFrames(int frames) const {
    AVRational rate = stream_->avg_frame_rate.num > 0 ? stream_->avg_frame_rate : stream_->r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) return 0;
    return av_rescale_q(frames, av_inv_q(rate), stream_->time_base);
}

void VideoDecoder::resetDecoder() {
    held_.reset();
    if (stamps_) stamps_->reset();
    if (fedTicks_) fedTicks_->clear();
    avcodec_flush_buffers(codec_.get());
    draining_ = false;
    finished_ = false;
    readError_.clear();
}

std::optional<int64_t> VideoDecoder::indexedKeyframeAtOrBefore(int64_t ticks) const {
    const AVIndexEntry* entry =
        avformat_index_get_entry_from_timestamp(stream_, ticks + startOffset_, AVSEEK_FLAG_BACKWARD);
    if (!entry || !(entry->flags & AVINDEX_KEYFRAME)) return std::nullopt;
    return entry->timestamp - startOffset_;
}

int64_t VideoDecoder::firstTick() const {
    return stream_->start_time == AV_NOPTS_VALUE ? 0 : stream_->start_time - startOffset_;
}

MediaTime VideoDecoder::timeOf(int64_t ticks) const {
    AVRational tb = stream_->time_base;
    if (tb.num == 1) return MediaTime::make(ticks, tb.den);
    i128 v = static_cast<i128>(ticks) * tb.num;
    if (v == clampTo64(v)) return MediaTime::make(static_cast<int64_t>(v), tb.den);
    return MediaTime::fromSeconds(static_cast<double>(ticks) * av_q2d(tb), tb.den);
}

int64_t VideoDecoder::ticksAtOrBefore(const MediaTime& t) const {
    if (t.isPositiveInfinity()) return std::numeric_limits<int64_t>::max();
    if (!t.isNumeric()) return std::numeric_limits<int64_t>::min();
    AVRational tb = stream_->time_base;
    return clampTo64(floorDivide(static_cast<i128>(t.value) * tb.den, static_cast<i128>(t.timescale) * tb.num));
}

int64_t VideoDecoder::ticksAtOrAfter(const MediaTime& t) const {
    if (t.isPositiveInfinity()) return std::numeric_limits<int64_t>::max();
    if (!t.isNumeric()) return std::numeric_limits<int64_t>::min();
    AVRational tb = stream_->time_base;
    return clampTo64(-floorDivide(-static_cast<i128>(t.value) * tb.den, static_cast<i128>(t.timescale) * tb.num));
}

}  // namespace tessaly
