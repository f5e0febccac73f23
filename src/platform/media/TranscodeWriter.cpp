/*
 * Joins time ranges of a source into one MP4 with H.264 video, AAC sound or both. Transcoder
 * decodes the video and passes it through a filter chain to the encoder, while an AudioSource per
 * track feeds a common mix that ends in the audio encoder. Decoded video frames set the pace: each
 * one first pulls the sound up to its own time. Each range is placed after the ones before it, and
 * the filters and encoders run on across ranges until a final flush from the sources to the
 * trailer.
 */
#include "platform/media/TranscodeWriter.h"

#include "platform/media/FFmpeg.h"
#include "platform/media/OutputSink.h"
#include "platform/system/Cancellation.h"
#include "platform/system/FileReplacement.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
}

#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

namespace tessaly::TranscodeWriter {

namespace {

[[noreturn]] void fail(const std::string& what, int code) {
    throw TranscodeError(what + ": " + ff::errorText(code));
}

// avcodec_receive_frame, passing over a picture or sound the decoder finds
// damaged, as a damaged packet is passed over when it is sent: with frame
// threads the decoder tells of it only here (the packet a recording
// stopped in the middle of, among others).
int receiveDecoded(AVCodecContext* decoder, AVFrame* frame) {
    int result = 0;
    do result = avcodec_receive_frame(decoder, frame);
    while (result == AVERROR_INVALIDDATA);
    return result;
}

// Lets positive codes through as well as zero, since avformat_write_header can return 1 on
// success.
void check(int code, const char* what) {
    if (code < 0) fail(what, code);
}

double frameDurationSeconds(const AVFrame* frame, const AVStream* stream) {
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 30, 100)
    const int64_t duration = frame->duration;
#else
    const int64_t duration = frame->pkt_duration;
#endif
    // A duration of 3003 in a time base of 1/90000 is about 0.033 s. Without one, the average
    // frame rate is inverted, then the stream's r_frame_rate, so 25/1 gives 0.04 s; with neither,
    // 1/30 s stands in.
    if (duration > 0) return duration * av_q2d(stream->time_base);
    const AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    return rate.num > 0 ? av_q2d(av_inv_q(rate)) : 1.0 / 30;
}

// The graph owns both filter contexts, so source and sink are valid only as long as it lives. A
// null graph means the chain is yet to be built, which callers test before the first frame and
// when flushing.
struct Chain {
    ff::FilterGraphPtr graph;
    AVFilterContext* source = nullptr;
    AVFilterContext* sink = nullptr;
};

Chain makeChain(const char* sourceFilter, const std::string& sourceArgs, const char* sinkFilter,
                const std::string& description) {
    Chain chain;
    chain.graph.reset(avfilter_graph_alloc());
    if (!chain.graph) throw TranscodeError("Could not create a filter graph.");
    check(avfilter_graph_create_filter(&chain.source, avfilter_get_by_name(sourceFilter), "in", sourceArgs.c_str(),
                                       nullptr, chain.graph.get()), "Could not create the filter input");
    check(avfilter_graph_create_filter(&chain.sink, avfilter_get_by_name(sinkFilter), "out", nullptr, nullptr,
                                       chain.graph.get()), "Could not create the filter output");
    // The two lists are named from the description's side: its open input "in" is fed by the
    // output of the source filter, and its open output "out" leads to the input of the sink.
    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    outputs->name = av_strdup("in");
    outputs->filter_ctx = chain.source;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = chain.sink;
    // Parsing updates both lists, so they are freed by the same pointers, and before the result is
    // checked, because check() throws and would leak them.
    int result = avfilter_graph_parse_ptr(chain.graph.get(), description.c_str(), &inputs, &outputs, nullptr);
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    check(result, "Could not build the filters");
    check(avfilter_graph_config(chain.graph.get(), nullptr), "Could not configure the filters");
    return chain;
}

// Each filter text ends in a comma because makeVideoChain() puts "scale" right after it. Only 90,
// 180 and 270 rotate; other values, 360 and negative ones included, leave the picture as it is.
std::string rotationFilters(int degrees) {
    switch (degrees) {
    case 90: return "transpose=clock,";
    case 180: return "hflip,vflip,";
    case 270: return "transpose=cclock,";
    default: return "";
    }
}

std::string layoutName(const AVChannelLayout& layout) {
    char text[128] = {};
    av_channel_layout_describe(&layout, text, sizeof text);
    return text;
}

// A codec without a list takes any rate; otherwise the list ends in a zero. A wanted rate that is
// not listed, say 44056, falls back to 48000, and the filters resample to it.
int encoderSampleRate(const AVCodec* codec, int wanted) {
    if (!codec->supported_samplerates) return wanted;
    for (const int* rate = codec->supported_samplerates; *rate; ++rate)
        if (*rate == wanted) return wanted;
    return 48000;
}

// The format every audio track is brought to before the mix.
struct MixFormat {
    int sampleRate = 48000;
    AVChannelLayout layout{};
};

// Describes the input of the mix: planar float with one time base tick per sample. It has to agree
// with what AudioSource::makeChain() converts to and with the time base AudioSource::drain()
// rescales to.
std::string mixBufferArgs(const MixFormat& format) {
    const std::string rate = std::to_string(format.sampleRate);
    return "time_base=1/" + rate + ":sample_rate=" + rate + ":sample_fmt=fltp:channel_layout=" + layoutName(format.layout);
}

// One audio track read from its own file. Each range gives exactly the
// range's length in samples, silent where the track has none, so the tracks
// stay aligned sample for sample in the mix.
class AudioSource {
public:
    using Sink = std::function<void(AVFrame*)>;

