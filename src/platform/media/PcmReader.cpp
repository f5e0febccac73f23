/*
 * Decodes the chosen audio tracks of a file, converts them to one rate and channel count, and sums
 * them into timed float buffers. Data is pulled: read() asks mixReady() whether enough is queued,
 * and while it is not, readPacket() takes one packet, decode() turns it into frames and append()
 * resamples these onto the queue of their track. Queues and mix are placed on one axis, counted in
 * output sample frames from the start of the file, so rate_ and channels_ must be settled in the
 * constructor before anything is queued. At the end of input the decoders and resamplers are
 * drained, and the remaining sound comes out, if need be in a shorter last buffer.
 */
#include "platform/media/PcmReader.h"

#include "platform/system/Cancellation.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <algorithm>
#include <limits>

namespace tessaly {

struct PcmReader::Track {
    AVStream* stream = nullptr;
    ff::CodecContextPtr codec;
    ff::SwrPtr swr;
    // The input format swr was built for; append() builds a new resampler when a frame differs
    // from it.
    AVChannelLayout inLayout{};
    int inRate = 0;
    int inFormat = -1;
    std::vector<float> data;  // interleaved output samples, from `head`
    size_t head = 0;
    int64_t position = 0;     // output sample frame of data[head]
    bool started = false;
    bool finished = false;

