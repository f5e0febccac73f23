#pragma once

#include <QString>

namespace tessaly {

// Whether an AVI file holds an index of its chunks: idx1 after its movie
// data, or OpenDML's index of a stream (indx, in the stream's list inside
// the header list). Such an index lists every chunk of every stream, each
// keyframe flagged, and FFmpeg's AVI reader loads it when it opens the
// file. A file without one (a recording stopped before its end was written)
// is known only as far as it is read, and so is one whose index was cut
// off with it.
bool hasAviIndex(const QString& path);

}  // namespace tessaly
