#pragma once

#include <QString>

namespace tessaly {

// Whether a file is a recording that stopped without finishing its file: a
// Matroska file that ends before the segment its header announces or whose
// segment's size was never written, a fragmented MP4 file whose last box
// runs past its end, an MPEG-TS file that ends inside a packet. MediaAsset
// ends such a file, and its tracks, where its last whole frame and sound end.
bool isCutOffRecording(const QString& path);

}  // namespace tessaly
