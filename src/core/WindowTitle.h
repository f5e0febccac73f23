#pragma once

#include <QString>

namespace tessaly {

// Tidies a file name for the window title: "a--b" -> "a - b",
// "clip  -  take 2" -> "clip - take 2".
QString joinTitleParts(const QString& text);

}  // namespace tessaly
