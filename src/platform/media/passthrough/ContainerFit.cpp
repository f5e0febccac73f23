/*
 * Tests whether a container takes a stream by starting its muxer on an in-memory output, at normal
 * strictness and then at experimental, with the tag tagFor picks.
 */
#include "platform/media/passthrough/ContainerFit.h"

namespace tessaly::passthrough {

namespace {

bool startsWith(const AVOutputFormat* format, const AVStream* src, int strictness) {
    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, format, nullptr, nullptr) < 0 || !raw) return false;
    ff::OutputPtr scratch(raw);
    AVStream* st = avformat_new_stream(raw, nullptr);
    if (!st || avcodec_parameters_copy(st->codecpar, src->codecpar) < 0) return false;
    st->codecpar->codec_tag = tagFor(format, src->codecpar);
    st->time_base = src->time_base;
    raw->strict_std_compliance = strictness;
    if (avio_open_dyn_buf(&raw->pb) < 0) return false;
    const int rc = avformat_init_output(raw, nullptr);
    uint8_t* bytes = nullptr;
    avio_close_dyn_buf(raw->pb, &bytes);
    av_free(bytes);
    // Closing the buffer freed the I/O context, so the pointer is cleared before scratch destroys
    // the format context.
    raw->pb = nullptr;
    return rc >= 0;
}

}  // namespace

Fit fitOf(const AVOutputFormat* format, const AVStream* src) {
    const AVCodecParameters* par = src->codecpar;
    // A negative answer, meaning the muxer cannot tell, counts as no too.
    if (par->codec_id == AV_CODEC_ID_NONE || avformat_query_codec(format, par->codec_id, FF_COMPLIANCE_NORMAL) != 1) {
        return Fit::no;
    }
    if (startsWith(format, src, FF_COMPLIANCE_NORMAL)) return Fit::yes;
    return startsWith(format, src, FF_COMPLIANCE_EXPERIMENTAL) ? Fit::experimental : Fit::no;
}

unsigned int tagFor(const AVOutputFormat* format, const AVCodecParameters* par) {
    unsigned int tag = 0;
    // The source's tag also stays where the container has no tag table or lists no tag for this
    // codec.
    if (!format->codec_tag || av_codec_get_id(format->codec_tag, par->codec_tag) == par->codec_id ||
        !av_codec_get_tag2(format->codec_tag, par->codec_id, &tag)) {
        return par->codec_tag;
    }
    // Zero leaves the muxer to choose its own tag.
    return 0;
}

}  // namespace tessaly::passthrough