    // Each track opens its file itself, even when it is the file the video comes from, so that it
    // can seek and read ahead without moving the position of the video or of another track.
    AudioSource(const AudioInput& in, std::stop_token stop) : stop_(std::move(stop)) {
        std::string error;
        input_ = ff::openInput(QFile::encodeName(in.path).toStdString(), stop_, &error);
        // Comes before the null test so that an open cut short by a cancellation is reported as
        // cancelled and not as a file that could not be opened.
        throwIfCancelled(stop_);
        if (!input_) throw TranscodeError("Could not open " + in.path.toStdString() + ": " + error);
        if (in.streamIndex < 0 || in.streamIndex >= int(input_->nb_streams) ||
            input_->streams[in.streamIndex]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
            throw TranscodeError("No audio track " + std::to_string(in.streamIndex) + " in " + in.path.toStdString());
        stream_ = input_->streams[in.streamIndex];
        // Such sound decodes to one packet and silence after it.
        if (ff::allSamplesAtOneTime(stream_)) {
            throw TranscodeError("The sound of " + QFileInfo(in.path).fileName().toStdString() +
                                 " has no usable times (all its samples are stamped at one time): the file is "
                                 "damaged.");
        }
        // The demuxer may then drop the packets of the other streams, which spares reading them
        // out only to throw them away.
        for (unsigned i = 0; i < input_->nb_streams; ++i)
            input_->streams[i]->discard = input_->streams[i] == stream_ ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        // The file's start time is subtracted from timestamps and added to seek targets, so that
        // second 0 of a range is the start of the file whatever its timestamps begin at.
        fileStart_ = input_->start_time == AV_NOPTS_VALUE ? 0.0 : input_->start_time / double(AV_TIME_BASE);
        if (!(decoder_ = ff::openDecoder(stream_))) throw TranscodeError("Could not decode the audio.");
        if (decoder_->ch_layout.nb_channels <= 0)
            check(av_channel_layout_copy(&decoder_->ch_layout, &stream_->codecpar->ch_layout), "Could not read the audio");
        rate_ = decoder_->sample_rate > 0 ? decoder_->sample_rate : 48000;
    }

    int channels() const { return decoder_->ch_layout.nb_channels; }
    int sampleRate() const { return rate_; }

    // Has to run before the first range is read: emit() builds the chain from format_, and drain()
    // calls sink_ for each frame.
    void connect(const MixFormat& format, Sink sink) {
        format_ = format;
        sink_ = std::move(sink);
    }

    // Resets the per-range counts and moves the file to the range. samplesOut_ is left alone,
    // because the output timeline runs on from one range to the next.
    void beginRange(double start, double end) {
        start_ = start;
        // The range's length in samples at the track's own rate: 1.5 s at 44100 Hz is 66150.
        // take() and pad() never go past it, and endRange() fills up to it.
        wanted_ = std::llround((end - start) * rate_);
        given_ = 0;
        ended_ = false;
        // Drops samples left from the previous range, and makes a decoder that was drained at the
        // end of the file accept packets again.
        avcodec_flush_buffers(decoder_.get());
        // Rounded down, and also given as the upper bound of the seek, so that reading starts at
        // or before the range. take() cuts off what comes too early.
        const int64_t target = static_cast<int64_t>(std::floor((start + fileStart_) * AV_TIME_BASE));
        // A track that ends before the range has nothing to seek to: it is silent there.
        if (avformat_seek_file(input_.get(), -1, INT64_MIN, target, target, 0) < 0) ended_ = true;
    }

    // Reads until the track's samples reach `time` on the source timeline.
    void readUntil(double time) {
        ff::PacketPtr packet = ff::makePacket();
        // Progress is measured by the samples given, silence included, so a time at or before the
        // range start reads nothing. The loop also stops once the range is full.
        while (!ended_ && given_ < wanted_ && start_ + double(given_) / rate_ < time) {
            throwIfCancelled(stop_);
            const int result = ff::readFrame(input_.get(), packet.get());
            if (result == AVERROR_EOF) {
                // A null packet makes the decoder hand out the samples it still holds. ended_ then
                // keeps later calls from reading on until beginRange() seeks again.
                decode(nullptr);
                ended_ = true;
                break;
            }
            check(result, "Could not read the audio");
            if (packet->stream_index == stream_->index) decode(packet.get());
            av_packet_unref(packet.get());
        }
    }

    // Asks for an infinite time, so reading ends only at a full range or the end of the file. The
    // shortfall becomes silence: with 96000 samples wanted and 90000 given, 6000 are added.
    void endRange() {
        readUntil(std::numeric_limits<double>::infinity());
        pad(wanted_ - given_);
    }

    // Flushes the samples the resampler still holds into the mix. It must come before the mix
    // inputs are closed. Without a chain no sample was ever emitted, so there is nothing to flush.
    void finish() {
        if (!chain_.graph) return;
        check(av_buffersrc_add_frame(chain_.source, nullptr), "Could not filter the audio");
        drain();
    }

private:
    void decode(const AVPacket* packet) {
        int result = avcodec_send_packet(decoder_.get(), packet);
        // A damaged packet is passed over. The hole it leaves turns into silence once take() sees
        // the timestamp of the next good frame.
        if (result < 0 && result != AVERROR(EAGAIN) && result != AVERROR_EOF && result != AVERROR_INVALIDDATA)
            fail("Could not decode the audio", result);
        ff::FramePtr frame = ff::makeFrame();
        while ((result = receiveDecoded(decoder_.get(), frame.get())) >= 0) {
            take(frame.get());
            av_frame_unref(frame.get());
        }
        if (result != AVERROR(EAGAIN) && result != AVERROR_EOF) fail("Could not decode the audio", result);
    }

    // Places a decoded frame at its sample position in the range: a gap
    // before it is filled with silence, samples outside the range are dropped.
    void take(AVFrame* frame) {
        const int64_t ts = frame->best_effort_timestamp;
        if (ts == AV_NOPTS_VALUE || frame->nb_samples <= 0) return;
        const double t = ts * av_q2d(stream_->time_base) - fileStart_;
        // The frame's place in samples from the range start: at 48000 Hz, a frame at 10.5 s in a
        // range from 10 s sits at 24000. It is negative for a frame that begins before the range.
        int64_t position = std::llround((t - start_) * rate_);
        // Snapping small differences to the expected place keeps rounding from inserting or
        // cutting a sample or two between frames that really follow each other.
        if (std::llabs(position - given_) <= 2) position = given_;  // container timestamps are rounded
        if (position > given_) pad(std::min(position, wanted_) - given_);
        // pad() has moved given_ by now, so this line must follow it. A 1024-sample frame at
        // position -300 with nothing given yet runs from 0 to 724: 724 samples are kept, and the
        // copy skips the first 300.
        const int64_t from = std::max(given_, position), to = std::min(position + frame->nb_samples, wanted_);
        if (to <= from) return;
        const int count = static_cast<int>(to - from);
        if (count == frame->nb_samples) return emit(frame);
        ff::FramePtr cut = blankFrame(frame, count);
        av_samples_copy(cut->extended_data, frame->extended_data, 0, static_cast<int>(from - position), count,
                        frame->ch_layout.nb_channels, static_cast<AVSampleFormat>(frame->format));
        emit(cut.get());
    }

    // Allocates a frame to be filled by the caller. With no frame to imitate it uses the decoder's
    // format and layout, so that silence fits the same filter input as decoded sound. Format,
    // layout and sample count must be set before av_frame_get_buffer(), which sizes the buffer
    // from them.
    ff::FramePtr blankFrame(const AVFrame* like, int samples) {
        ff::FramePtr frame = ff::makeFrame();
        frame->format = like ? like->format : decoder_->sample_fmt;
        frame->sample_rate = rate_;
        check(av_channel_layout_copy(&frame->ch_layout, like ? &like->ch_layout : &decoder_->ch_layout),
              "Could not cut the audio");
        frame->nb_samples = samples;
        check(av_frame_get_buffer(frame.get(), 0), "Could not cut the audio");
        return frame;
    }

    // Works in pieces of at most 4096 samples to keep buffers small on long gaps: 10000 samples go
    // out as 4096, 4096 and 1808. Zero or a negative count does nothing.
    void pad(int64_t samples) {
        while (samples > 0) {
            const int count = static_cast<int>(std::min<int64_t>(samples, 4096));
            ff::FramePtr silence = blankFrame(nullptr, count);
            av_samples_set_silence(silence->extended_data, 0, count, silence->ch_layout.nb_channels,
                                   static_cast<AVSampleFormat>(silence->format));
            emit(silence.get());
            samples -= count;
        }
    }

    // The one way samples leave the track, silence or sound. Timestamps are renumbered from the
    // running total, so ranges join without a gap and the container's own times no longer matter.
    void emit(AVFrame* frame) {
        frame->pts = samplesOut_;
        samplesOut_ += frame->nb_samples;
        // Both counts are taken before the frame goes to the filter, because
        // av_buffersrc_add_frame() takes over the frame's data and resets it.
        given_ += frame->nb_samples;
        if (!chain_.graph) chain_ = makeChain(frame);
        check(av_buffersrc_add_frame(chain_.source, frame), "Could not filter the audio");
        drain();
    }

    // Built from the first frame emitted, which may be silence. It hides the free function of the
    // same name, hence the qualified call below. An unspecified channel order has no layout name
    // to pass on, so only the channel count is given.
    Chain makeChain(const AVFrame* frame) const {
        const std::string layout = frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC
                                       ? "channels=" + std::to_string(frame->ch_layout.nb_channels)
                                       : "channel_layout=" + layoutName(frame->ch_layout);
        const std::string args = "time_base=1/" + std::to_string(frame->sample_rate) +
                                 ":sample_rate=" + std::to_string(frame->sample_rate) + ":sample_fmt=" +
                                 av_get_sample_fmt_name(static_cast<AVSampleFormat>(frame->format)) + ":" + layout;
        const std::string rate = std::to_string(format_.sampleRate);
        return tessaly::TranscodeWriter::makeChain("abuffer", args, "abuffersink",
                                                   "aresample=" + rate + ",aformat=sample_fmts=fltp:sample_rates=" + rate +
                                                       ":channel_layouts=" + layoutName(format_.layout));
    }

    void drain() {
        ff::FramePtr frame = ff::makeFrame();
        int result;
        while ((result = av_buffersink_get_frame(chain_.sink, frame.get())) >= 0) {
            // The mix inputs count time in samples at the mix rate, so the timestamps are brought
            // to that unit before sink_ passes the frame on.
            frame->pts = av_rescale_q(frame->pts, av_buffersink_get_time_base(chain_.sink), {1, format_.sampleRate});
            sink_(frame.get());
            av_frame_unref(frame.get());
        }
        if (result != AVERROR(EAGAIN) && result != AVERROR_EOF) fail("Could not filter the audio", result);
    }

    std::stop_token stop_;
    ff::InputPtr input_;
    AVStream* stream_ = nullptr;
    ff::CodecContextPtr decoder_;
    double fileStart_ = 0;
    int rate_ = 48000;
    MixFormat format_;
    Sink sink_;
    Chain chain_;
    double start_ = 0;
    // wanted_ and given_ count samples of the current range, samplesOut_ those of all ranges so
    // far, each at the track's own rate.
    int64_t wanted_ = 0, given_ = 0, samplesOut_ = 0;
    bool ended_ = true;
};

// The mix: every track into its own buffer, summed at full level.
struct Mix {
    ff::FilterGraphPtr graph;
    // In track order: sources[i] takes the sound of the i-th AudioSource.
    std::vector<AVFilterContext*> sources;
    AVFilterContext* sink = nullptr;
};

Mix makeMix(const MixFormat& format, int inputs, int frameSize) {
    Mix mix;
    mix.graph.reset(avfilter_graph_alloc());
    if (!mix.graph) throw TranscodeError("Could not create a filter graph.");
    AVFilterInOut* outputs = nullptr;
    std::string labels;
    // Runs backwards because each step puts its link and its label in front of the earlier ones,
    // which leaves them in track order. Two tracks give
    // "[in0][in1]amix=inputs=2:normalize=0:duration=longest[out]".
    for (int i = inputs - 1; i >= 0; --i) {
        const std::string name = "in" + std::to_string(i);
        AVFilterContext* source = nullptr;
        check(avfilter_graph_create_filter(&source, avfilter_get_by_name("abuffer"), name.c_str(),
                                           mixBufferArgs(format).c_str(), nullptr, mix.graph.get()),
              "Could not create the filter input");
        mix.sources.insert(mix.sources.begin(), source);
        AVFilterInOut* link = avfilter_inout_alloc();
        link->name = av_strdup(name.c_str());
        link->filter_ctx = source;
        link->next = outputs;
        outputs = link;
        labels = "[" + name + "]" + labels;
    }
    check(avfilter_graph_create_filter(&mix.sink, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr,
                                       mix.graph.get()), "Could not create the filter output");
    AVFilterInOut* sinkLink = avfilter_inout_alloc();
    sinkLink->name = av_strdup("out");
    sinkLink->filter_ctx = mix.sink;
    // normalize=0 keeps amix from turning each track down by the number of inputs. A single track
    // needs no mixing and passes through anull.
    const std::string description =
        labels + (inputs == 1 ? "anull" : "amix=inputs=" + std::to_string(inputs) + ":normalize=0:duration=longest") + "[out]";
    const int result = avfilter_graph_parse_ptr(mix.graph.get(), description.c_str(), &sinkLink, &outputs, nullptr);
    avfilter_inout_free(&sinkLink);
    avfilter_inout_free(&outputs);
    check(result, "Could not build the audio mix");
    check(avfilter_graph_config(mix.graph.get(), nullptr), "Could not configure the audio mix");
    // The AAC encoder wants frames of exactly its frame size, except for the last one, so the sink
    // regroups the samples.
    av_buffersink_set_frame_size(mix.sink, static_cast<unsigned>(frameSize));
    return mix;
}

// Serves for one output: the constructor opens the inputs and decoders, and run() opens the
// output, goes through the ranges and flushes. Encoders, filters and lastVideoPts_ carry over from
// range to range.
class Transcoder {
public:
    Transcoder(const QString& source, const Settings& settings, std::stop_token stop)
        : settings_(settings), stop_(std::move(stop)) {
        std::string error;
        input_ = ff::openInput(QFile::encodeName(source).toStdString(), stop_, &error);
        throwIfCancelled(stop_);
        if (!input_) throw TranscodeError("Could not open " + source.toStdString() + ": " + error);
        fileStart_ = input_->start_time == AV_NOPTS_VALUE ? 0.0 : input_->start_time / double(AV_TIME_BASE);
        for (unsigned i = 0; i < input_->nb_streams; ++i) {
            AVStream* s = input_->streams[i];
            // Cover art is stored as a video stream with a single picture, so it is skipped in the
            // search for the first real one.
            if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
                video_ = s;
                break;
            }
        }
        // A width of zero or less asks for sound only.
        if (settings_.outputWidth <= 0) video_ = nullptr;
        std::vector<AudioInput> audioInputs;
        // A given list replaces the default choice even when it is empty, which means no sound.
        // Without a list, the track FFmpeg rates best in the source is used, if there is one.
        if (settings_.audioInputs) {
            audioInputs = *settings_.audioInputs;
        } else if (int best = av_find_best_stream(input_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0); best >= 0) {
            audioInputs.push_back({source, best});
        }
        for (const AudioInput& in : audioInputs) audio_.push_back(std::make_unique<AudioSource>(in, stop_));
        if (!video_ && audio_.empty()) throw TranscodeError("The source has nothing to transcode.");
        for (unsigned i = 0; i < input_->nb_streams; ++i)
            input_->streams[i]->discard = input_->streams[i] == video_ ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        if (video_ && !(videoDecoder_ = ff::openDecoder(video_))) throw TranscodeError("Could not decode the video.");
    }

