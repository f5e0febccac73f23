#pragma once

#include "platform/media/MediaTime.h"

#include <QString>

namespace tessaly::SpeechScanner {

// One recognised word of a transcript.
struct TranscriptWord {
    QString word;
    TimeRange timeRange;
};

}  // namespace tessaly::SpeechScanner
