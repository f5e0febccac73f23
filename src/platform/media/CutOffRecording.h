#pragma once

#include "platform/media/MediaTime.h"

#include <QString>
#include <optional>
#include <stop_token>

struct AVFormatContext;

namespace tessaly {

// Whether a file is a recording that stopped without finishing its file: a
// Matroska file that ends before the segment its header announces or whose
// segment's size was never written, a fragmented MP4 file whose last box
// runs past its end, an MPEG-TS file that ends inside a packet. MediaAsset
// ends such a file, and its tracks, where its last whole frame and sound end.
bool isCutOffRecording(const QString& path);

// Where such a file's last whole frame and sound end, as MediaAsset finds
// it when it probes the file, without a word in the log; invalid for any
// other file. It reads the file's tail (all of a file that states no
// length): call it off the main thread.
MediaTime unfinishedRecordingEnd(const QString& path, std::stop_token stop = {});

// The same end for MediaAsset's probe, read through the input it opened
// for `path` (program time): absent for a file that is not such a
// recording, invalid where nothing whole could be read.
std::optional<MediaTime> cutOffRecordingEnd(AVFormatContext* fmt, const QString& path, std::stop_token stop);

}  // namespace tessaly
