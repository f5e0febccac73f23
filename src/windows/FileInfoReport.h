#pragma once

#include "core/MediaInspection.h"

#include <QDateTime>
#include <QString>
#include <optional>
#include <vector>

// What the File Info window lists and "Copy All" writes, built once from the
// same rows so the window and the Markdown report never disagree.
namespace tessaly::FileInfoReport {

// A label and its value; an absent value reads "--".
struct Row {
    QString label;
    std::optional<QString> value;

    bool operator==(const Row&) const = default;
};
using Rows = std::vector<Row>;

inline const QString absentValue = QStringLiteral("--");
QString valueText(const Row& row);

// "HH:MM:SS.mmm", hours not wrapped at 24; "--:--:--.---" for a time that
// is invalid, indefinite or not finite.
QString formatDuration(const MediaTime& time);
// "2.50 Mbps" from a million up, "999 Kbps" from a thousand up, else "999 bps".
QString formatBitRate(double bitsPerSecond);
// "1920 x 1080"; absent when either side is.
std::optional<QString> formatPixelSize(std::optional<int> width, std::optional<int> height);
// "44.1 kHz" from a thousand up, else "999 Hz".
QString formatSampleRate(double hertz);
QString formatFrameRate(double framesPerSecond);
// The size as a file manager writes it, then the exact count grouped as the
// current locale groups digits: "183.6 MB (183,612,345 bytes)".
QString formatFileSize(int64_t bytes);
// Abbreviated month and short time in the current locale, in local time.
QString formatDate(const QDateTime& date);

Rows summaryRows(const FileDetails& details);
Rows videoTrackRows(const VideoTrackDetails& track);
Rows audioTrackRows(const AudioTrackDetails& track);

// "## Title", an empty line and one "- Label: `value`" line per row. Line
// breaks in a value become spaces; a value holding a backtick is written
// without the backticks around it.
QString markdownSection(const QString& title, const Rows& rows);
// The whole report, blocks separated by an empty line, no line feed at the
// end. The name and path are written as they are.
QString markdownReport(const FileDetails& details);

}  // namespace tessaly::FileInfoReport
