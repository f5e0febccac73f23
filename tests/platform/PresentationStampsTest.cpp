/*
 * Checks the presentation times worked out for AVI video that is stored without them. One test
 * feeds hand-written order counts to OutputOrder; the others run exported clips through
 * PresentationStamps and readWithStamps and hold the result against FFmpeg's own decoder. Stamped
 * packets and decoded frames are matched by byte position in the file, which both sides know
 * without relying on any timestamp.
 */
#include "platform/media/PresentationStamps.h"

#include "fixtures/PassthroughFixtures.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

using namespace tessaly;
namespace fx = tessaly::fixtures;

namespace {

struct Picture {
    int orderCount;
    // Order counts are comparable only between two restarts: in the IDR case 0, 4, 2 occurs twice,
    // and the second run takes places 3, 5, 4 after the first run's 0, 2, 1.
    bool restarts = false;
};

// The place of each picture among those shown, or nullopt when the order
// is refused at the picture `refusedAt`.
struct OrderCase {
    const char* name;
    int reorder;
    std::vector<Picture> pictures;
    // Indexed by decode order: {0, 3, 1, 2, ...} means the second picture added is shown fourth.
    // Left empty for refused cases, which end before places are compared.
    std::vector<int64_t> places;
    std::optional<size_t> refusedAt;
};

}  // namespace

TEST(OutputOrder, PlacesPicturesAsTheDecoderShowsThem) {
    const OrderCase cases[] = {
        {"B-frames after their reference", 1, {{0, true}, {6}, {2}, {4}, {12}, {8}, {10}}, {0, 3, 1, 2, 6, 4, 5}},
        {"pyramid of B-frames", 2, {{0, true}, {8}, {4}, {2}, {6}, {16}, {12}, {10}, {14}}, {0, 4, 2, 1, 3, 8, 6, 5, 7}},
        {"an IDR picture shows every picture held first", 2, {{0, true}, {4}, {2}, {0, true}, {4}, {2}},
         {0, 2, 1, 3, 5, 4}},
        {"no reordering", 0, {{0, true}, {2}, {4}}, {0, 1, 2}},
        {"a picture before one shown", 1, {{0, true}, {4}, {2}, {1}}, {}, 3},
        {"one order count twice", 2, {{0, true}, {4}, {4}}, {}, 2},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        OutputOrder order(c.reorder);
        std::optional<size_t> refused;
        for (size_t i = 0; i < c.pictures.size() && !refused; ++i) {
            if (!order.add(int64_t(i), c.pictures[i].orderCount, c.pictures[i].restarts)) refused = i;
        }
        // Comparing the optionals covers both directions: a refusal nobody expected fails, and so
        // does an expected one that never came or came at another picture.
        EXPECT_EQ(refused, c.refusedAt);
        if (refused) {
            EXPECT_FALSE(order.problem().empty());
            continue;
        }
        // Must come before the places are read: the last pictures have no successor to push them
        // out, so only the end of input settles their order.
        order.finish();
        for (size_t i = 0; i < c.places.size(); ++i) EXPECT_EQ(order.shownAt(int64_t(i)), c.places[i]) << "picture " << i;
    }
}

