/*
 * Checks how a media file is inspected and how the findings are written as report lines.
 * inspectAsset fills a FileDetails with container, size, bit rate and track lists; reportLines
 * turns it into text, and logAssetDetails sends those lines to the system log and the app's store.
 * Fixture files test the whole path, with patterns where sizes and rates may vary, while
 * hand-filled details test exact wording. The small formatting helpers are checked on their own.
 */
#include "core/MediaInspection.h"

#include "core/AppLogStore.h"
#include "fixtures/InspectionFixtures.h"
#include "platform/system/SystemLog.h"
#include "support/LogCapture.h"
#include "support/Paths.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <functional>

using namespace tessaly;
using namespace tessaly::MediaInspection;
using tessaly::testing::fileUrl;
namespace fx = tessaly::fixtures;

namespace {

// Probes the file and passes on the asset's own duration. The optional text replaces the container
// description. Missing and unreadable files go through here as well, so neither step may throw for
// them.
InspectedAssetDetails inspect(const std::filesystem::path& file, std::optional<QString> override = std::nullopt) {
    MediaAsset asset = MediaAsset::probe(QString::fromStdString(file.string()));
    return inspectAsset(asset, fileUrl(file), asset.duration(), override);
}

// Every line must match its pattern in full.
void expectLines(const QStringList& lines, const std::vector<QString>& patterns) {
    // Compares the counts first, because the loop indexes both lists by the same number.
    ASSERT_EQ(size_t(lines.size()), patterns.size()) << lines.join('\n').toStdString();
    for (size_t i = 0; i < patterns.size(); ++i) {
        QRegularExpression re(QRegularExpression::anchoredPattern(patterns[i]));
        EXPECT_TRUE(re.match(lines[int(i)]).hasMatch())
            << "line: " << lines[int(i)].toStdString() << "\npattern: " << patterns[i].toStdString();
    }
}

}  // namespace

TEST(MediaInspection, ReportOfFixtures) {
    // Accepts whole bytes, whole KB, or MB with at most one decimal. The raw string needs single
    // backslashes, while the row patterns below use ordinary literals and double them.
    const QString size = R"((\d+ bytes|\d+ KB|\d+(\.\d)? MB))";
    const QString rate = R"(\d+\.\d Mbps)";
    struct Row {
        const char* name;
        std::function<std::filesystem::path()> file;
        std::vector<QString> patterns;
    };
    // Video tracks come before audio tracks, yet the notice about missing video comes after the
    // audio lines. In the wav row 48000 Hz x 2 channels x 16 bits gives 1536 kbps, which the
    // summary rounds to 1.5 Mbps. The m4a row shows that cover art is not reported as a video
    // track. Literal dots and brackets are escaped because these are regular expressions.
    const Row rows[] = {
        {"mp4 with two languages", fx::mp4TwoAudioTracks,
         {"Loaded media_two_audio\\.mp4  container=MPEG-4 video  size=" + size + "  duration=4\\.0\\d\\ds  bitrate=" + rate,
          "Video track1=H\\.264 / AVC \\(avc1\\)  320x180  PAR=1:1  30\\.00fps  " + rate + "  profile=High@L1\\.3",
          "Audio track1=AAC \\(mp4a\\)  1ch  48000 Hz  \\d+ kbps  lang=en",
          "Audio track2=AAC \\(mp4a\\)  2ch  44100 Hz  \\d+ kbps  lang=de"}},
        {"wav", fx::wavClip,
         {"Loaded media_clip\\.wav  container=WAV audio  size=" + size + "  duration=2\\.000s  bitrate=1\\.5 Mbps",
          "Audio track1=Linear PCM \\(lpcm\\)  2ch  48000 Hz  1536 kbps", "No video tracks found"}},
        {"m4a with cover art", fx::m4aWithCover,
         {"Loaded media_cover\\.m4a  container=MPEG-4 audio  size=" + size + "  duration=2\\.0\\d\\ds  bitrate=0\\.\\d Mbps",
          "Audio track1=AAC \\(mp4a\\)  1ch  44100 Hz  \\d+ kbps", "No video tracks found"}},
        {"rotated mov keeps its coded size", fx::movRotated,
         {"Loaded media_rotated\\.mov  container=QuickTime video  size=" + size + "  duration=2\\.000s  bitrate=" + rate,
          "Video track1=H\\.264 / AVC \\(avc1\\)  320x180  PAR=1:1  30\\.00fps  " + rate + "  profile=High@L1\\.3"}},
        {"file without extension", fx::mp4WithoutExtension,
         {"Loaded media_no_extension  container=MPEG-4 video  size=" + size + "  duration=2\\.0\\d\\ds  bitrate=" + rate,
          "Video track1=H\\.264 / AVC \\(avc1\\)  320x180  PAR=1:1  30\\.00fps  " + rate + "  profile=High@L1\\.3",
          "Audio track1=AAC \\(mp4a\\)  1ch  44100 Hz  \\d+ kbps"}},
        {"a frame rate the file does not record reads 0", fx::singlePictureMp4,
         {"Loaded media_single_picture\\.mp4  container=.*",
          "Video track1=.*  64x48(  PAR=1:1)?  0\\.00fps(  .*)?"}},
    };
    for (const Row& row : rows) {
        // Names the row in any failure reported from inside expectLines.
        SCOPED_TRACE(row.name);
        expectLines(reportLines(inspect(row.file()).fileDetails), row.patterns);
    }
}

