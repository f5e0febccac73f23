/*
 * Checks the text that describes a media file, from single value formatters up to the complete
 * Markdown report. Details come either from probing a generated clip or from a small hand-made
 * record, and the report functions turn them into headed sections of rows. Sizes and dates depend
 * on the default locale, so tests that compare them fix it first. The long report is matched line
 * by line against patterns, because values such as file size and bit rate vary with the encoder.
 */
#include "windows/FileInfoReport.h"

#include "fixtures/MediaFixtures.h"

#include <QLocale>
#include <QRegularExpression>
#include <cmath>
#include <gtest/gtest.h>

using namespace tessaly;
using namespace tessaly::FileInfoReport;

namespace {

// Runs a test under a fixed default locale and restores the previous one.
class LocaleScope {
public:
    explicit LocaleScope(const char* name) { QLocale::setDefault(QLocale(QString::fromLatin1(name))); }
    ~LocaleScope() { QLocale::setDefault(previous_); }

private:
    // A default constructed QLocale takes the current default. Members are initialised before the
    // constructor body runs, so this holds the old locale and not the one being set.
    QLocale previous_;
};

// Local time keeps the formatted hour at 14:05 in whatever time zone the test runs.
QDateTime march7() { return QDateTime(QDate(2025, 3, 7), QTime(14, 5, 9), Qt::LocalTime); }

FileDetails inspected(const std::filesystem::path& file) {
    const QString path = QString::fromStdString(file.string());
    const MediaAsset asset = MediaAsset::probe(path);
    return MediaInspection::inspectAsset(asset, QUrl::fromLocalFile(path), asset.duration()).fileDetails;
}

// Sets no tracks, dates or type identifier, so tests can add just the fields they are about and
// see placeholders for the others.
FileDetails minimalDetails() {
    FileDetails details;
    details.fileName = QStringLiteral("clip.mp4");
    details.filePath = QStringLiteral("/videos/clip.mp4");
    details.containerDescription = QStringLiteral("MPEG-4 video");
    details.duration = MediaTime::fromSeconds(2);
    return details;
}

// Each line must match its pattern in full.
void expectLines(const QString& text, const std::vector<QString>& patterns) {
    // split keeps empty parts, so blank lines in the report count and must be matched by an empty
    // pattern. The size check comes first because the loop indexes lines by pattern number.
    const QStringList lines = text.split(QLatin1Char('\n'));
    ASSERT_EQ(size_t(lines.size()), patterns.size()) << text.toStdString();
    for (size_t i = 0; i < patterns.size(); ++i) {
        // Without anchoring, a pattern would also accept a longer line that contains it, such as
        // \"## File Info\" for \"# File Info\".
        const QRegularExpression re(QRegularExpression::anchoredPattern(patterns[i]));
        EXPECT_TRUE(re.match(lines[int(i)]).hasMatch())
            << "line " << i + 1 << ": " << lines[int(i)].toStdString() << "\npattern: " << patterns[i].toStdString();
    }
}

}  // namespace