namespace {

// The presentation time each video packet (by its place in the file) gets
// when read from `fromSeconds` on.
std::map<int64_t, int64_t> stampedTimes(const std::filesystem::path& file, double fromSeconds) {
    std::map<int64_t, int64_t> times;
    ff::InputPtr in = ff::openInput(file.string());
    if (!in) return times;
    const int video = av_find_best_stream(in.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    AVStream* st = in->streams[video];
    std::unique_ptr<PresentationStamps> stamps = PresentationStamps::create(in.get(), st);
    EXPECT_NE(stamps, nullptr);
    // The backward flag lands on the keyframe at or before the wanted time, so decoding could
    // start there.
    if (fromSeconds > 0) av_seek_frame(in.get(), video, av_rescale_q(int64_t(fromSeconds * 1000), {1, 1000}, st->time_base),
                                       AVSEEK_FLAG_BACKWARD);
    ff::PacketPtr pkt = ff::makePacket();
    std::optional<int64_t> lastDts;
    while (readWithStamps(in.get(), stamps.get(), pkt.get()) >= 0) {
        if (pkt->stream_index == video) {
            EXPECT_NE(pkt->pts, AV_NOPTS_VALUE);
            EXPECT_LE(pkt->dts, pkt->pts) << "at " << pkt->pos;
            if (lastDts) EXPECT_LT(*lastDts, pkt->dts);
            lastDts = pkt->dts;
            // Two packets with the same position would share one entry; the caller's size check
            // against the decoded frames would then fail.
            times[pkt->pos] = pkt->pts;
        }
        av_packet_unref(pkt.get());
    }
    // The loop stops on any negative result, be it the end of the file or an error, so a failure
    // of the stamps has to be asked for separately.
    EXPECT_FALSE(stamps->failed()) << stamps->problem();
    return times;
}

// The places in the file of the packets of the frames a straight decode
// shows, in the order it shows them.
std::vector<int64_t> decodedOrder(const std::filesystem::path& file) {
    std::vector<int64_t> order;
    ff::InputPtr in = ff::openInput(file.string());
    const int video = av_find_best_stream(in.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    ff::CodecContextPtr decoder = ff::openDecoder(in->streams[video], 1);
    ff::PacketPtr pkt = ff::makePacket();
    ff::FramePtr frame = ff::makeFrame();
    // One packet may give no frame or several, so the decoder is emptied after each send until it
    // has nothing more to give.
    auto drain = [&] {
        while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
            order.push_back(frame->pkt_pos);
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(in.get(), pkt.get()) >= 0) {
        if (pkt->stream_index == video) {
            avcodec_send_packet(decoder.get(), pkt.get());
            drain();
        }
        av_packet_unref(pkt.get());
    }
    // A null packet starts the flush: frames still held back for reordering come out only now, and
    // without them the order would lack its tail.
    avcodec_send_packet(decoder.get(), nullptr);
    drain();
    return order;
}

}  // namespace

// H.264 with B-frames in AVI: every frame's presentation time is the tick
// of its place in a straight decode's output, read from the start or from a
// keyframe after a seek alike.
TEST(PresentationStamps, TimesFramesInTheDecodersOutputOrder) {
    const auto file = fx::exportClip(fx::ExportClip::aviH264Mp3);
    const std::map<int64_t, int64_t> fromStart = stampedTimes(file, 0);
    const std::vector<int64_t> shown = decodedOrder(file);
    ASSERT_EQ(shown.size(), 200u);
    ASSERT_EQ(fromStart.size(), shown.size());
    // With equal sizes and a distinct tick for each frame, no packet is left unchecked.
    for (size_t n = 0; n < shown.size(); ++n) EXPECT_EQ(fromStart.at(shown[n]), int64_t(n)) << "frame " << n;
    // This clip has keyframes at 2.8, 4.8 and 5.8 s, so the first seek hits one exactly and the
    // second falls back from 5.0 to 4.8.
    for (double seconds : {2.8, 5.0}) {
        SCOPED_TRACE(seconds);
        const std::map<int64_t, int64_t> fromKeyframe = stampedTimes(file, seconds);
        ASSERT_FALSE(fromKeyframe.empty());
        // Stamps must not count from zero after a seek: each packet keeps the tick it had when
        // read from the start.
        for (const auto& [pos, pts] : fromKeyframe) EXPECT_EQ(pts, fromStart.at(pos));
    }
}

// Only AVI video with B-frames lacks presentation times, and only H.264's
// order is read from its pictures.
TEST(PresentationStamps, OnlyAviVideoWithBFramesNeedsThem) {
    struct Row {
        fx::ExportClip clip;
        // Kept apart from `stamped` because MPEG-4 with B-frames lacks times too, yet create
        // returns null for it.
        bool lacks;
        bool stamped;
    };
    const Row rows[] = {{fx::ExportClip::aviH264Mp3, true, true},
                        {fx::ExportClip::aviMpeg4BFrames, true, false},
                        {fx::ExportClip::aviMp3, false, false},
                        {fx::ExportClip::h264Aac, false, false}};
    for (const Row& row : rows) {
        const auto file = fx::exportClip(row.clip);
        SCOPED_TRACE(file.filename().string());
        ff::InputPtr in = ff::openInput(file.string());
        ASSERT_TRUE(in);
        const AVStream* st = in->streams[av_find_best_stream(in.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)];
        EXPECT_EQ(lacksPresentationTimes(in.get(), st), row.lacks);
        EXPECT_EQ(PresentationStamps::create(in.get(), st) != nullptr, row.stamped);
    }
}