TEST(MediaInspection, CodecNamesAndCodes) {
    struct Row {
        uint32_t code;
        const char* name;
        const char* identifier;
    };
    // A code in the table gets its display name; another printable code is shown as its four
    // characters, case and trailing space included. One unprintable byte is enough to switch the
    // whole code to eight hex digits, as in the last row, where three of the four bytes are the
    // letter A.
    const Row rows[] = {
        {fourCC("avc1"), "H.264 / AVC", "avc1"},
        {fourCC("avc3"), "H.264 / AVC", "avc3"},
        {fourCC("hev1"), "HEVC / H.265", "hev1"},
        {fourCC("apco"), "Apple ProRes 422 Proxy", "apco"},
        {fourCC("ac-3"), "Dolby Digital", "ac-3"},
        {fourCC("lpcm"), "Linear PCM", "lpcm"},
        {fourCC("Opus"), "Opus", "Opus"},
        {fourCC("opus"), "opus", "opus"},          // matched with its capital O only
        {fourCC("vp09"), "vp09", "vp09"},          // printable, not in the table
        {fourCC("mp3 "), "mp3 ", "mp3 "},          // spaces are kept
        {0x01020304, "0x01020304", "0x01020304"},  // unprintable bytes
        {0, "0x00000000", "0x00000000"},
        {0x7F414141, "0x7F414141", "0x7F414141"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(codecDisplayName(r.code), QString::fromLatin1(r.name)) << r.identifier;
        EXPECT_EQ(fourCCText(r.code), QString::fromLatin1(r.identifier));
    }
}

TEST(MediaInspection, PixelAspectContainerAndBitRate) {
    EXPECT_EQ(pixelAspectRatioText(std::pair{4, 3}), "4:3");
    EXPECT_EQ(pixelAspectRatioText(std::pair{40, 33}), "40:33");
    EXPECT_EQ(pixelAspectRatioText(std::pair{0, 1}), "0:1");  // the horizontal value is not tested
    // A zero in the second place makes the ratio meaningless, so no text is given, unlike the zero
    // in first place above.
    EXPECT_EQ(pixelAspectRatioText(std::pair{1, 0}), std::nullopt);
    EXPECT_EQ(pixelAspectRatioText(std::nullopt), std::nullopt);

    // The sources are tried in order: the override, the type's description, the extension in
    // capitals, and finally a fixed text when even the extension is empty.
    EXPECT_EQ(containerDescription(QString("Still Image Video"), QString("PNG image"), "png"), "Still Image Video");
    EXPECT_EQ(containerDescription(std::nullopt, QString("MPEG-4 video"), "mp4"), "MPEG-4 video");
    EXPECT_EQ(containerDescription(std::nullopt, std::nullopt, "mkv"), "MKV");
    EXPECT_EQ(containerDescription(std::nullopt, std::nullopt, ""), "Video File");

    // Bytes become bits: 1,000,000 x 8 / 4 s = 2,000,000 bits per second.
    EXPECT_EQ(approximateOverallBitRate(1'000'000, MediaTime::make(4, 1)), 2'000'000.0);
    // A duration that is not a positive, finite number gives no rate, which also avoids dividing
    // by zero.
    for (MediaTime d : {MediaTime::zero(), MediaTime::make(-1, 1), MediaTime::indefinite(),
                        MediaTime::positiveInfinity(), MediaTime::invalid()}) {
        EXPECT_EQ(approximateOverallBitRate(1000, d), std::nullopt) << d.debugText();
    }
    EXPECT_EQ(approximateOverallBitRate(std::nullopt, MediaTime::make(4, 1)), std::nullopt);
}

TEST(MediaInspection, ReportLineParts) {
    FileDetails d;
    d.fileName = "clip.mov";
    d.containerDescription = "QuickTime movie";
    // Zero is a known duration and prints as 0.000s. Size and bit rate are left unset and print as
    // unknown.
    d.duration = MediaTime::zero();

    // Stored 1440 pixels wide and shown 1920 wide, as 1440 x 4 / 3 = 1920. The display size is
    // printed because it differs from the coded one.
    VideoTrackDetails anamorphic;
    anamorphic.codecName = "H.264 / AVC";
    anamorphic.codecIdentifier = "avc1";
    anamorphic.codedPixelWidth = 1440;
    anamorphic.codedPixelHeight = 1080;
    anamorphic.displayWidth = 1920;
    anamorphic.displayHeight = 1080;
    anamorphic.pixelAspectRatio = "4:3";
    anamorphic.frameRate = 29.97f;
    anamorphic.estimatedDataRate = 8'500'000.f;
    anamorphic.profileLevel = "High@L4.0";
    anamorphic.colorPrimaries = "bt709";
    anamorphic.yCbCrMatrix = "bt709";

    VideoTrackDetails square = anamorphic;
    // Now equal to the coded width, so the display part disappears from the line.
    square.displayWidth = 1440;
    square.pixelAspectRatio.reset();
    square.profileLevel.reset();
    square.colorPrimaries.reset();
    square.yCbCrMatrix.reset();
    square.estimatedDataRate.reset();
    // A rate of 0 is still a value and prints as 0.00fps; the bare track below never sets its rate
    // and prints none.
    square.frameRate = 0.f;

    VideoTrackDetails bare;  // no format description: display size alone is never shown
    bare.codecName = bare.codecIdentifier = "0x00000000";
    bare.displayWidth = 640;
    bare.displayHeight = 480;

    AudioTrackDetails audio;
    audio.codecName = "AAC";
    audio.codecIdentifier = "mp4a";
    audio.channelCount = 6;
    audio.sampleRate = 48000;
    // Audio rates are shown in whole kbps, so 384,400 reads as 384 kbps.
    audio.estimatedDataRate = 384'400.f;
    audio.languageCode = "en";
    AudioTrackDetails bareAudio;
    bareAudio.codecName = bareAudio.codecIdentifier = "0x00000000";

    d.videoTracks = {anamorphic, square, bare};
    d.audioTracks = {audio, bareAudio};
    // Fields are separated by two spaces, and an unset field takes its separator with it, so no
    // gaps or placeholders appear in the track lines. Tracks are numbered by position, separately
    // for video and audio.
    const QStringList expected = {
        "Loaded clip.mov  container=QuickTime movie  size=unknown  duration=0.000s  bitrate=unknown",
        "Video track1=H.264 / AVC (avc1)  1440x1080 display=1920x1080  PAR=4:3  29.97fps  8.5 Mbps  "
        "profile=High@L4.0  color=[bt709, bt709]",
        "Video track2=H.264 / AVC (avc1)  1440x1080  0.00fps",
        "Video track3=0x00000000 (0x00000000)",
        "Audio track1=AAC (mp4a)  6ch  48000 Hz  384 kbps  lang=en",
        "Audio track2=0x00000000 (0x00000000)",
    };
    EXPECT_EQ(reportLines(d), expected);

    // With both lists empty, missing video gets a line of its own while missing audio gets none.
    d.videoTracks.clear();
    d.audioTracks.clear();
    d.duration = MediaTime::indefinite();
    // Sizes use decimal units: 183,600,000 bytes is 183.6 MB. The rate of 12,340,000 is cut to one
    // decimal, 12.3 Mbps.
    d.fileSizeBytes = 183'600'000;
    d.approximateOverallBitRate = 12'340'000;
    EXPECT_EQ(reportLines(d), (QStringList{"Loaded clip.mov  container=QuickTime movie  size=183.6 MB  "
                                           "duration=unknown  bitrate=12.3 Mbps",
                                           "No video tracks found"}));
}

TEST(MediaInspection, UnreadableFileAndOverride) {
    auto missing = inspect(fx::missingFile());
    EXPECT_EQ(missing.fileDetails.fileName, "media_does_not_exist.mp4");
    // With no type known for the missing file, the description falls back to its extension in
    // capitals.
    EXPECT_EQ(missing.fileDetails.containerDescription, "MP4");
    EXPECT_FALSE(missing.fileDetails.fileSizeBytes);
    EXPECT_FALSE(missing.fileDetails.typeIdentifier);
    EXPECT_FALSE(missing.fileDetails.approximateOverallBitRate);
    EXPECT_TRUE(missing.fileDetails.videoTracks.empty());
    EXPECT_FALSE(missing.videoPixelWidth);
    EXPECT_FALSE(missing.sourceDisplayAspectRatio);

    auto text = inspect(fx::textFileNamedMp4());
    // The file exists, so its size is known, but its content gives no tracks in spite of the .mp4
    // name.
    EXPECT_TRUE(text.fileDetails.fileSizeBytes);
    EXPECT_TRUE(text.fileDetails.videoTracks.empty());
    EXPECT_TRUE(text.fileDetails.audioTracks.empty());

    // The override changes the container description alone; the type identifier below still comes
    // from the file itself.
    auto still = inspect(fx::mp4TwoAudioTracks(), QString("Still Image Video"));
    EXPECT_EQ(still.fileDetails.containerDescription, "Still Image Video");
    EXPECT_EQ(still.videoPixelWidth, 320);
    EXPECT_EQ(still.videoPixelHeight, 180);
    ASSERT_TRUE(still.sourceDisplayAspectRatio);
    EXPECT_DOUBLE_EQ(*still.sourceDisplayAspectRatio, 320.0 / 180.0);
    EXPECT_EQ(still.fileDetails.typeIdentifier, "video/mp4");
    ASSERT_EQ(still.fileDetails.audioTracks.size(), 2u);
    // Ids are those of the file, not positions in the audio list: the second audio track has id 3.
    EXPECT_EQ(still.fileDetails.audioTracks[1].id, 3);
}

// The preview shows a sideways-stored movie upright, so its aspect is the
// upright one while the pixel size stays the stored one.
TEST(MediaInspection, RotatedMovieHasTheUprightAspect) {
    auto rotated = inspect(fx::movRotated());
    EXPECT_EQ(rotated.videoPixelWidth, 320);
    EXPECT_EQ(rotated.videoPixelHeight, 180);
    ASSERT_TRUE(rotated.sourceDisplayAspectRatio);
    // The upright picture is 180 wide and 320 high, so the aspect is 0.5625; the stored size would
    // give about 1.78.
    EXPECT_DOUBLE_EQ(*rotated.sourceDisplayAspectRatio, 180.0 / 320.0);
}

TEST(MediaInspection, ReportGoesToBothLogs) {
    QStringList systemLines;
    // Other categories are ignored, so a line logged elsewhere meanwhile does not disturb the
    // comparison.
    tessaly::testing::LogHook observer([&](SystemLog::Level, const QString& category, const QString& message) {
        if (category == "tessaly.VideoInfo") systemLines << message;
    });
    const qint64 lastIDBefore = AppLogStore::shared().nextID();  // the id given last
    FileDetails d;
    d.fileName = "a.wav";
    d.containerDescription = "WAV";
    d.duration = MediaTime::make(1, 1);
    logAssetDetails(d);
    observer.remove();

    // Both logs must hold exactly the lines of reportLines, in the same order. The category
    // differs between them: the system log has the prefix "tessaly.", the store does not.
    const QStringList expected = reportLines(d);
    EXPECT_EQ(systemLines, expected);
    QStringList stored;
    for (const auto& e : AppLogStore::shared().entries()) {
        // Skips what earlier tests left in the shared store, which this test does not clear.
        if (e.id <= lastIDBefore) continue;
        EXPECT_EQ(e.category, "VideoInfo");
        EXPECT_EQ(e.level, AppLogLevel::info);
        stored << e.message;
    }
    EXPECT_EQ(stored, expected);
}
