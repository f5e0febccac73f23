#pragma once

// Band sampling over a movie file: sequential reads through FrameReader and
// single pictures through FrameGrabber, each decoder within the shared
// decoder budget.

#include "detection/FrameSampling.h"

namespace tessaly::ShotBoundaryDetector {

FrameAccess movieFrameAccess(const QString& path);

}  // namespace tessaly::ShotBoundaryDetector
