#include "export/ProxyQuality.h"
#include "support/MediaTimes.h"
#include "export/VideoTrimExporter.h"

#include "fixtures/Fixtures.h"
#include "fixtures/PassthroughFixtures.h"
#include "support/LogCapture.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <functional>

namespace tessaly {
namespace {

namespace fs = std::filesystem;
namespace VTE = VideoTrimExporter;
using fixtures::ExportClip;

using tessaly::testing::sec;
using tessaly::testing::secRange;

QByteArray md5(const fs::path& file) {
    QFile f(QString::fromStdString(file.string()));
    if (!f.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash hash(QCryptographicHash::Md5);
    hash.addData(&f);
    return hash.result();
}

std::vector<std::string> folderContents(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string fileBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

uint32_t u32At(const std::string& bytes, size_t i) {
    return (uint32_t(uint8_t(bytes[i])) << 24) | (uint32_t(uint8_t(bytes[i + 1])) << 16) |
           (uint32_t(uint8_t(bytes[i + 2])) << 8) | uint32_t(uint8_t(bytes[i + 3]));
}

void putU32(std::string& bytes, size_t i, uint32_t v) {
    for (int b = 0; b < 4; ++b) bytes[i + b] = char((v >> (24 - 8 * b)) & 0xff);
}

// Rewrites the first `box` of the movie header of a file whose header comes
// first (its first track is the video): `change` gets the bytes and where
// the box's type code starts.
void patchFirstBox(const fs::path& file, const char* box, const std::function<void(std::string&, size_t)>& change) {
    std::string bytes = fileBytes(file);
    size_t at = bytes.find(box, bytes.find("moov"));
    ASSERT_NE(at, std::string::npos) << box;
    change(bytes, at);
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

// Adds `delta` to every chunk offset of the video, so that its samples
// point past the end.
void pointVideoPastTheEnd(const fs::path& file, uint32_t delta) {
    patchFirstBox(file, "stco", [delta](std::string& bytes, size_t at) {
        const uint32_t count = u32At(bytes, at + 8);
        for (uint32_t k = 0; k < count; ++k) putU32(bytes, at + 12 + 4 * k, u32At(bytes, at + 12 + 4 * k) + delta);
    });
}

// Says the video holds no samples: the track is still listed (as H.264),
// but the reader finds nothing in it.
void emptyVideoSampleTable(const fs::path& file) {
    patchFirstBox(file, "stsz", [](std::string& bytes, size_t at) { putU32(bytes, at + 12, 0); });
}

// Makes the video's track header one byte longer than it is, as at the end
// of a movie written by a damaged recorder: the boxes after it misread.
void damageVideoTrackHeader(const fs::path& file) {
    patchFirstBox(file, "tkhd", [](std::string& bytes, size_t at) { putU32(bytes, at - 4, u32At(bytes, at - 4) + 1); });
}

void replaceOnce(const fs::path& file, const std::string& from, const std::string& to) {
    std::string bytes = fileBytes(file);
    const size_t at = bytes.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    bytes.replace(at, from.size(), to);
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

// Gives the video sample entry a code no decoder knows.
void unknownVideoCodec(const fs::path& file) {
    patchFirstBox(file, "stsd", [](std::string& bytes, size_t at) {
        const size_t entry = bytes.find("avc1", at);
        ASSERT_NE(entry, std::string::npos);
        bytes.replace(entry, 4, "zzzz");
    });
}

struct BadInput {
    const char* name;
    // Prepares the input in the folder and returns it with the destination.
    std::function<std::pair<fs::path, fs::path>(const fs::path& folder)> prepare;
    std::vector<TimeRange> ranges;
    const char* mentions;  // the file the message names
};

// Inputs an export cannot be made of: a clear message naming the user's file,
// nothing left behind, the input untouched.
TEST(VideoTrimExporter, RefusesBadInputWithAClearMessage) {
    auto copyOf = [](ExportClip clip, const fs::path& folder, const char* name) {
        fs::path file = folder / name;
        fs::copy_file(fixtures::exportClip(clip), file);
        return file;
    };
    const BadInput cases[] = {
        {"truncated",
         [&](const fs::path& folder) {
             fs::path file = copyOf(ExportClip::faststart, folder, "cut.mp4");
             fs::resize_file(file, fs::file_size(file) * 6 / 10);
             return std::pair{file, folder / "out.mp4"};
         },
         {secRange(0.5, 2), secRange(3, 5.5)}, "cut.mp4"},
        {"Matroska cut short, its header still stating the whole length",
         [&](const fs::path& folder) {
             fs::path file = copyOf(ExportClip::mkvH264Aac, folder, "cut.mkv");
             fs::resize_file(file, fs::file_size(file) * 4 / 10);
             return std::pair{file, folder / "out.mp4"};
         },
         {secRange(0.2, 1), secRange(1.5, 3.5)}, "cut.mkv"},
        // Recordings that stopped without finishing their files: a range
        // past the last whole frame and sound is refused, never written short.
        {"Matroska with a gap in its pictures, cut off",
         [&](const fs::path& folder) {
             return std::pair{copyOf(ExportClip::mkvGapCutOff, folder, "gapcut.mkv"), folder / "out.mp4"};
         },
         {secRange(2, 4), secRange(17.5, 19.5)}, "gapcut.mkv"},
        {"Matroska killed while recording, its length never written",
         [&](const fs::path& folder) {
             return std::pair{copyOf(ExportClip::mkvKilled, folder, "killed.mkv"), folder / "out.mp4"};
         },
         {secRange(1, 2), secRange(4, 8)}, "killed.mkv"},
        {"fragmented MP4, its last fragment cut",
         [&](const fs::path& folder) {
             return std::pair{copyOf(ExportClip::mp4FragmentsCut, folder, "fragments.mp4"), folder / "out.mp4"};
         },
         {secRange(1, 2), secRange(4, 8)}, "fragments.mp4"},
        {"MPEG-TS cut inside a packet",
         [&](const fs::path& folder) {
             return std::pair{copyOf(ExportClip::mpegTsCut, folder, "cut.ts"), folder / "out.mp4"};
         },
         {secRange(1, 2), secRange(4, 8)}, "cut.ts"},
        {"AVI cut off without its index",
         [&](const fs::path& folder) {
             return std::pair{copyOf(ExportClip::aviCutOff, folder, "cut.avi"), folder / "out.mp4"};
         },
         {secRange(1, 2), secRange(4, 6)}, "cut.avi"},
        {"unreadable video",
         [&](const fs::path& folder) {
             fs::path file = copyOf(ExportClip::faststart, folder, "novideo.mp4");
             pointVideoPastTheEnd(file, 0x40000000);
             return std::pair{file, folder / "out.mp4"};
         },
         {secRange(0, 2), secRange(3, 4)}, "novideo.mp4"},
        {"video sample table emptied",
         [&](const fs::path& folder) {
             fs::path file = copyOf(ExportClip::faststart, folder, "emptyvideo.mp4");
             emptyVideoSampleTable(file);
             return std::pair{file, folder / "out.mp4"};
         },
         {secRange(0, 2), secRange(3, 4)}, "emptyvideo.mp4"},
        {"unknown video sample entry",
         [&](const fs::path& folder) {
             fs::path file = copyOf(ExportClip::faststart, folder, "oddcodec.mp4");
             unknownVideoCodec(file);
             return std::pair{file, folder / "out.mp4"};
         },
         {secRange(1, 3)}, "oddcodec.mp4"},
        {"unknown Matroska video codec",
         [&](const fs::path& folder) {
             fs::path file = copyOf(ExportClip::mkvH264Aac, folder, "oddcodec.mkv");
             replaceOnce(file, "V_MPEG4/ISO/AVC", "V_MPEG4/ISO/XYZ");
             return std::pair{file, folder / "out.mp4"};
         },
         {secRange(0, 2), secRange(3, 4)}, "oddcodec.mkv"},
        {"sound stamped all at one time",
         [&](const fs::path& folder) {
             return std::pair{copyOf(ExportClip::soundAtOneTime, folder, "mute.mp4"), folder / "out.mp4"};
         },
         {secRange(3, 5)}, "mute.mp4"},
        // AVI stores no presentation times, and only H.264 pictures give
        // their order: never a file with its frames out of order.
        {"MPEG-4 Part 2 with B-frames in AVI",
         [&](const fs::path& folder) {
             return std::pair{copyOf(ExportClip::aviMpeg4BFrames, folder, "divx.avi"), folder / "out.mp4"};
         },
         {secRange(1, 2), secRange(3, 4)},
         "The video of divx.avi is stored without the times its frames are shown at, and their order could not be "
         "read from its pictures (only H.264 pictures are read, not MPEG-4 part 2): it cannot be cut without "
         "re-encoding."},
        {"fifo",
         [&](const fs::path& folder) {
             fs::path file = folder / "pipe.mp4";
             ::mkfifo(file.c_str(), 0600);
             return std::pair{file, folder / "out.mp4"};
         },
         {secRange(0, 2)}, "pipe.mp4"},
        {"range past the end",
         [&](const fs::path& folder) {
             return std::pair{copyOf(ExportClip::h264Bf3, folder, "short.mp4"), folder / "out.mp4"};
         },
         {secRange(1, 2), secRange(8, 9)}, "short.mp4"},
        // The demuxer cannot read past a zeroed block: the picture ends at
        // 0.42 s though the file states 2.02 s, and its sound, stored ahead,
        // is no stand-in for it. Merged, and as a separate export of one range.
        {"Matroska with a zeroed block the demuxer stops at",
         [&](const fs::path& folder) {
             return std::pair{copyOf(ExportClip::mkvZeroedBlock, folder, "zeroed.mkv"), folder / "out.mp4"};
         },
         {secRange(0, 2.02)}, "The video (track 1) of zeroed.mkv ends at 0.42 s, within the kept segment"},
        {"Matroska with a zeroed block, two ranges",
         [&](const fs::path& folder) {
             return std::pair{copyOf(ExportClip::mkvZeroedBlock, folder, "zeroed.mkv"), folder / "out.mp4"};
         },
         {secRange(0.1, 0.3), secRange(1.0, 1.5)}, "The video (track 1) of zeroed.mkv ends"},
        {"Matroska with a zeroed block, a range after the damage",
         [&](const fs::path& folder) {
             return std::pair{copyOf(ExportClip::mkvZeroedBlock, folder, "zeroed.mkv"), folder / "out.mp4"};
         },
         {secRange(1.0, 1.5)}, "The video (track 1) of zeroed.mkv ends"},
        // A track header whose size is off by one hides the video from the
        // demuxer, which lists a bare data track: no movie of the sound alone.
        {"MP4 whose video track header is damaged",
         [&](const fs::path& folder) {
             fs::path file = copyOf(ExportClip::h264Aac, folder, "tkhd.mp4");
             damageVideoTrackHeader(file);
             return std::pair{file, folder / "out.mp4"};
         },
         {secRange(0, 2), secRange(3, 4)}, "Could not read the video of tkhd.mp4 (track 1): the file is damaged."},
        {"MP4 whose video track header is damaged, one range",
         [&](const fs::path& folder) {
             fs::path file = copyOf(ExportClip::h264Aac, folder, "tkhd.mp4");
             damageVideoTrackHeader(file);
             return std::pair{file, folder / "out.mp4"};
         },
         {secRange(1, 3)}, "Could not read the video of tkhd.mp4 (track 1)"},
        {"missing folder",
         [&](const fs::path& folder) {
             return std::pair{copyOf(ExportClip::h264Bf3, folder, "in.mp4"), folder / "gone" / "out.mp4"};
         },
         {secRange(1, 2), secRange(3, 4)}, "out.mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        fs::path folder = dir.path().toStdString();
        auto [input, destination] = c.prepare(folder);
        bool regular = fs::is_regular_file(input);
        QByteArray before = regular ? md5(input) : QByteArray();
        auto contents = folderContents(folder);
        MediaAsset asset = MediaAsset::probe(QString::fromStdString(input.string()));
        try {
            VTE::exportMovie(asset, c.ranges, std::nullopt, QString::fromStdString(destination.string()),
                             OutputContainer::mpeg4);
            ADD_FAILURE() << "the export succeeded";
        } catch (const VTE::ExportError& e) {
            std::string text = e.description().toStdString();
            EXPECT_EQ(text.rfind("Export failed: ", 0), 0u) << text;
            EXPECT_NE(text.find(c.mentions), std::string::npos) << text;
            EXPECT_EQ(text.find(".part"), std::string::npos) << text;
            EXPECT_EQ(text.find("Invalid argument"), std::string::npos) << text;
        }
        EXPECT_EQ(folderContents(folder), contents);
        if (regular) { EXPECT_EQ(md5(input), before); }
    }
}

// What a damaged file still holds exports whole: the stretch the demuxer
// reads past (to the next cluster) as the gap it is, with every packet the
// ffmpeg tool's stream copy keeps; ranges either side of the damage (their
// frames and sound: DamagedFileExport); the sound of a file whose video
// track header is damaged. Each output has every track asked for and lasts
// its ranges.
TEST(VideoTrimExporter, ExportsWhatADamagedFileHoldsWhole) {
    struct DamagedCase {
        const char* name;
        ExportClip clip;
        std::vector<TimeRange> ranges;
        bool separate = false;  // each range to a file of its own, as Export Separate Files does
        bool soundOnly = false;
    };
    const DamagedCase damagedCases[] = {
        // The whole file: every packet the stream copy keeps.
        {"Matroska read on past a zeroed block", ExportClip::mkvZeroedBlockResync, {}},
        {"the same, ranges either side of the damage merged", ExportClip::mkvZeroedBlockResync,
         {secRange(0.05, 0.25), secRange(1.221, 2.021)}},
        {"the same, ranges separately, one across the damage", ExportClip::mkvZeroedBlockResync,
         {secRange(0.05, 0.25), secRange(0.1, 1.5), secRange(1.221, 2.021)}, true},
        {"the sound of an MP4 whose video track header is damaged", ExportClip::h264Aac, {secRange(0, 2)}, false, true},
    };
    for (const auto& c : damagedCases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const fs::path folder = dir.path().toStdString();
        fs::path input = folder / fixtures::exportClip(c.clip).filename();
        fs::copy_file(fixtures::exportClip(c.clip), input);
        if (c.soundOnly) damageVideoTrackHeader(input);
        MediaAsset asset = MediaAsset::probe(QString::fromStdString(input.string()));
        const bool whole = c.ranges.empty();
        std::vector<std::vector<TimeRange>> outputs;
        if (whole) {
            outputs.push_back({TimeRange{MediaTime::zero(), asset.duration()}});
        } else if (c.separate) {
            for (const auto& r : c.ranges) outputs.push_back({r});
        } else {
            outputs.push_back(c.ranges);
        }
        // What the ffmpeg tool's stream copy keeps of the picture.
        const auto sourcePackets = fixtures::probePackets(input);
        for (size_t i = 0; i < outputs.size(); ++i) {
            const fs::path out = folder / (std::to_string(i) + (c.soundOnly ? ".m4a" : ".mp4"));
            const QString destination = QString::fromStdString(out.string());
            if (c.soundOnly) {
                VTE::exportAudio(asset, outputs[i], std::nullopt, destination);
            } else {
                VTE::exportMovie(asset, outputs[i], std::nullopt, destination, OutputContainer::mpeg4);
            }
            double total = 0;
            int kept = 0;
            for (const auto& r : outputs[i]) {
                total += r.duration.seconds();
                for (const auto& p : sourcePackets)
                    kept += p.type == "video" && p.pts >= r.start.seconds() - 0.002 && p.pts < r.end().seconds() - 0.002;
            }
            int written = 0;
            for (const auto& p : fixtures::probePackets(out)) written += p.type == "video";
            const auto streams = fixtures::probeStreams(out);
            ASSERT_EQ(streams.size(), c.soundOnly ? 1u : 2u);
            EXPECT_EQ(streams[0].type, c.soundOnly ? "audio" : "video");
            EXPECT_NEAR(fixtures::probeDuration(out), total, 1.0 / 30 + 0.002);
            if (whole) { EXPECT_EQ(written, kept); }
        }
    }
}

// Sound stamped all at one time cannot be placed: the sound alone and the
// proxy are refused as the movie is, and the picture still exports without it.
TEST(VideoTrimExporter, RefusesSoundWithoutUsableTimes) {
    QTemporaryDir dir;
    const fs::path folder = dir.path().toStdString();
    const fs::path file = folder / "mute.mp4";
    fs::copy_file(fixtures::exportClip(ExportClip::soundAtOneTime), file);
    MediaAsset asset = MediaAsset::probe(QString::fromStdString(file.string()));
    const std::vector<TimeRange> ranges{secRange(0, 2), secRange(3, 5)};
    auto refusal = [&](const std::function<void(const QString&)>& run, const char* name) {
        const fs::path out = folder / name;
        try {
            run(QString::fromStdString(out.string()));
            ADD_FAILURE() << name << ": the export succeeded";
        } catch (const VTE::ExportError& e) {
            EXPECT_FALSE(fs::exists(out));
            return e.description().toStdString();
        }
        return std::string();
    };
    const std::string message = "Export failed: The sound of mute.mp4 has no usable times (all its samples are "
                                "stamped at one time): the file is damaged.";
    EXPECT_EQ(refusal([&](const QString& out) { VTE::exportAudio(asset, ranges, std::nullopt, out); }, "out.m4a"),
              message);
    EXPECT_EQ(refusal([&](const QString& out) {
        VTE::exportProxy(asset.path(), ranges, out, VTE::ProxyQuality::low, std::nullopt);
    }, "proxy.mp4"), message);

    const fs::path out = folder / "picture.mp4";
    VTE::exportMovie(asset, ranges, VTE::AudioTrackList{std::vector<EditableAudioTrack>{}},
                     QString::fromStdString(out.string()), OutputContainer::mpeg4);
    auto streams = fixtures::probeStreams(out);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].type, "video");
}

TEST(VideoTrimExporter, InvalidRangesAreShownInSeconds) {
    MediaAsset asset = MediaAsset::probe(QString::fromStdString(fixtures::exportClip(ExportClip::h264Bf3).string()));
    QTemporaryDir dir;
    TimeRange backwards{sec(2), sec(-1)};
    try {
        VTE::exportMovie(asset, {secRange(0, 1), backwards}, std::nullopt, dir.filePath("out.mp4"),
                         OutputContainer::mpeg4);
        ADD_FAILURE() << "the export succeeded";
    } catch (const VTE::ExportError& e) {
        EXPECT_EQ(e.description().toStdString(),
                  "Export failed: Failed to insert segment: The time range is not valid (start 2.00 s, length -1.00 s).");
    }
}

// A last subtitle shown after the picture and sound end makes the file
// longer than they are; the whole file still exports, as a file cut off
// would not.
TEST(VideoTrimExporter, ExportsAFileWhoseLastSubtitleOutlastsThePicture) {
    QTemporaryDir dir;
    const fs::path folder = dir.path().toStdString();
    const fs::path srt = fixtures::writeOnce(
        "late_subtitle.srt", "1\n00:00:00,500 --> 00:00:01,000\nOne\n\n2\n00:00:01,500 --> 00:00:04,000\nThe end\n");
    const fs::path source = fixtures::generate(
        "late_subtitle.mkv", {"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=2", "-f", "lavfi", "-i", "sine=d=2", "-i",
                              srt.string(), "-map", "0", "-map", "1", "-map", "2", "-c:v", "libx264", "-c:a", "aac",
                              "-c:s", "srt"});
    MediaAsset asset = MediaAsset::probe(QString::fromStdString(source.string()));
    ASSERT_GT(asset.duration().seconds(), 3.9);
    const fs::path out = folder / "out.mp4";
    VTE::exportMovie(asset, {secRange(0, asset.duration().seconds())}, std::nullopt, QString::fromStdString(out.string()),
                     OutputContainer::mpeg4);
    EXPECT_NEAR(fixtures::probeDuration(out), 2.0, 0.1);
}

// Subtitles and attachments MP4 cannot hold are left out, and said so;
// mov_text subtitles are copied and cut at every segment's end.
TEST(VideoTrimExporter, LeavesOutTracksTheContainerCannotHoldAndCutsSubtitles) {
    QTemporaryDir dir;
    fs::path out = fs::path(dir.path().toStdString()) / "out.mp4";
    {
        testing::LogCapture log;
        MediaAsset mkv = MediaAsset::probe(QString::fromStdString(fixtures::exportClip(ExportClip::mkvAssFont).string()));
        VTE::exportMovie(mkv, {secRange(0, 1), secRange(2, 3)}, std::nullopt, QString::fromStdString(out.string()),
                         OutputContainer::mpeg4);
        auto streams = fixtures::probeStreams(out);
        ASSERT_EQ(streams.size(), 2u);
        EXPECT_EQ(streams[0].type, "video");
        EXPECT_EQ(streams[1].type, "audio");
        EXPECT_EQ(log.count("Leaving out the subtitle track .* \\(ass\\) of export_ass_font.mkv"), 1);
        EXPECT_EQ(log.count("Leaving out the attachment track .* of export_ass_font.mkv"), 1);
    }

    MediaAsset movText = MediaAsset::probe(QString::fromStdString(fixtures::exportClip(ExportClip::movText).string()));
    VTE::exportMovie(movText, {secRange(1, 2.5), secRange(3, 4)}, std::nullopt, QString::fromStdString(out.string()),
                     OutputContainer::mpeg4);
    std::vector<std::pair<double, double>> shown;  // subtitles with text: start, end
    std::string csv = fixtures::runTool("/usr/bin/ffprobe", {"-v", "error", "-select_streams", "s", "-show_entries",
                                                             "packet=pts_time,duration_time,size", "-of", "csv=p=0",
                                                             QString::fromStdString(out.string())});
    std::istringstream lines(csv);
    for (std::string line; std::getline(lines, line);) {
        double pts = 0, duration = 0;
        int size = 0;
        if (std::sscanf(line.c_str(), "%lf,%lf,%d", &pts, &duration, &size) == 3 && size > 2) {
            shown.push_back({pts, pts + duration});
        }
    }
    // "One" 0.5-1.5 cut to 1.0-1.5, "Two" 2.0-3.2 cut to 2.0-2.5 and 3.0-3.2.
    const std::vector<std::pair<double, double>> expected{{0.0, 0.5}, {1.0, 1.5}, {1.5, 1.7}};
    ASSERT_EQ(shown.size(), expected.size()) << csv;
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(shown[i].first, expected[i].first, 0.002) << i;
        EXPECT_NEAR(shown[i].second, expected[i].second, 0.002) << i;
    }
}

}  // namespace
}  // namespace tessaly