    // The offset is where the next range begins in the output: ranges of 5 s and 3 s land at 0 and
    // 5, and finish() gets 8000000 microseconds. Ranges that are empty, negative or not finite are
    // skipped and take no room.
    void run(const std::vector<TimeRange>& ranges, const QString& path) {
        openOutput(path);
        double offset = 0;
        for (const TimeRange& range : ranges) {
            const double start = range.start.seconds(), duration = range.duration.seconds();
            if (!std::isfinite(start) || !std::isfinite(duration) || duration <= 0) continue;
            transcodeRange(start, start + duration, offset);
            offset += duration;
        }
        finish(std::llround(offset * AV_TIME_BASE));
    }

private:
    // The order matters: the encoders look at the container's flags, the header needs the streams
    // they add, and it is written through the sink, which must be attached by then.
    void openOutput(const QString& path) {
        AVFormatContext* raw = nullptr;
        check(avformat_alloc_output_context2(&raw, nullptr, "mp4", QFile::encodeName(path).constData()),
              "Could not create the output");
        output_.reset(raw);
        if (video_) openVideoEncoder();
        if (!audio_.empty()) openAudioEncoder();
        std::string error;
        sink_ = OutputSink::create(QFile::encodeName(path).constData(), error);
        if (!sink_) throw TranscodeError("Could not write the output: " + error);
        sink_->attach(output_.get());
        AVDictionary* options = nullptr;
        // Has the muxer move the index in front of the media data when the file is finished, so a
        // player can start before it has the whole file.
        av_dict_set(&options, "movflags", "+faststart", 0);
        int result = avformat_write_header(output_.get(), &options);
        av_dict_free(&options);
        check(result, "Could not write the output header");
    }

