/*
 * Gives reordered H.264 packets from AVI their display times by ranking the pictures and lending
 * each the decode time stored at its rank. readWithStamps() drives it: a packet read goes into
 * push(), which parses its order count, hands that to OutputOrder and calls release(), and
 * finished packets come back through pop(). Positions count from the first keyframe and tie
 * together the held packets, the decode times and the places. Packets leave in the order they
 * arrived, since those waiting move on from the front. A failure lasts until reset() and lets
 * later packets through unchanged.
 */
#include "platform/media/PresentationStamps.h"

#include "platform/media/AnnexB.h"

#include <algorithm>
#include <string_view>

namespace tessaly {

namespace {

constexpr int kIdrSlice = 5;
constexpr int kNonIdrSlice = 1;

// Whether an H.264 access unit's picture is an IDR picture, which starts
// its order counts afresh.
bool isIdr(const AVPacket* pkt, int lengthSize) {
    const auto* data = pkt->data;
    for (size_t at : AnnexB::nalUnitHeaders(data, size_t(std::max(pkt->size, 0)), lengthSize)) {
        // The low five bits of an H.264 NAL header are its type; units ahead of the first slice,
        // such as parameter sets, are passed over.
        const int type = data[at] & 0x1F;
        if (type == kIdrSlice || type == kNonIdrSlice) return type == kIdrSlice;
    }
    return false;
}

}  // namespace

bool lacksPresentationTimes(const AVFormatContext* fmt, const AVStream* st) {
    return std::string_view(fmt->iformat->name) == "avi" && st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
           st->codecpar->video_delay > 0;
}

bool OutputOrder::add(int64_t position, int orderCount, bool restarts) {
    if (!problem_.empty()) return false;
    if (restarts) {
        // An IDR picture is output after everything before it, so the old run is emptied before
        // the new number is taken; a low count in the new run then still sorts after the old run's
        // counts.
        finish();
        ++run_;
    }
    const std::pair<int64_t, int> key{run_, orderCount};
    const auto same = held_.lower_bound({run_, orderCount, INT64_MIN});
    if ((lastShown_ && key <= *lastShown_) || (same != held_.end() && std::get<0>(*same) == run_ &&
                                               std::get<1>(*same) == orderCount)) {
        problem_ = "the decoder would show a picture after a later one";
        return false;
    }
    // With a reorder of 1 and counts 0, 4, 2, the second picture pushes out count 0 at place 0 and
    // the third is itself pushed out at place 1; count 4 gets place 2 from finish().
    held_.insert({run_, orderCount, position});
    while (held_.size() > size_t(std::max(reorder_, 0))) showFirst();
    return true;
}

void OutputOrder::finish() {
    while (!held_.empty()) showFirst();
}

void OutputOrder::showFirst() {
    const auto first = held_.begin();
    lastShown_ = {std::get<0>(*first), std::get<1>(*first)};
    places_[std::get<2>(*first)] = shown_++;
    held_.erase(first);
}

std::optional<int64_t> OutputOrder::shownAt(int64_t position) const {
    const auto it = places_.find(position);
    if (it == places_.end()) return std::nullopt;
    return it->second;
}

void OutputOrder::forgetBefore(int64_t position) { places_.erase(places_.begin(), places_.lower_bound(position)); }

std::unique_ptr<PresentationStamps> PresentationStamps::create(const AVFormatContext* fmt, const AVStream* st) {
    if (!lacksPresentationTimes(fmt, st) || st->codecpar->codec_id != AV_CODEC_ID_H264) return nullptr;
    std::unique_ptr<PresentationStamps> stamps(new PresentationStamps(st));
    if (!stamps->parser_ || !stamps->parserCodec_) return nullptr;
    return stamps;
}

PresentationStamps::PresentationStamps(const AVStream* st) : stream_(st), reorder_(st->codecpar->video_delay) {
    const AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
    if (rate.num > 0 && rate.den > 0) frameTicks_ = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(rate), st->time_base));
    const AVCodecParameters* par = st->codecpar;
    // avcC extradata gives the size of the NAL length fields; else start codes.
    if (par->extradata_size > 6 && par->extradata[0] == 1) nalLengthSize_ = (par->extradata[4] & 3) + 1;
    reset();
}

PresentationStamps::~PresentationStamps() = default;

void PresentationStamps::reset() {
    // The parser carries state from earlier pictures into its order counts, so reading on after a
    // seek needs a new one.
    parser_.reset(av_parser_init(AV_CODEC_ID_H264));
    parserCodec_.reset(avcodec_alloc_context3(nullptr));
    if (parserCodec_ && avcodec_parameters_to_context(parserCodec_.get(), stream_->codecpar) < 0) parserCodec_.reset();
    // Each packet is one access unit: the parser reads its headers and
    // leaves the data as it is.
    if (parser_) parser_->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    started_ = finished_ = false;
    received_ = slotBase_ = 0;
    slots_.clear();
    held_.clear();
    ready_.clear();
    order_.reset();
    problem_.clear();
}

