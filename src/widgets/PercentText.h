#pragma once

#include <QString>

namespace tessaly {

// The fraction as a whole percentage, halves away from zero: "13%". The
// control bar's scan slots and the playlist's batch-scan button count in it.
QString percentText(double fraction);

}  // namespace tessaly