    // Called after the encoder is opened, since only then are its parameters, the global header
    // among them, complete. The time base is just a proposal: the muxer may choose another when it
    // writes the header, which is why encode() rescales each packet.
    AVStream* addStream(AVCodecContext* encoder) {
        AVStream* stream = avformat_new_stream(output_.get(), nullptr);
        if (!stream) throw TranscodeError("Could not add an output stream.");
        check(avcodec_parameters_from_context(stream->codecpar, encoder), "Could not set up an output stream");
        stream->time_base = encoder->time_base;
        return stream;
    }

    void openVideoEncoder() {
        const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
        if (!codec) throw TranscodeError("The H.264 encoder is not available.");
        videoEncoder_.reset(avcodec_alloc_context3(codec));
        AVCodecContext* e = videoEncoder_.get();
        e->width = settings_.outputWidth;
        e->height = settings_.outputHeight;
        e->pix_fmt = AV_PIX_FMT_YUV420P;
        e->sample_aspect_ratio = {1, 1};
        // One tick per frame, so encoder timestamps are plain frame numbers; the fps filter
        // supplies the constant rate this relies on.
        e->time_base = {1, settings_.frameRate};
        e->framerate = {settings_.frameRate, 1};
        e->gop_size = settings_.frameRate;  // a keyframe every second keeps the proxy quick to seek
        // The cap works on top of the constant quality set by crf. A buffer as large as the rate
        // lets the encoder average the limit over about one second.
        if (settings_.maxVideoBitRate > 0) {
            e->rc_max_rate = settings_.maxVideoBitRate;
            e->rc_buffer_size = static_cast<int>(settings_.maxVideoBitRate);
        }
        // Such a container keeps the codec's parameter sets once in its header, so the encoder has
        // to supply them there when it is opened.
        if (output_->oformat->flags & AVFMT_GLOBALHEADER) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary* options = nullptr;
        av_dict_set(&options, "preset", settings_.x264Preset.c_str(), 0);
        av_dict_set(&options, "crf", std::to_string(settings_.crf).c_str(), 0);
        int result = avcodec_open2(e, codec, &options);
        av_dict_free(&options);
        check(result, "Could not open the H.264 encoder");
        videoOut_ = addStream(e);
    }

