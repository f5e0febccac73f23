#pragma once

// Every way the program writes a time as text, in one place. Each format has
// its own readers: keep them apart even where they look alike.

#include "platform/media/MediaTime.h"

#include <QString>

#include <optional>

namespace tessaly::TimeText {

// "HH:MM:SS.mmm", hours at least two digits, milliseconds truncated: frame
// times in status lines and scan summaries, and the face scanner's log.
// `placeholder` when the time is invalid, indefinite or not finite.
QString timecode(double seconds, const QString& placeholder = QStringLiteral("--:--:--.---"));
QString timecode(const MediaTime& time);

// "MM:SS" below an hour, else "H:MM:SS": the time on a contact-sheet frame.
QString sheetTimestamp(double seconds);

// "M:SS" below an hour, else "H:MM:SS": the duration in a contact-sheet header.
QString duration(double seconds);

// "M:SS.mmm" below an hour, else "H:MM:SS.mmm", milliseconds truncated;
// "--" when not finite: times in the scan workers' log.
QString logTime(double seconds);

// The number of the frame shown at `time` at `rate` frames per second:
// floor(seconds x rate), never below 0. Absent for an invalid, indefinite or
// non-finite time, a rate not above 0, or a count beyond 64 bits. Past
// `lastFrame`, where the file's last frame starts (when known), the picture
// holds that frame to the end: the count stays its number.
std::optional<qint64> frameCount(const MediaTime& time, double rate, const MediaTime& lastFrame = MediaTime::invalid());

// "HH:MM:SS:FF", non-drop-frame: the frame count split by the rate rounded to
// a whole number (at least 1). Absent where frameCount is.
std::optional<QString> frameTimecode(const MediaTime& time, double rate,
                                     const MediaTime& lastFrame = MediaTime::invalid());

}  // namespace tessaly::TimeText
