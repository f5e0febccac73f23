#pragma once

// Presentation times for video stored without them. An AVI file stores its
// frames in decode order, one per tick of a fixed clock, and says nothing of
// the order they are shown in: FFmpeg's reader gives frames that are
// reordered (B-frames) a decode time only. The times a player shows them at
// are the same clock's ticks taken in the order the decoder outputs them.
// For H.264 that order is the pictures' order counts (pic_order_cnt, read
// from each picture's slice header by FFmpeg's parser), which restart at
// every IDR picture, as output by a decoder that holds back as many frames
// as the stream reorders (its `video_delay`).

#include "platform/media/FFmpeg.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>

namespace tessaly {

// Whether the demuxer gives the stream's packets decode times only while
// its frames are shown in another order: AVI video with B-frames.
bool lacksPresentationTimes(const AVFormatContext* fmt, const AVStream* st);

// The order in which a decoder that holds back `reorder` frames outputs
// pictures handed to it in decode order: each picture's place among the
// shown ones. A picture whose order count falls before one already shown
// (the decoder would show it out of order), or one shown far later than it
// is stored, makes the order unknown.
class OutputOrder {
public:
    explicit OutputOrder(int reorder) : reorder_(reorder) {}

    // The next picture in decode order: its order count, and whether it
    // starts a new run of counts (an IDR picture, before which every picture
    // held is shown). False when the order cannot be known.
    bool add(int64_t position, int orderCount, bool restarts);
    // Shows every picture held (the end of the stream).
    void finish();
    // The place of the picture at a decode position among the shown ones,
    // once known.
    std::optional<int64_t> shownAt(int64_t position) const;
    // Forgets what is known of pictures before `position`.
    void forgetBefore(int64_t position);
    const std::string& problem() const { return problem_; }

private:
    void showFirst();

    int reorder_;
    int64_t run_ = 0;
    int64_t shown_ = 0;
    std::optional<std::pair<int64_t, int>> lastShown_;  // run and order count
    std::set<std::tuple<int64_t, int, int64_t>> held_;   // run, order count, position
    std::map<int64_t, int64_t> places_;                  // position -> place
    std::string problem_;
};

// Gives the packets of one H.264 stream that lacks presentation times, read
// in decode order, the times their frames are shown at: the decode time of
// the packet stored at the frame's place in the output order. Each decode
// time moves back by the reordering, so that no frame is decoded after it
// shows. Reading starts at a keyframe (after a seek, call reset()); packets
// before the first keyframe pass unchanged. A packet waits until the frames
// shown before it are known, at most a few frames. Once the order cannot be
// known, every packet passes unchanged and failed() says why.
class PresentationStamps {
public:
    // Null unless the stream lacks presentation times and is H.264.
    static std::unique_ptr<PresentationStamps> create(const AVFormatContext* fmt, const AVStream* st);
    ~PresentationStamps();

    // Takes the stream's next packet (a reference to its data). After
    // finish(), packets pass as they are.
    void push(const AVPacket* pkt);
    // The next packet in decode order whose times are known; null when none is.
    ff::PacketPtr pop();
    // The stream has ended: every packet held can be popped.
    void finish();
    // The next packet comes after a seek.
    void reset();

    bool failed() const { return !problem_.empty(); }
    const std::string& problem() const { return problem_; }
    int streamIndex() const { return stream_->index; }

private:
    explicit PresentationStamps(const AVStream* st);
    bool parse(const AVPacket* pkt, bool& restarts, int& orderCount);
    void release();
    void fail(const std::string& why);
    int64_t slot(int64_t position) const;

    struct Held {
        ff::PacketPtr packet;
        int64_t position = 0;
    };

    const AVStream* stream_;
    int reorder_ = 0;
    int64_t frameTicks_ = 1;
    struct ParserDeleter { void operator()(AVCodecParserContext* p) const { av_parser_close(p); } };
    std::unique_ptr<AVCodecParserContext, ParserDeleter> parser_;
    ff::CodecContextPtr parserCodec_;
    int nalLengthSize_ = 0;  // 0: start codes
    bool started_ = false;
    bool finished_ = false;
    int64_t received_ = 0;              // packets taken from the first keyframe on
    std::deque<int64_t> slots_;         // their decode times, from slotBase_ on
    int64_t slotBase_ = 0;
    std::deque<Held> held_;             // decode order
    std::deque<ff::PacketPtr> ready_;   // decode order, times known
    std::optional<OutputOrder> order_;
    std::string problem_;
};

// Reads the next packet as ff::readFrame does; the packets of the stream
// `stamps` is for (when given) come with their presentation times, each as
// soon as they are known and the rest at the end of the file.
int readWithStamps(AVFormatContext* fmt, PresentationStamps* stamps, AVPacket* pkt);

}  // namespace tessaly
