#pragma once

// The packet reader: reads each window of an input in one pass and queues
// on its taps the packets their segments keep.

#include "platform/media/passthrough/SegmentPlan.h"

namespace tessaly::passthrough {

class PacketReader {
public:
    PacketReader(std::deque<Tap>& taps, std::deque<Reader>& readers, InputPool& pool, std::stop_token stop)
        : taps_(taps), readers_(readers), pool_(pool), stop_(std::move(stop)) {}

    // Reads the tap's input until the tap has a packet or is complete.
    void fill(Tap& target);
    // Hands the input back once every window of the reader is complete.
    void releaseIfDone(Reader& r);

private:
    void open(Reader& r);
    void stampVideo(Reader& r);
    int read(Reader& r, AVPacket* pkt);
    void select(Reader& r);
    bool startsEarlyEnough(const Reader& r);
    void drain(Reader& r);
    bool done(const Reader& r) const;
    bool readOne(Reader& r, AVPacket* pkt, int64_t* bytes = nullptr);
    void readCutTail(Reader& r, AVPacket* first, int64_t* bytes);
    void hand(Reader& r, AVPacket* pkt, int64_t* bytes);
    void reachedEndOfFile(const Reader& r);
    bool readToIndexedEnd(const Reader& r, const Tap& tap) const;
    void take(Tap& tap, AVPacket* pkt);
    void takeVideo(Tap& tap, AVPacket* pkt, int64_t pts);
    void closeVideo(Tap& tap);
    void takeAudio(Tap& tap, AVPacket* pkt, int64_t pts);
    void takeOther(Tap& tap, AVPacket* pkt, int64_t pts);

    std::deque<Tap>& taps_;
    std::deque<Reader>& readers_;
    InputPool& pool_;
    std::stop_token stop_;
};

// Sound whose first packets share one stamp (a recorder that stamped them
// all at its start): the stream's first packet, and where the stamps
// become right again.
struct SoundPile {
    int64_t firstPos = -1;
    int64_t end = 0;  // stream ticks
};

// Reads the stream's first packets; the pile they make, if any. Files
// without one cost two sound packets.
std::optional<SoundPile> findSoundPile(AVFormatContext* fmt, int index, const std::stop_token& stop);

// "from 1.00 s to 2.00 s": the tap's window, for messages.
std::string secondsText(const Tap& tap);

}  // namespace tessaly::passthrough