    // One AAC track at the first track's rate; stereo when any track is.
    void openAudioEncoder() {
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!codec) throw TranscodeError("The AAC encoder is not available.");
        audioEncoder_.reset(avcodec_alloc_context3(codec));
        AVCodecContext* e = audioEncoder_.get();
        bool stereo = false;
        // One track with two or more channels is enough. Mono tracks are then brought to stereo
        // and tracks with more channels are mixed down by each track's own chain.
        for (const auto& source : audio_) stereo = stereo || source->channels() >= 2;
        e->sample_fmt = AV_SAMPLE_FMT_FLTP;
        e->sample_rate = encoderSampleRate(codec, audio_.front()->sampleRate());
        av_channel_layout_default(&e->ch_layout, stereo ? 2 : 1);
        e->bit_rate = settings_.audioBitRate;
        e->time_base = {1, e->sample_rate};
        if (output_->oformat->flags & AVFMT_GLOBALHEADER) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        check(avcodec_open2(e, codec, nullptr), "Could not open the AAC encoder");
        audioOut_ = addStream(e);

        MixFormat format{e->sample_rate, {}};
        check(av_channel_layout_copy(&format.layout, &e->ch_layout), "Could not set up the audio mix");
        // Must follow avcodec_open2(), which sets the encoder's frame size.
        mix_ = makeMix(format, static_cast<int>(audio_.size()), e->frame_size);
        for (size_t i = 0; i < audio_.size(); ++i) {
            // Each converted frame goes into this track's mix input, and whatever the mix can
            // already give goes straight to the encoder. The captured pointer belongs to mix_,
            // which therefore must not be rebuilt while the tracks are in use.
            audio_[i]->connect(format, [this, source = mix_.sources[i]](AVFrame* frame) {
                check(av_buffersrc_add_frame(source, frame), "Could not mix the audio");
                drainAudio();
            });
        }
        // The tracks hold plain copies of this layout. They stay valid because a default mono or
        // stereo layout has no allocated channel map that could be freed here.
        av_channel_layout_uninit(&format.layout);
    }