bool PresentationStamps::parse(const AVPacket* pkt, bool& restarts, int& orderCount) {
    uint8_t* out = nullptr;
    int outSize = 0;
    av_parser_parse2(parser_.get(), parserCodec_.get(), &out, &outSize, pkt->data, pkt->size, AV_NOPTS_VALUE,
                     AV_NOPTS_VALUE, pkt->pos);
    // A packet without a picture, or with a field of one: no frame of its own.
    if (parser_->picture_structure != AV_PICTURE_STRUCTURE_FRAME) return false;
    orderCount = parser_->output_picture_number;
    restarts = isIdr(pkt, nalLengthSize_);
    return true;
}

void PresentationStamps::push(const AVPacket* pkt) {
    ff::PacketPtr copy = ff::makePacket();
    if (!copy || av_packet_ref(copy.get(), pkt) < 0) {
        fail("out of memory");
        return;
    }
    if (failed() || finished_ || (!started_ && !(pkt->flags & AV_PKT_FLAG_KEY))) {
        ready_.push_back(std::move(copy));
        return;
    }
    if (!started_) {
        started_ = true;
        order_.emplace(reorder_);
    }
    // Decode times become display times, so a repeated one would show two frames at the same
    // moment. The packet joins held_ first so that fail() passes it on after the older ones.
    if (pkt->dts == AV_NOPTS_VALUE || (!slots_.empty() && pkt->dts <= slots_.back())) {
        held_.push_back({std::move(copy), received_});
        fail("a frame has no decode time of its own");
        return;
    }
    bool restarts = false;
    int orderCount = 0;
    const bool parsed = parse(pkt, restarts, orderCount);
    const int64_t position = received_++;
    slots_.push_back(pkt->dts);
    held_.push_back({std::move(copy), position});
    if (!parsed) {
        fail("a packet holds no whole frame");
        return;
    }
    if (!order_->add(position, orderCount, restarts)) {
        fail(order_->problem());
        return;
    }
    release();
}

// The decode time of the packet at a decode position; before the first and
// past the last, counted on at the frame rate.
int64_t PresentationStamps::slot(int64_t position) const {
    // With decode times 10, 11, 12 from base 0 and one tick a frame, position -1 gives 9 and
    // position 3 gives 13.
    const int64_t index = position - slotBase_;
    if (index < 0) return slots_.front() + index * frameTicks_;
    if (index >= int64_t(slots_.size())) return slots_.back() + (index - int64_t(slots_.size()) + 1) * frameTicks_;
    return slots_[size_t(index)];
}

void PresentationStamps::release() {
    while (!held_.empty()) {
        Held& front = held_.front();
        const auto place = order_->shownAt(front.position);
        // A frame can rank past the packets received, where the decode time is still to come; it
        // waits, unless the stream has ended and slot() may count on.
        if (!place || (*place >= received_ && !finished_)) break;
        AVPacket* pkt = front.packet.get();
        // Decode times 10, 11, 12 with a reorder of 1 and places 0, 2, 1 come out as pts 10, 12,
        // 11 and dts 9, 10, 11, so no dts passes its pts.
        pkt->pts = slot(*place);
        pkt->dts = slot(front.position - reorder_);
        ready_.push_back(std::move(front.packet));
        held_.pop_front();
    }
    // What the packets still to come can need.
    const int64_t next = held_.empty() ? received_ : held_.front().position;
    order_->forgetBefore(next);
    // Decode times reach back reorder_ positions, so those slots stay; one slot is kept in any
    // case because slot() counts on from it.
    while (slotBase_ < next - reorder_ && slots_.size() > 1) {
        slots_.pop_front();
        ++slotBase_;
    }
}

void PresentationStamps::finish() {
    if (finished_) return;
    // Set before release(), which needs it to let through frames placed past the last packet.
    finished_ = true;
    if (failed() || !order_) return;
    order_->finish();
    release();
}

ff::PacketPtr PresentationStamps::pop() {
    if (ready_.empty()) return nullptr;
    ff::PacketPtr next = std::move(ready_.front());
    ready_.pop_front();
    return next;
}

void PresentationStamps::fail(const std::string& why) {
    // The first reason is kept. Later packets go straight to ready_, so emptying held_ into it
    // here keeps the decode order.
    if (problem_.empty()) problem_ = why;
    // Everything held passes as it came.
    for (Held& h : held_) ready_.push_back(std::move(h.packet));
    held_.clear();
}

int readWithStamps(AVFormatContext* fmt, PresentationStamps* stamps, AVPacket* pkt) {
    while (true) {
        ff::PacketPtr ready = stamps ? stamps->pop() : nullptr;
        if (ready) {
            av_packet_move_ref(pkt, ready.get());
            return 0;
        }
        const int rc = ff::readFrame(fmt, pkt);
        if (!stamps || (rc >= 0 && pkt->stream_index != stamps->streamIndex())) return rc;
        // The end of the file or a read error first drains the stamps; the code is returned by a
        // call that finds nothing left to pop.
        if (rc < 0) {
            stamps->finish();
            ready = stamps->pop();
            if (!ready) return rc;
            av_packet_move_ref(pkt, ready.get());
            return 0;
        }
        // A packet cut short by the file's end is the last: it follows
        // those held, as it is.
        if (pkt->flags & AV_PKT_FLAG_CORRUPT) stamps->finish();
        stamps->push(pkt);
        av_packet_unref(pkt);
    }
}

}  // namespace tessaly