    // A channel layout can own a heap-allocated channel map, so it needs an explicit release.
    ~Track() { av_channel_layout_uninit(&inLayout); }
    int64_t frames(int channels) const { return static_cast<int64_t>(data.size() - head) / channels; }
    // Exclusive: the output frame just after the last one queued.
    int64_t end(int channels) const { return position + frames(channels); }
};

PcmReader::PcmReader(const QString& path, Options options, std::stop_token stop) : options_(std::move(options)) {
    std::string error;
    input_ = ff::openInput(path.toStdString(), stop, &error);
    throwIfCancelled(stop);
    if (!input_) throw Error("The file could not be opened: " + error);
    std::vector<int> chosen;
    if (options_.trackIDs.empty()) {
        for (unsigned i = 0; i < input_->nb_streams; ++i) {
            if (input_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) chosen.push_back(static_cast<int>(i));
        }
    } else {
        for (int id : options_.trackIDs) {
            int index = ff::streamIndexForTrackID(input_.get(), id);
            if (index < 0 || input_->streams[index]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
                throw Error("The file has no audio track with id " + std::to_string(id) + ".");
            }
            // An id listed twice is taken once; otherwise its sound would be added to the mix
            // twice.
            if (std::find(chosen.begin(), chosen.end(), index) == chosen.end()) chosen.push_back(index);
        }
    }
    if (chosen.empty()) throw Error("The file does not contain an audio track.");
    // The demuxer then drops the packets of all streams except those switched back on below.
    for (unsigned i = 0; i < input_->nb_streams; ++i) input_->streams[i]->discard = AVDISCARD_ALL;
    for (int index : chosen) {
        auto track = std::make_unique<Track>();
        track->stream = input_->streams[index];
        track->stream->discard = AVDISCARD_DEFAULT;
        // Decoded, such sound would be one packet long: a level or a
        // transcript of the rest would be made up.
        if (ff::allSamplesAtOneTime(track->stream))
            throw Error("The sound has no usable times (all its samples are stamped at one time): the file is "
                        "damaged.");
        track->codec = ff::openDecoder(track->stream, 1);
        if (!track->codec) throw Error("The audio track cannot be decoded.");
        // Without options the mix takes the highest rate and the largest channel count found:
        // 44100 Hz stereo with 48000 Hz mono gives 48000 Hz stereo.
        rate_ = std::max(rate_, track->codec->sample_rate);
        channels_ = std::max(channels_, track->codec->ch_layout.nb_channels);
        tracks_.push_back(std::move(track));
    }
    if (options_.sampleRate > 0) rate_ = options_.sampleRate;
    if (options_.channels > 0) channels_ = options_.channels;
    if (rate_ <= 0 || channels_ <= 0) throw Error("The audio format is not supported.");
    // At least one frame per buffer, so that each successful read() moves position_ forward.
    options_.framesPerBuffer = std::max(options_.framesPerBuffer, 1);
    // In AV_TIME_BASE units (microseconds). append() subtracts it, so time zero is where the file
    // starts, even if its timestamps begin elsewhere.
    if (input_->start_time != AV_NOPTS_VALUE) startOffset_ = input_->start_time;
}

// Defined here because destroying the tracks needs the complete Track type.
PcmReader::~PcmReader() = default;

bool PcmReader::read(Buffer& buffer, std::stop_token stop) {
    int64_t end = 0;
    while (!mixReady(&end)) {
        throwIfCancelled(stop);
        bool allFinished = std::all_of(tracks_.begin(), tracks_.end(), [](const auto& t) { return t->finished; });
        if (allFinished) return false;
        readPacket();
    }
    // mixReady() leaves at least framesPerBuffer frames before `end` until all tracks have
    // finished, so only the tail can give a shorter buffer.
    const int64_t count = std::min<int64_t>(options_.framesPerBuffer, end - position_);
    const int64_t last = position_ + count;
    buffer.time = MediaTime::make(position_, rate_);
    buffer.frames = static_cast<int>(count);
    // Starts as silence: tracks are added on top, and where a track has no sound nothing is added.
    buffer.samples.assign(static_cast<size_t>(count * channels_), 0.0f);
    for (auto& t : tracks_) {
        if (!t->started) continue;
        // The overlap of the queue with this buffer. For a track that begins after `last`, `to` is
        // below `from` and the loop adds nothing.
        int64_t from = std::max(position_, t->position), to = std::min(last, t->end(channels_));
        const float* src = t->data.data() + t->head + (from - t->position) * channels_;
        float* dst = buffer.samples.data() + (from - position_) * channels_;
        for (int64_t i = 0; i < (to - from) * channels_; ++i) dst[i] += src[i];
        // Drop what lies before the next buffer.
        int64_t used = std::clamp<int64_t>(last - t->position, 0, t->frames(channels_));
        // With position 1000, 500 frames queued and `last` 1200, 200 frames go. A queue starting
        // after `last` loses none; frames of a late track that lie before the mix position are
        // dropped unheard.
        t->head += static_cast<size_t>(used * channels_);
        t->position += used;
        // Erasing only once more than half is consumed keeps the move smaller than what it frees,
        // instead of shifting the queue on each read.
        if (t->head > t->data.size() / 2) {
            t->data.erase(t->data.begin(), t->data.begin() + static_cast<ptrdiff_t>(t->head));
            t->head = 0;
        }
    }
    position_ = last;
    return true;
}

// Tells whether a buffer can be mixed, and sets `end` to the frame up to which the mix is
// complete. The slowest unfinished track sets that limit, since it may still bring sound beyond
// it; finished tracks do not hold it back.
bool PcmReader::mixReady(int64_t* end) {
    // A track without audio yet holds the mix back until the others are ten
    // seconds ahead: interleaved files bring it by then unless it starts later.
    int64_t ahead = 0;
    for (const auto& t : tracks_) {
        // Before the first buffer there is no mix position yet, so a track's own start is used
        // instead.
        if (t->started) ahead = std::max(ahead, t->end(channels_) - (started_ ? position_ : t->position));
    }
    const bool patient = ahead < 10 * static_cast<int64_t>(rate_);
    int64_t limit = std::numeric_limits<int64_t>::max();
    int64_t reach = std::numeric_limits<int64_t>::min();
    bool allFinished = true;
    for (const auto& t : tracks_) {
        if (t->started) reach = std::max(reach, t->end(channels_));
        if (t->finished) continue;
        allFinished = false;
        if (!t->started) {
            if (patient) return false;
            continue;
        }
        limit = std::min(limit, t->end(channels_));
    }
    if (reach == std::numeric_limits<int64_t>::min()) return false;  // no audio at all yet
    if (!started_) {
        int64_t first = std::numeric_limits<int64_t>::max();
        for (const auto& t : tracks_) {
            if (t->started) first = std::min(first, t->position);
        }
        // The mix begins at the earliest queued sample, not at zero: a track starting at 1 s at
        // 48000 Hz gives a first buffer timed at frame 48000.
        position_ = first;
        started_ = true;
    }
    // Nothing more can arrive, so whatever is left counts as ready, even less than a full buffer.
    if (allFinished) {
        *end = reach;
        return reach > position_;
    }
    // The unfinished tracks have all stayed silent past the ten seconds, so the mix goes as far as
    // the sound at hand.
    if (limit == std::numeric_limits<int64_t>::max()) limit = reach;
    *end = limit;
    return limit - position_ >= options_.framesPerBuffer;
}

bool PcmReader::readPacket() {
    int rc = ff::readFrame(input_.get(), packet_.get());
    // End of file and read errors are handled alike: each track is drained once with a null
    // packet, then marked finished so that read() can end.
    if (rc < 0) {
        for (auto& t : tracks_) {
            if (!t->finished) decode(*t, nullptr);
            t->finished = true;
        }
        return false;
    }
    for (auto& t : tracks_) {
        if (t->stream->index == packet_->stream_index && !t->finished) decode(*t, packet_.get());
    }
    av_packet_unref(packet_.get());
    return true;
}

// A null packet puts the decoder into draining mode. Frames are received until it has no more, so
// it can accept the next packet. Errors are counted, not thrown.
void PcmReader::decode(Track& track, const AVPacket* packet) {
    int rc = avcodec_send_packet(track.codec.get(), packet);  // a bad packet is skipped
    if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) noteDecodeError(rc);
    while (true) {
        rc = avcodec_receive_frame(track.codec.get(), frame_.get());
        if (rc < 0) {
            if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) noteDecodeError(rc);
            break;
        }
        ++framesDecoded_;
        append(track, frame_.get());
        av_frame_unref(frame_.get());
    }
    if (!packet && track.swr) {
        // Flush what the resampler still holds.
        append(track, nullptr);
    }
}