    // The audio is read alongside the video so the output stays interleaved.
    void transcodeRange(double start, double end, double offset) {
        // With no video, this call and endRange() below do all the work. With video, the tracks
        // are read step by step from takeVideo().
        for (auto& source : audio_) source->beginRange(start, end);
        if (video_) {
            seekToFramesFrom(static_cast<int64_t>(std::floor((start + fileStart_) * AV_TIME_BASE)));
            // Frames from before the seek must not leak into this range, and a decoder drained at
            // the end of the file takes packets again only after a flush.
            avcodec_flush_buffers(videoDecoder_.get());
            Window window{start, end, offset, false};
            ff::PacketPtr packet = ff::makePacket();
            // Ends with the first frame at or past the range end, not with a packet's time, since
            // packets come in decoding order.
            while (!window.videoDone) {
                throwIfCancelled(stop_);
                int result = ff::readFrame(input_.get(), packet.get());
                if (result == AVERROR_EOF) break;
                check(result, "Could not read the source");
                if (packet->stream_index == video_->index) decode(packet.get(), window);
                av_packet_unref(packet.get());
            }
            // At the end of the file the decoder still holds frames.
            if (!window.videoDone) decode(nullptr, window);
        }
        for (auto& source : audio_) source->endRange();
    }

    // One range while it is read: start and end in source seconds, offset in output seconds.
    // takeVideo() sets videoDone to end the reading.
    struct Window {
        double start, end, offset;
        bool videoDone;
    };

    // Seeks to where the frames from `target` (program time) can be decoded.
    // A transport or program stream has no index: its seek lands on the
    // packets near the time asked, which may lie past the keyframe those
    // frames need, so the seek reaches back until a keyframe comes before
    // the target, or goes to the file's start.
    void seekToFramesFrom(int64_t target) {
        if (ff::hasNoIndex(input_.get())) {
            // Tries 1, 2, 4, 8, 16 and 32 s of lead. For a target of 20 s the seeks go to 19, 18,
            // 16, 12, 4 and -12 s, and the first one with a keyframe before the target wins.
            for (int64_t lead = AV_TIME_BASE; lead <= 32 * int64_t(AV_TIME_BASE); lead *= 2) {
                const int64_t from = target - lead;
                if (avformat_seek_file(input_.get(), -1, INT64_MIN, from, from, 0) >= 0 && keyframeBefore(target)) {
                    // The search for the keyframe has consumed packets, so the same seek is made
                    // again to give them to the decoder.
                    check(avformat_seek_file(input_.get(), -1, INT64_MIN, from, from, 0), "Could not seek in the source");
                    return;
                }
            }
            // Goes to byte 0 rather than to a time, so it needs no index and no timestamp.
            check(av_seek_frame(input_.get(), -1, 0, AVSEEK_FLAG_BYTE), "Could not seek in the source");
            return;
        }
        check(avformat_seek_file(input_.get(), -1, INT64_MIN, target, target, 0), "Could not seek in the source");
    }

