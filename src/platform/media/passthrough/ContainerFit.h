#pragma once

// Which tracks a container holds.

#include "platform/media/FFmpeg.h"

namespace tessaly::passthrough {

enum class Fit { no, yes, experimental };

// The codec table alone says yes to streams the muxer then refuses as it
// starts (VP9, AV1, Opus or FLAC in QuickTime; VP8 anywhere), and the muxer
// calls some published mappings experimental (FLAC and TrueHD in MPEG-4,
// which players read). So the muxer itself is asked, on a scratch file
// holding just this stream.
Fit fitOf(const AVOutputFormat* format, const AVStream* src);

// The source's codec tag (hvc1 or hev1, ...) where the container accepts it.
unsigned int tagFor(const AVOutputFormat* format, const AVCodecParameters* par);

}  // namespace tessaly::passthrough