void PcmReader::noteDecodeError(int code) {
    ++decodeErrors_;
    lastDecodeError_ = ff::errorText(code);
}

// Converts one frame and queues the result; a null frame fetches the resampler's remaining
// samples.
void PcmReader::append(Track& track, const AVFrame* frame) {
    if (frame && (!track.swr || frame->sample_rate != track.inRate || frame->format != track.inFormat ||
                  av_channel_layout_compare(&frame->ch_layout, &track.inLayout) != 0)) {
        AVChannelLayout out{}, in{};
        av_channel_layout_default(&out, channels_);
        // Channels without a stated layout get the usual one for their count.
        if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) av_channel_layout_default(&in, frame->ch_layout.nb_channels);
        else av_channel_layout_copy(&in, &frame->ch_layout);
        SwrContext* swr = nullptr;
        int rc = swr_alloc_set_opts2(&swr, &out, AV_SAMPLE_FMT_FLT, rate_, &in,
                                     static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&out);
        av_channel_layout_uninit(&in);
        // Owned from here on, so the failure path below frees it too.
        track.swr.reset(swr);
        // A downmix keeps unity gain (stereo to mono is the mean of the two):
        // the default matrix adds channels at -3 dB each, so identical
        // channels come out 1.41 times louder and clip.
        if (rc >= 0) rc = av_opt_set_double(swr, "rematrix_maxval", 1.0, 0);
        // Without a resampler this frame is skipped, and the next one tries to build it again.
        if (rc < 0 || swr_init(swr) < 0) {
            track.swr.reset();
            return;
        }
        av_channel_layout_uninit(&track.inLayout);
        // Keeps the layout as the frame states it, not the default put in its place; otherwise a
        // stream without a stated layout would differ on each frame and rebuild the resampler
        // every time.
        av_channel_layout_copy(&track.inLayout, &frame->ch_layout);
        track.inRate = frame->sample_rate;
        track.inFormat = frame->format;
    }
    if (!track.swr) return;
    if (frame && !track.started) {
        // Only the first frame's timestamp places the track; later samples follow by count. At
        // 48000 Hz, a pts of 1024 in 1/48000 units becomes 21333 microseconds, which rounds back
        // to frame 1024.
        int64_t pts = frame->best_effort_timestamp == AV_NOPTS_VALUE ? 0 : frame->best_effort_timestamp;
        int64_t micros = av_rescale_q(pts, track.stream->time_base, AV_TIME_BASE_Q) - startOffset_;
        track.position = av_rescale(micros, rate_, AV_TIME_BASE);
        track.started = true;
    }
    // An upper bound that includes samples held back earlier. The queue grows by it and is then
    // cut to what was really written, or to its old size if the conversion fails.
    int capacity = swr_get_out_samples(track.swr.get(), frame ? frame->nb_samples : 0);
    if (capacity <= 0) return;
    size_t old = track.data.size();
    track.data.resize(old + static_cast<size_t>(capacity) * channels_);
    uint8_t* out = reinterpret_cast<uint8_t*>(track.data.data() + old);
    int got = swr_convert(track.swr.get(), &out, capacity, frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr,
                          frame ? frame->nb_samples : 0);
    track.data.resize(old + static_cast<size_t>(std::max(got, 0)) * channels_);
}

}  // namespace tessaly
