#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <vector>

struct AVFormatContext;

namespace tessaly {

// Whether a file is a recording that stopped without finishing its file: a
// Matroska file that ends before the segment its header announces or, its
// segment's size never written, inside an element; a fragmented MP4 file
// whose last box runs past its end; an MPEG-TS file that ends inside a
// packet. A Matroska file written where its writer could not go back (to a
// pipe, or live) leaves its sizes unwritten too: when it ends on a whole
// element it is finished. MediaAsset ends each picture and sound track of
// a cut-off recording where that track's last whole frame ends.
bool isCutOffRecording(const QString& path);

// Where the tracks of such a recording end, for MediaAsset's probe, read
// through the input it opened (ff::openInput), the check's bytes too: by
// stream index, where each
// picture and sound track's last whole frame ends (stream ticks;
// AV_NOPTS_VALUE for the other streams). Absent for a file that is not such
// a recording; empty where some picture or sound track has nothing whole to
// read.
std::optional<std::vector<int64_t>> cutOffTrackEnds(AVFormatContext* fmt, std::stop_token stop);

}  // namespace tessaly
