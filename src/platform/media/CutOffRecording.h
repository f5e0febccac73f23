#pragma once

#include <QString>

namespace tessaly {

// Whether a file ends before the segment its Matroska header announces: a
// recording that stopped without finishing its file. MediaAsset ends such
// a file, and its tracks, where its last complete frame and sound end.
bool isCutOffRecording(const QString& path);

}  // namespace tessaly
