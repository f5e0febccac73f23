#pragma once

// The track placer: takes each output track's segments one after another
// and places their packets on the track, where the muxer receives them.

#include "platform/media/passthrough/PacketReader.h"

namespace tessaly::passthrough {

class TrackPlacer {
public:
    TrackPlacer(std::deque<Tap>& taps, std::deque<Reader>& readers, PacketReader& reader)
        : taps_(taps), readers_(readers), reader_(reader) {}

    // Places the track's next packets until one is ready or the track is done.
    bool prepare(OutTrack& track);

private:
    void endTrack(OutTrack& track);
    void finishTap(const Tap& tap);
    void placeVideo(OutTrack& track, Tap& tap, AVPacket* pkt);
    int64_t laterKeysDecodedAhead(const OutTrack& track) const;
    void placeAudio(OutTrack& track, Tap& tap, Queued& item);
    void placeOther(OutTrack& track, Tap& tap, AVPacket* pkt);
    void push(OutTrack& track, AVPacket* src, int64_t pts, int64_t dts, int64_t duration);
    void startSequence(OutTrack& track);

    std::deque<Tap>& taps_;
    std::deque<Reader>& readers_;
    PacketReader& reader_;
};

}  // namespace tessaly::passthrough