// The rows sit on the unit borders. The unit is chosen before rounding, so 999,999 stays in Kbps
// and is printed as 1000, while one more bit per second gives 1.00 Mbps. Hours are not wrapped
// into days: 90000 s is 25 hours. Invalid, indefinite and infinite times share one placeholder.
TEST(FileInfoReportFormatters, Table) {
    const struct {
        QString actual;
        const char* expected;
    } rows[] = {
        {formatBitRate(999), "999 bps"},
        {formatBitRate(1000), "1 Kbps"},
        {formatBitRate(999'999), "1000 Kbps"},
        {formatBitRate(1'000'000), "1.00 Mbps"},
        {formatBitRate(2'500'000), "2.50 Mbps"},
        {formatSampleRate(44100), "44.1 kHz"},
        {formatSampleRate(8000), "8.0 kHz"},
        {formatSampleRate(999), "999 Hz"},
        {formatDuration(MediaTime::fromSeconds(3661.5)), "01:01:01.500"},
        {formatDuration(MediaTime::fromSeconds(90000)), "25:00:00.000"},
        {formatDuration(MediaTime::invalid()), "--:--:--.---"},
        {formatDuration(MediaTime::indefinite()), "--:--:--.---"},
        {formatDuration(MediaTime::positiveInfinity()), "--:--:--.---"},
        {*formatPixelSize(1920, 1080), "1920 x 1080"},
        {formatFrameRate(29.97f), "29.970 fps"},
    };
    for (const auto& row : rows) EXPECT_EQ(row.actual, QString::fromUtf8(row.expected));
    // A size needs both sides, and with either one missing there is no text at all.
    EXPECT_FALSE(formatPixelSize(1920, std::nullopt));
    EXPECT_FALSE(formatPixelSize(std::nullopt, 1080));
    // A bit rate that is no number falls through to the last case.
    EXPECT_TRUE(formatBitRate(std::nan("")).endsWith(QStringLiteral(" bps")));
}

TEST(FileInfoReportFormatters, SizesAndDatesFollowTheLocale) {
    {
        // Each locale lives in its own block, so the destructor restores the previous default
        // before the next one is set.
        const LocaleScope english("en_US");
        // Units are decimal: 183,612,345 / 1,000,000 rounds to 183.6. The exact count follows in
        // the locale's digit grouping.
        EXPECT_EQ(formatFileSize(183'612'345), "183.6 MB (183,612,345 bytes)");
        EXPECT_EQ(formatDate(march7()), "Mar 7, 2025, 2:05 PM");
    }
    {
        const LocaleScope german("de_DE");
        // German grouping changes the byte count to 1.500.000, but the short figure keeps its
        // decimal point and does not become 1,5.
        EXPECT_EQ(formatFileSize(1'500'000), "1.5 MB (1.500.000 bytes)");
        EXPECT_EQ(formatDate(march7()), "7. März 2025, 14:05");
    }
}

// The report of a clip with one video and one audio track, line by line.
TEST(FileInfoReport, GoldenReportOfAClip) {
    // Has to be in place before markdownReport runs, since the dates and byte counts below are in
    // English form.
    const LocaleScope english("en_US");
    FileDetails details = inspected(fixtures::multiAudioTrackMovie({{440, "eng", 2}}, 2.0));
    // The generated file's own dates differ from run to run, so fixed ones replace them. The extra
    // 60 seconds turn 2:05 into 2:06, which shows that the two rows are not mixed up.
    details.creationDate = march7();
    details.modificationDate = march7().addSecs(60);
    const QString report = markdownReport(details);
    // The path becomes part of a pattern, and an unescaped dot in it would match any character.
    const QString path = QRegularExpression::escape(details.filePath);
    // Accepts two decimals with Mbps or a whole number with Kbps, so \"2.50 Mbps\" and \"128
    // Kbps\" match but \"999 bps\" does not.
    const QString rate = R"(\d+(\.\d\d Mbps| Kbps))";
    expectLines(report, {
                            "# File Info",
                            "",
                            "- Name: " + QRegularExpression::escape(details.fileName),
                            "- Path: `" + path + "`",
                            "",
                            "## Summary",
                            "",
                            "- Container: `MPEG-4 video`",
                            "- Type Identifier: `video/mp4`",
                            "- Duration: `00:00:02\\.0\\d\\d`",
                            R"(- File Size: `\d+(\.\d)? (KB|MB) \([\d,]+ bytes\)`)",
                            "- Approx. Overall Bit Rate: `" + rate + "`",
                            "- Created: `Mar 7, 2025, 2:05 PM`",
                            "- Modified: `Mar 7, 2025, 2:06 PM`",
                            "- Video Tracks: `1`",
                            "- Audio Tracks: `1`",
                            "",
                            "## Video Track 1",
                            "",
                            "- Track ID: `1`",
                            "- Codec: `H\\.264 / AVC`",
                            "- Codec Identifier: `avc1`",
                            "- Format Name: `.+`",
                            "- Profile Level: `.+`",
                            R"(- Coded Size: `\d+ x \d+`)",
                            R"(- Display Size: `\d+ x \d+`)",
                            "- Pixel Aspect Ratio: `1:1`",
                            R"(- Frame Rate: `\d+\.\d\d\d fps`)",
                            "- Track Bit Rate: `" + rate + "`",
                            "- Color Primaries: `.+`",
                            "- Transfer Function: `.+`",
                            "- YCbCr Matrix: `.+`",
                            "",
                            "## Audio Track 1",
                            "",
                            "- Track ID: `2`",
                            "- Codec: `AAC`",
                            "- Codec Identifier: `mp4a`",
                            "- Format Name: `.+`",
                            "- Profile Level: `.+`",
                            "- Channels: `2`",
                            "- Sample Rate: `\\d+\\.\\d kHz`",
                            "- Track Bit Rate: `" + rate + "`",
                            "- Language: `en`",
                        });
    EXPECT_FALSE(report.endsWith(QLatin1Char('\n')));
    // The window and the report list the same rows.
    EXPECT_EQ(summaryRows(details).size(), 9u);
    // These counts equal the rows listed in the patterns above, so a new row has to be added in
    // both places.
    EXPECT_EQ(videoTrackRows(details.videoTracks.front()).size(), 13u);
    EXPECT_EQ(audioTrackRows(details.audioTracks.front()).size(), 9u);
}

TEST(FileInfoReport, FileWithoutTracksSaysNoneReported) {
    // With no tracks the heading is plural and carries no number, and a sentence stands in for the
    // rows.
    const QString report = markdownReport(minimalDetails());
    EXPECT_TRUE(report.contains("- Video Tracks: `0`\n- Audio Tracks: `0`\n\n"
                                "## Video Tracks\n\nNone reported.\n\n"
                                "## Audio Tracks\n\nNone reported."));
    EXPECT_TRUE(report.endsWith("None reported."));
}

TEST(FileInfoReport, TracksAreNumberedInListOrder) {
    FileDetails details = minimalDetails();
    // The IDs 7 and 3 are out of numeric order, so sorting by ID would fail the test. The heading
    // number is the position in the list and is unrelated to the track ID.
    details.videoTracks = {VideoTrackDetails{.id = 7, .codecName = "HEVC"}, VideoTrackDetails{.id = 3, .codecName = "H.264"}};
    const QString report = markdownReport(details);
    const auto first = report.indexOf("## Video Track 1\n\n- Track ID: `7`\n- Codec: `HEVC`");
    const auto second = report.indexOf("## Video Track 2\n\n- Track ID: `3`\n- Codec: `H.264`");
    EXPECT_GE(first, 0);
    EXPECT_GT(second, first);
    EXPECT_TRUE(report.contains("## Audio Tracks\n\nNone reported."));
}

TEST(FileInfoReport, ValuesAreCleanedButNameAndPathAreNot) {
    FileDetails details = minimalDetails();
    details.fileName = QStringLiteral("take `1`\nfinal.mp4");
    details.filePath = QStringLiteral("/videos/take `1`\r\nfinal.mp4");
    details.containerDescription = QStringLiteral("Quick`Time");
    details.audioTracks = {AudioTrackDetails{.id = 2, .codecName = "AAC\r\nLC", .codecIdentifier = "mp4a"}};
    const QString report = markdownReport(details);
    // Name and path are printed as they are, with line breaks and backticks kept, so the report
    // shows the file's real name.
    EXPECT_TRUE(report.startsWith("# File Info\n\n- Name: take `1`\nfinal.mp4\n- Path: `/videos/take `1`\r\nfinal.mp4`\n\n"));
    // A value that contains a backtick is printed without the surrounding ones, which it would
    // otherwise close too early.
    EXPECT_TRUE(report.contains("\n- Container: Quick`Time\n"));
    EXPECT_TRUE(report.contains("\n- Type Identifier: `--`\n"));
    // The carriage return and the line feed are replaced one by one, which is why two spaces
    // remain.
    EXPECT_TRUE(report.contains("\n- Codec: `AAC  LC`\n"));
    EXPECT_TRUE(report.contains("\n- Channels: `--`\n"));
}

TEST(FileInfoReport, SectionLayout) {
    // A missing value still gets its row, with dashes in place of the value, and a line break
    // inside a value becomes a space so that the row stays on one line.
    EXPECT_EQ(markdownSection("Summary", {{"A", "1"}, {"B", std::nullopt}, {"C", "x\ny"}}),
              "## Summary\n\n- A: `1`\n- B: `--`\n- C: `x y`");
}