    // Whether a video keyframe comes before the packets of `target`
    // (program time) from where the input stands.
    bool keyframeBefore(int64_t target) {
        // The limit in the stream's own units: 2 s is 180000 in a time base of 1/90000.
        const int64_t limit = av_rescale_q(target, {1, AV_TIME_BASE}, video_->time_base);
        ff::PacketPtr packet = ff::makePacket();
        while (ff::readFrame(input_.get(), packet.get()) >= 0) {
            const bool key = packet->flags & AV_PKT_FLAG_KEY;
            // A keyframe is judged by the time it is shown, but the search is given up by decoding
            // time: packets arrive in that order, while display times jump about where frames are
            // reordered. Each falls back on the other when it is absent.
            const int64_t shown = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            const int64_t decoded = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
            const bool ours = packet->stream_index == video_->index;
            av_packet_unref(packet.get());
            if (!ours) continue;
            // The first keyframe found settles it: if it comes after the limit, later ones will
            // not help. One without any time is accepted.
            if (key) return shown == AV_NOPTS_VALUE || shown <= limit;
            if (decoded != AV_NOPTS_VALUE && decoded > limit) return false;
        }
        return false;
    }

    // One packet can release several frames or none. After the range is done the rest are still
    // fetched, but dropped. A damaged packet is passed over, and a null packet empties the
    // decoder.
    void decode(const AVPacket* packet, Window& window) {
        AVCodecContext* decoder = videoDecoder_.get();
        int result = avcodec_send_packet(decoder, packet);
        if (result < 0 && result != AVERROR(EAGAIN) && result != AVERROR_EOF && result != AVERROR_INVALIDDATA)
            fail("Could not decode the source", result);
        ff::FramePtr frame = ff::makeFrame();
        while ((result = receiveDecoded(decoder, frame.get())) >= 0) {
            if (!window.videoDone) takeVideo(frame.get(), window);
            av_frame_unref(frame.get());
        }
        if (result != AVERROR(EAGAIN) && result != AVERROR_EOF) fail("Could not decode the source", result);
    }

    // Keeps the frames shown during [start, end): the first one shown at the
    // range start opens the range on the output timeline.
    void takeVideo(AVFrame* frame, Window& window) {
        const int64_t ts = frame->best_effort_timestamp;
        if (ts == AV_NOPTS_VALUE) return;
        const double t = ts * av_q2d(video_->time_base) - fileStart_;
        // The end is exclusive: a frame that starts exactly there belongs after the range.
        if (t >= window.end) {
            window.videoDone = true;
            return;
        }
        // Sound up to this frame is encoded before the frame itself, so neither stream runs far
        // ahead of the other. For a frame before the range start this reads nothing.
        for (auto& source : audio_) source->readUntil(t);
        // A frame is kept when it is still on screen at the start: for a start of 10 s, one from
        // 9.98 s lasting 0.04 s stays, and one that ends at 10 s goes.
        if (t + frameDurationSeconds(frame, video_) <= window.start) return;
        // With offset 5 and start 30, a frame at 30.5 s gets 5500000, and one from 29.98 s is
        // moved to the range start, 5000000.
        int64_t pts = std::llround((window.offset + std::max(t, window.start) - window.start) * AV_TIME_BASE);
        // Timestamps must keep rising even when rounding, or the join of two ranges, would give
        // two frames the same one.
        pts = std::max(pts, lastVideoPts_ + 1);
        lastVideoPts_ = pts;
        frame->pts = pts;
        if (!videoChain_.graph) videoChain_ = makeVideoChain(frame);
        check(av_buffersrc_add_frame(videoChain_.source, frame), "Could not filter the video");
        drainVideo();
    }

    // The chain takes its size, pixel format and pixel shape from the first frame kept, and its
    // time base is the microseconds takeVideo() writes. A missing pixel shape counts as square.
    Chain makeVideoChain(const AVFrame* frame) {
        const AVRational sar = frame->sample_aspect_ratio.num > 0 ? frame->sample_aspect_ratio : AVRational{1, 1};
        const std::string args = "video_size=" + std::to_string(frame->width) + "x" + std::to_string(frame->height) +
                                 ":pix_fmt=" + std::to_string(frame->format) + ":time_base=1/" +
                                 std::to_string(AV_TIME_BASE) + ":pixel_aspect=" + std::to_string(sar.num) + "/" +
                                 std::to_string(sar.den);
        // Rotation comes before scaling, so the picture size in the settings is that of the
        // upright picture.
        std::string filters = rotationFilters(settings_.rotationDegrees) + "scale=" +
                              std::to_string(settings_.pictureWidth) + ":" + std::to_string(settings_.pictureHeight) +
                              ",setsar=1";
        // The picture sits at the top left and black fills the rest: 638x360 in a 640x360 output
        // leaves two black columns on the right.
        if (settings_.pictureWidth != settings_.outputWidth || settings_.pictureHeight != settings_.outputHeight)
            filters += ",pad=" + std::to_string(settings_.outputWidth) + ":" + std::to_string(settings_.outputHeight) + ":0:0:black";
        // Repeats or drops frames to reach a constant rate, which also fills pauses between source
        // frames.
        filters += ",fps=" + std::to_string(settings_.frameRate) + ",format=yuv420p";
        return makeChain("buffer", args, "buffersink", filters);
    }

