/*
 * Turns the inspected details of a media file into labelled text rows and joins those rows into a
 * Markdown report. A missing detail travels as an empty optional through number, mapped and
 * formatPixelSize into its row, and turns into the placeholder text in valueText. summaryRows,
 * videoTrackRows and audioTrackRows fix the labels and their order; markdownReport passes their
 * results to markdownSection, either directly or through trackBlocks. Bit rates, sample rates and
 * frame rates are printed with a decimal point in any locale, while dates and the exact byte count
 * follow the current locale.
 */
#include "windows/FileInfoReport.h"

#include "platform/media/TimeText.h"
#include "platform/system/ByteCountText.h"

#include <QLocale>
#include <QRegularExpression>
#include <QStringList>

namespace tessaly::FileInfoReport {

namespace {

// A count of 0 is a present value and reads "0"; an empty optional stays empty, so the row shows
// the placeholder instead.
std::optional<QString> number(const std::optional<int>& value) {
    if (!value) return std::nullopt;
    return QString::number(*value);
}

// Lifts a plain formatter to optional input: format runs when there is a value, so formatters such
// as formatBitRate need no case for a missing one.
template <class T, class Format>
std::optional<QString> mapped(const std::optional<T>& value, Format format) {
    if (!value) return std::nullopt;
    return format(*value);
}

// The locale's long date without its weekday and with the month abbreviated:
// "MMM d, yyyy" in English, "d. MMM yyyy" in German.
QString abbreviatedDateFormat(const QLocale& locale) {
    // Takes the separators after the weekday with it: "dddd, MMMM d, yyyy" becomes "MMMM d, yyyy",
    // with no comma left in front.
    static const QRegularExpression weekday(QStringLiteral("dddd[,\\s]*"));
    // Needed for locales that put the weekday last: "d MMMM yyyy, dddd" leaves "d MMMM yyyy, "
    // after the first removal, and this cuts the dangling comma and space.
    static const QRegularExpression trailingSeparators(QStringLiteral("[,\\s]+$"));
    QString format = locale.dateFormat(QLocale::LongFormat);
    format.remove(weekday).remove(trailingSeparators);
    return format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
}

// Works on the text from valueText, so an absent value is written as the placeholder inside
// backticks too.
QString cleanedValue(const Row& row) {
    QString value = valueText(row);
    // A line break would end the list item in the report. Each character is replaced on its own,
    // so a CR LF pair turns into two spaces.
    value.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    // Inside a code span delimited by single backticks, a backtick in the value would close the
    // span early.
    if (value.contains(QLatin1Char('`'))) return value;
    return QLatin1Char('`') + value + QLatin1Char('`');
}

// One section per track, or the fixed block when the file reports none.
template <class Track, class RowsOf>
QStringList trackBlocks(const std::vector<Track>& tracks, const QString& kind, RowsOf rowsOf) {
    // Returned as a list so that markdownReport can append the blocks and put the same separator
    // between them as between its own.
    QStringList blocks;
    if (tracks.empty()) {
        blocks << QStringLiteral("## %1 Tracks\n\nNone reported.").arg(kind);
        return blocks;
    }
    // Headings count from one while the index counts from zero: tracks[0] becomes "Video Track 1".
    for (size_t i = 0; i < tracks.size(); ++i)
        blocks << markdownSection(QStringLiteral("%1 Track %2").arg(kind).arg(i + 1), rowsOf(tracks[i]));
    return blocks;
}

// Widens the float rate so that mapped can hand it to formatBitRate, which takes a double.
QString trackBitRate(float bitsPerSecond) { return formatBitRate(double(bitsPerSecond)); }

// The rows every track starts with, then the kind's own.
template <class Track>
Rows withCodecRows(const Track& track, Rows own) {
    // Reads members that both track types share by name, which is why this is a template. Apart
    // from the ID, these rows go in as they are, and an absent one keeps its label.
    Rows rows{
        {QStringLiteral("Track ID"), QString::number(track.id)},
        {QStringLiteral("Codec"), track.codecName},
        {QStringLiteral("Codec Identifier"), track.codecIdentifier},
        {QStringLiteral("Format Name"), track.formatName},
        {QStringLiteral("Profile Level"), track.profileLevel},
    };
    rows.insert(rows.end(), own.begin(), own.end());
    return rows;
}

}  // namespace

// Only a missing value gets the placeholder; a value that is present but empty stays an empty
// string.
QString valueText(const Row& row) { return row.value.value_or(absentValue); }

QString formatDuration(const MediaTime& time) { return TimeText::timecode(time); }

QString formatBitRate(double bitsPerSecond) {
    // The unit is chosen from the unrounded rate, with decimal steps of 1000 and not 1024:
    // 2,500,000 gives "2.50 Mbps" and 128,400 gives "128 Kbps".
    if (bitsPerSecond >= 1'000'000) return QString::asprintf("%.2f Mbps", bitsPerSecond / 1'000'000);
    if (bitsPerSecond >= 1000) return QString::asprintf("%.0f Kbps", bitsPerSecond / 1000);
    return QString::asprintf("%.0f bps", bitsPerSecond);
}

std::optional<QString> formatPixelSize(std::optional<int> width, std::optional<int> height) {
    if (!width || !height) return std::nullopt;
    return QStringLiteral("%1 x %2").arg(*width).arg(*height);
}

// One decimal is kept from 1000 Hz up, so 48,000 reads "48.0 kHz" and 11,025 reads "11.0 kHz".
QString formatSampleRate(double hertz) {
    if (hertz >= 1000) return QString::asprintf("%.1f kHz", hertz / 1000);
    return QString::asprintf("%.0f Hz", hertz);
}

// Three decimals keep close rates apart, such as 29.970 and 30.000 fps.
QString formatFrameRate(double framesPerSecond) { return QString::asprintf("%.3f fps", framesPerSecond); }

QString formatFileSize(int64_t bytes) {
    return QStringLiteral("%1 (%2 bytes)").arg(byteCountText(bytes), QLocale().toString(qlonglong(bytes)));
}

QString formatDate(const QDateTime& date) {
    const QLocale locale;
    // Converted before the date and the time are taken apart, because the day can change with the
    // zone: 23:30 UTC on May 1 is 01:30 on May 2 at UTC+2.
    const QDateTime local = date.toLocalTime();
    return locale.toString(local.date(), abbreviatedDateFormat(locale)) + QStringLiteral(", ") +
           locale.toString(local.time(), QLocale::ShortFormat);
}

// The row order here is the order in the window and in the report. The two track counts are
// present even at zero, so they read "0" and not the placeholder.
Rows summaryRows(const FileDetails& details) {
    return {
        {QStringLiteral("Container"), details.containerDescription},
        {QStringLiteral("Type Identifier"), details.typeIdentifier},
        {QStringLiteral("Duration"), formatDuration(details.duration)},
        {QStringLiteral("File Size"), mapped(details.fileSizeBytes, formatFileSize)},
        {QStringLiteral("Approx. Overall Bit Rate"), mapped(details.approximateOverallBitRate, formatBitRate)},
        {QStringLiteral("Created"), mapped(details.creationDate, formatDate)},
        {QStringLiteral("Modified"), mapped(details.modificationDate, formatDate)},
        {QStringLiteral("Video Tracks"), QString::number(details.videoTracks.size())},
        {QStringLiteral("Audio Tracks"), QString::number(details.audioTracks.size())},
    };
}

Rows videoTrackRows(const VideoTrackDetails& track) {
    // Adapts the float frame rate to formatFrameRate, as trackBitRate does for bit rates.
    const auto fps = [](float value) { return formatFrameRate(double(value)); };
    return withCodecRows(track, {
        {QStringLiteral("Coded Size"), formatPixelSize(track.codedPixelWidth, track.codedPixelHeight)},
        {QStringLiteral("Display Size"), formatPixelSize(track.displayWidth, track.displayHeight)},
        {QStringLiteral("Pixel Aspect Ratio"), track.pixelAspectRatio},
        {QStringLiteral("Frame Rate"), mapped(track.frameRate, fps)},
        {QStringLiteral("Track Bit Rate"), mapped(track.estimatedDataRate, trackBitRate)},
        {QStringLiteral("Color Primaries"), track.colorPrimaries},
        {QStringLiteral("Transfer Function"), track.transferFunction},
        {QStringLiteral("YCbCr Matrix"), track.yCbCrMatrix},
    });
}

Rows audioTrackRows(const AudioTrackDetails& track) {
    return withCodecRows(track, {
        {QStringLiteral("Channels"), number(track.channelCount)},
        {QStringLiteral("Sample Rate"), mapped(track.sampleRate, formatSampleRate)},
        {QStringLiteral("Track Bit Rate"), mapped(track.estimatedDataRate, trackBitRate)},
        {QStringLiteral("Language"), track.languageCode},
    });
}

QString markdownSection(const QString& title, const Rows& rows) {
    QStringList lines;
    // Both texts go into one arg call, which fills the two places at once. With chained calls, a
    // "%2" inside a label would be taken for a place to fill.
    for (const Row& row : rows) lines << QStringLiteral("- %1: %2").arg(row.label, cleanedValue(row));
    return QStringLiteral("## ") + title + QStringLiteral("\n\n") + lines.join(QLatin1Char('\n'));
}

QString markdownReport(const FileDetails& details) {
    QStringList blocks;
    // Joined with + instead of arg, so a percent sign followed by a digit in a file name or path
    // stays as it is.
    blocks << QStringLiteral("# File Info\n\n- Name: ") + details.fileName + QStringLiteral("\n- Path: `") +
                  details.filePath + QLatin1Char('`');
    blocks << markdownSection(QStringLiteral("Summary"), summaryRows(details));
    blocks << trackBlocks(details.videoTracks, QStringLiteral("Video"), videoTrackRows);
    blocks << trackBlocks(details.audioTracks, QStringLiteral("Audio"), audioTrackRows);
    // join writes the separator between blocks and not after the last one, which keeps the end of
    // the report free of line feeds.
    return blocks.join(QStringLiteral("\n\n"));
}

}  // namespace tessaly::FileInfoReport