    void drainVideo() { drain(videoChain_.sink, videoEncoder_.get(), videoOut_); }
    void drainAudio() { drain(mix_.sink, audioEncoder_.get(), audioOut_); }

    // Moves everything the filters have ready into the encoder. Needing more input and having
    // reached the end are both normal ways to stop.
    void drain(AVFilterContext* sink, AVCodecContext* encoder, AVStream* stream) {
        ff::FramePtr frame = ff::makeFrame();
        int result;
        while ((result = av_buffersink_get_frame(sink, frame.get())) >= 0) {
            frame->pts = av_rescale_q(frame->pts, av_buffersink_get_time_base(sink), encoder->time_base);
            // Clears the type the frame had in the source; x264 would otherwise take it as an
            // order and copy the source's pattern of frame types.
            frame->pict_type = AV_PICTURE_TYPE_NONE;
            encode(encoder, frame.get(), stream);
            av_frame_unref(frame.get());
        }
        if (result != AVERROR(EAGAIN) && result != AVERROR_EOF) fail("Could not filter the source", result);
    }

    // A null frame tells the encoder to give up the packets it holds back. Every call empties the
    // encoder, so there is room for the next frame when it comes.
    void encode(AVCodecContext* encoder, const AVFrame* frame, AVStream* stream) {
        check(avcodec_send_frame(encoder, frame), "Could not encode");
        ff::PacketPtr packet = ff::makePacket();
        int result;
        while ((result = avcodec_receive_packet(encoder, packet.get())) >= 0) {
            av_packet_rescale_ts(packet.get(), encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            // The muxer takes over the packet's data and holds packets back until it can write
            // both streams in time order; the packet is left blank for the next round.
            check(av_interleaved_write_frame(output_.get(), packet.get()), "Could not write the output");
        }
        if (result != AVERROR(EAGAIN) && result != AVERROR_EOF) fail("Could not encode", result);
    }

    // `end` is the length of the joined ranges: the last frame lasts until then.
    void finish(int64_t end) {
        throwIfCancelled(stop_);
        if (videoEncoder_) {
            if (!videoChain_.graph) throw TranscodeError("The ranges hold no video frames.");
            // Closing the input at the end time lets the fps filter repeat the last frame up to
            // it. The time is kept past the last frame's own, as timestamps must rise.
            check(av_buffersrc_close(videoChain_.source, std::max(end, lastVideoPts_ + 1), AV_BUFFERSRC_FLAG_PUSH),
                  "Could not filter the video");
            drainVideo();
            encode(videoEncoder_.get(), nullptr, videoOut_);
        }
        if (audioEncoder_) {
            // The flush follows the data: first each track's resampler into the mix, then the mix
            // inputs, then the encoder. Closing the mix inputs earlier would shut out the tracks'
            // last samples.
            for (auto& source : audio_) source->finish();
            for (AVFilterContext* source : mix_.sources)
                check(av_buffersrc_add_frame(source, nullptr), "Could not mix the audio");
            drainAudio();
            encode(audioEncoder_.get(), nullptr, audioOut_);
        }
        // Comes after both encoders are emptied, because the trailer completes the file and no
        // packet may follow it.
        check(av_write_trailer(output_.get()), "Could not finish the output");
        // An error the sink reports on closing still fails the whole job instead of passing for a
        // finished file.
        const std::string error = sink_->close();
        if (!error.empty()) throw TranscodeError("Could not write the output: " + error);
    }

    Settings settings_;
    std::stop_token stop_;
    ff::InputPtr input_;
    double fileStart_ = 0;
    // Null when only sound is written; otherwise it points into input_, which owns the stream.
    AVStream* video_ = nullptr;
    std::vector<std::unique_ptr<AudioSource>> audio_;
    ff::CodecContextPtr videoDecoder_, videoEncoder_, audioEncoder_;
    std::unique_ptr<OutputSink> sink_;  // outlives the output, which writes through it
    ff::OutputPtr output_;
    AVStream* videoOut_ = nullptr;
    AVStream* audioOut_ = nullptr;
    Chain videoChain_;
    Mix mix_;
    // Starts at -1 so that the first frame may have timestamp 0.
    int64_t lastVideoPts_ = -1;
};

}  // namespace

void write(const QString& source, const std::vector<TimeRange>& ranges, const QString& output,
           const Settings& settings, std::stop_token stop) {
    try {
        // The transcoder writes to the path handed to the callback, not to the output path itself.
        // Only the replacement's own errors are translated below; this catch leaves TranscodeError
        // and a cancellation as they are.
        FileReplacement::replace(output, [&](const QString& temporary) {
            {
                // The inner block destroys the transcoder, and with it the muxer and the sink,
                // before the permissions of the file are changed.
                Transcoder transcoder(source, settings, stop);
                transcoder.run(ranges, temporary);
            }
            // The proxy is readable by whoever may read its source.
            QFile::setPermissions(temporary, QFileInfo(source).permissions() | QFileDevice::ReadOwner |
                                                 QFileDevice::WriteOwner);
        });
    } catch (const FileReplacement::Error& e) {
        throw TranscodeError(e.what());
    }
}

}  // namespace tessaly::TranscodeWriter
