#include "export/MP4DisplayAspectMetadataWriter.h"
#include "export/VideoTrimExporter.h"

#include "core/MovieComposition.h"
#include "export/ExportCommandTestSupport.h"
#include "core/TrimViewModel.h"
#include "platform/media/FrameGrabber.h"
#include "platform/media/PassthroughWriter.h"
#include "platform/media/StartKeyframeRule.h"
#include "platform/media/SyncSampleIndex.h"

#include "fixtures/ExportFixtures.h"
#include "fixtures/Fixtures.h"
#include "fixtures/PassthroughFixtures.h"
#include "support/ExportOracle.h"
#include "support/LogCapture.h"
#include "support/TrimViewModelTestAccess.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using fixtures::ExportClip;

enum class Ranges { oneOffKeyframe, tenShort, twoNearTheEnd, everyOtherGop };

struct Case {
    const char* name;
    ExportClip clip;
    Ranges ranges;
};

// The file's shown keyframes, from its start: read once per fixture, as
// tables of rows ask for them again and again.
const std::vector<double>& keyframeTimes(const fs::path& file) {
    static std::map<fs::path, std::vector<double>> known;
    auto [it, added] = known.try_emplace(file);
    if (!added) return it->second;
    const double start = fixtures::probeStartTime(file);
    for (const auto& p : fixtures::probePackets(file)) {
        if (p.type == "video" && p.key && p.pts - start >= 0) it->second.push_back(p.pts - start);
    }
    std::sort(it->second.begin(), it->second.end());
    return it->second;
}

std::vector<oracle::Range> rangesFor(Ranges kind, const fs::path& file) {
    // Up to where every track lasts.
    double d = fixtures::probeDuration(file);
    for (const auto& s : fixtures::probeStreams(file)) {
        if ((s.type == "video" || s.type == "audio") && s.duration > 0) d = std::min(d, s.duration);
    }
    std::vector<oracle::Range> list;
    switch (kind) {
    case Ranges::oneOffKeyframe:
        list = {{1.37, 2.91}};
        break;
    case Ranges::tenShort:
        // After the first keyframe: a later range in the first group of
        // pictures of a file that starts with an edit list would reach back
        // into what that file hides.
        for (int i = 0; i < 10; ++i) {
            double start = 0.1 + (i > 0 ? 0.5 : 0) + i * (d - 1.0) / 10;
            list.push_back({start, start + 0.2});
        }
        break;
    case Ranges::twoNearTheEnd:
        list = {{d - 1.4, d - 0.9}, {d - 0.45, d}};
        break;
    case Ranges::everyOtherGop: {
        std::vector<double> keys = keyframeTimes(file);
        if (keys.empty() || keys.front() > 0) keys.insert(keys.begin(), 0.0);
        keys.push_back(d);
        for (size_t i = 0; i + 1 < keys.size(); i += 2) list.push_back({keys[i], keys[i + 1]});
        break;
    }
    }
    return list;
}

// The ranges as the writer shows them: every range after the first starts at
// the keyframe at or before its start (within the times' rounding; one
// before the first keyframe, which a picture starting late has, starts as
// it is), and ranges that this makes overlap or touch show once, joined.
std::vector<oracle::Range> widened(const std::vector<oracle::Range>& ranges, const fs::path& file) {
    const std::vector<double>& keys = keyframeTimes(file);
    std::vector<oracle::Range> shown;
    for (size_t i = 0; i < ranges.size(); ++i) {
        oracle::Range r = ranges[i];
        if (i > 0) {
            double key = r.start;
            for (double k : keys) {
                if (k <= r.start + 1.0 / 1200) key = k;
            }
            r.start = std::max(std::min(r.start, key), ranges.front().start);
        }
        if (!shown.empty() && r.start <= shown.back().end + 1e-6) {
            shown.back().end = std::max(shown.back().end, r.end);
        } else {
            shown.push_back(r);
        }
    }
    return shown;
}

// What the ffmpeg tool prints decoding every picture and sound track of OUT.
std::string ffmpegErrors(const fs::path& file) {
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    ffmpeg.start("/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-i", QString::fromStdString(file.string()), "-map",
                                     "0:v?", "-map", "0:a?", "-f", "null", "-"});
    // No limit of its own: on a busy machine ctest's timeout is the bound.
    if (!ffmpeg.waitForStarted(-1) || !ffmpeg.waitForFinished(-1)) return "ffmpeg did not run";
    return ffmpeg.readAll().toStdString();
}

// ffmpegErrors of each of `files`. The tool takes longer to start than to
// decode a short export, so one run decodes a batch of them, every picture
// and sound track of each; where it prints anything, each file of the batch
// is run alone, so that each keeps its own text.
std::vector<std::string> ffmpegErrorsOfEach(const std::vector<fs::path>& files) {
    constexpr size_t kBatch = 16;
    std::vector<std::string> errors;
    for (size_t first = 0; first < files.size(); first += kBatch) {
        const size_t count = std::min(kBatch, files.size() - first);
        QStringList args{"-nostdin", "-v", "error"};
        for (size_t i = 0; i < count; ++i) args << "-i" << QString::fromStdString(files[first + i].string());
        for (size_t i = 0; i < count; ++i) {
            const QString input = QString::number(i);
            args << "-map" << input + ":v?" << "-map" << input + ":a?" << "-f" << "null" << "-";
        }
        QProcess ffmpeg;
        ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
        ffmpeg.start("/usr/bin/ffmpeg", args);
        const bool ran = ffmpeg.waitForStarted(-1) && ffmpeg.waitForFinished(-1);
        const bool clean = ran && ffmpeg.exitCode() == 0 && ffmpeg.readAll().isEmpty();
        for (size_t i = 0; i < count; ++i) errors.push_back(clean ? std::string() : ffmpegErrors(files[first + i]));
    }
    return errors;
}

// Every packet of the output is a packet of the source, bit for bit. HEVC
// joins start a sequence at the next keyframe, marked as a splice: that
// keyframe differs in its unit types, and where an edit hides frames at the
// join, so do two hidden copies of it.
void expectCopiedPackets(const fs::path& source, const fs::path& output, int hevcJoins) {
    // Each source, a fixture of this build, is read once.
    static std::map<fs::path, std::set<uint64_t>> sources;
    auto [known, added] = sources.try_emplace(source);
    if (added) {
        for (uint64_t hash : oracle::packetHashes(source)) known->second.insert(hash);
    }
    const std::set<uint64_t>& hashes = known->second;
    int foreign = 0;
    for (uint64_t hash : oracle::packetHashes(output)) foreign += hashes.count(hash) == 0;
    EXPECT_LE(foreign, 3 * hevcJoins) << "packets of the output that are not in the source";
}

// How many frames a range may lose at its end. Every frame shown before the
// end is kept, with what it decodes from, open GOPs included; only a frame
// the end would cut short goes.
int maxFramesCut(const Case& c) {
    if (c.ranges == Ranges::everyOtherGop) {
        // The source itself was cut off a keyframe, by the ffmpeg tool: its
        // last frames depend on one it hides.
        return c.clip == ExportClip::editListStart ? 3 : 0;
    }
    return 1;
}

class MergedExport : public ::testing::TestWithParam<Case> {};

// Merged exports of real-world classes of file show exactly the kept ranges,
// back to back: the oracle decodes output and source and compares them.
TEST_P(MergedExport, ShowsAndPlaysExactlyTheKeptRanges) {
    const Case& c = GetParam();
    fs::path source = fixtures::exportClip(c.clip);
    ASSERT_TRUE(fs::exists(source));
    std::vector<oracle::Range> ranges = rangesFor(c.ranges, source);
    std::vector<TimeRange> timeRanges;
    for (const auto& r : ranges) {
        timeRanges.push_back(TimeRange::fromStartEnd(MediaTime::fromSeconds(r.start, 90000),
                                                     MediaTime::fromSeconds(r.end, 90000)));
    }
    bool mov = c.clip == ExportClip::rotatedMov;
    QTemporaryDir dir;
    fs::path out = fs::path(dir.path().toStdString()) / (mov ? "out.mov" : "out.mp4");
    MediaAsset asset = MediaAsset::probe(QString::fromStdString(source.string()));
    VideoTrimExporter::exportMovie(asset, timeRanges, std::nullopt, QString::fromStdString(out.string()),
                                   mov ? OutputContainer::quickTime : OutputContainer::mpeg4);

    oracle::Report report = oracle::checkExport(source, widened(ranges, source), out, maxFramesCut(c));
    EXPECT_TRUE(report.ok()) << report.text();
    EXPECT_GT(report.framesChecked, 0);
    // One of these ends falls half a frame after a frame: that frame shows
    // for half a frame before the join, and the ffmpeg tool, counting frames
    // on a fixed clock, takes it and the next one for one.
    if (!(c.clip == ExportClip::hevcOpenGopPhoto && c.ranges == Ranges::tenShort)) { EXPECT_EQ(ffmpegErrors(out), ""); }
    const bool hevc = c.clip == ExportClip::hevcOpenGop || c.clip == ExportClip::hevcOpenGopPhoto;
    expectCopiedPackets(source, out, hevc ? static_cast<int>(ranges.size()) - 1 : 0);
}

// Ranges the user made overlap are what the user asked for: their footage
// shows twice. Ranges that only their keyframes join show once.
TEST(MergedExportRepeats, OnlyTheUsersOwnOverlapsRepeat) {
    const fs::path source = fixtures::exportClip(ExportClip::h264Bf3);  // keyframe every second
    struct RepeatCase {
        const char* name;
        std::vector<oracle::Range> ranges;
        std::vector<oracle::Range> shown;
        bool repeats;
    };
    const RepeatCase repeatCases[] = {
        {"one group of pictures", {{1.1, 1.3}, {1.6, 1.8}}, {{1.1, 1.8}}, false},
        {"the user's overlap", {{1.1, 1.5}, {1.3, 1.8}}, {{1.1, 1.5}, {1.0, 1.8}}, true},
    };
    MediaAsset asset = MediaAsset::probe(QString::fromStdString(source.string()));
    for (const auto& c : repeatCases) {
        SCOPED_TRACE(c.name);
        std::vector<TimeRange> timeRanges;
        for (const auto& r : c.ranges) {
            timeRanges.push_back(TimeRange::fromStartEnd(MediaTime::fromSeconds(r.start, 90000),
                                                         MediaTime::fromSeconds(r.end, 90000)));
        }
        QTemporaryDir dir;
        fs::path out = fs::path(dir.path().toStdString()) / "out.mp4";
        VideoTrimExporter::exportMovie(asset, timeRanges, std::nullopt, QString::fromStdString(out.string()),
                                       OutputContainer::mpeg4);
        oracle::Report report = oracle::checkExport(source, c.shown, out, 4, c.repeats);
        EXPECT_TRUE(report.ok()) << report.text();
    }
}

std::vector<Case> cases() {
    const std::pair<const char*, ExportClip> clips[] = {
        {"H264Bframes", ExportClip::h264Bf3},         {"HevcOpenGop", ExportClip::hevcOpenGop},
        {"VariableFrameRate", ExportClip::vfrH264},   {"StartsWithEditList", ExportClip::editListStart},
        {"LongAudioPackets", ExportClip::aacLongPackets}, {"TwoLanguages", ExportClip::twoAudio},
        {"RotatedMov", ExportClip::rotatedMov},       {"MatroskaSubtitlesFont", ExportClip::mkvAssFont},
        {"HevcOpenGopPhoto", ExportClip::hevcOpenGopPhoto},
    };
    const std::pair<const char*, Ranges> sets[] = {{"OneOffKeyframe", Ranges::oneOffKeyframe},
                                                   {"TenShort", Ranges::tenShort},
                                                   {"TwoNearTheEnd", Ranges::twoNearTheEnd},
                                                   {"EveryOtherGop", Ranges::everyOtherGop}};
    static std::vector<std::string> names;
    std::vector<Case> list;
    names.reserve(std::size(clips) * std::size(sets));
    for (const auto& [clipName, clip] : clips) {
        for (const auto& [setName, set] : sets) {
            names.push_back(std::string(clipName) + "_" + setName);
            list.push_back({names.back().c_str(), clip, set});
        }
    }
    return list;
}

// A range marked in the editor, snapped to keyframes as the editor snaps it
// and exported, shows every frame and sound the source has in it: from the
// first shown frame of a file whose keyframe an edit list hides, and to the
// end of the longest track where the container's length falls short of it.
TEST(SnappedRangeExport, ShowsEveryFrameTheSourceShowsInIt) {
    struct SnapCase {
        const char* name;
        ExportClip clip;
        double in, out;  // as marked; out < 0: the file's duration
        bool sameBitstream;  // MPEG-TS packets gain their MP4 form on the way
    };
    const SnapCase snapCases[] = {
        {"marks before the first listed keyframe of an edit-listed copy", ExportClip::editListStart, 0.24, 0.4, true},
        {"mpeg-ts to the end", ExportClip::mpegTs, 2.1, -1, false},
        {"webm to the end, its last sound packet past the file's duration", ExportClip::webmOpus, 1.1, -1, true},
    };
    for (const SnapCase& c : snapCases) {
        SCOPED_TRACE(c.name);
        fs::path source = fixtures::exportClip(c.clip);
        auto asset = std::make_shared<MediaAsset>(MediaAsset::probe(QString::fromStdString(source.string())));
        TrimViewModel vm;
        writable(vm.source.asset).set(asset);
        writable(vm.source.duration).set(asset->duration());
        std::vector<double> keys = SyncSampleIndex::load(asset->path());
        writable(vm.source.keyframeTimes).set(keys);
        MediaTime out = c.out < 0 ? asset->duration() : MediaTime::fromSeconds(c.out, 90000);
        std::vector<TimeRange> marked{TimeRange::fromStartEnd(MediaTime::fromSeconds(c.in, 90000), out)};
        vm.replaceSegmentsWithKeptRanges(marked, "Replace Segments");
        std::vector<TimeRange> resolved = vm.editing.selection().resolvedTimeRanges();
        ASSERT_EQ(resolved.size(), 1u);
        EXPECT_NEAR(resolved[0].start.seconds(), lastKeyframeAtOrBefore(keys, c.in).value_or(-1), 0.001);
        if (c.out < 0) { EXPECT_NEAR(resolved[0].end().seconds(), asset->mediaEnd().seconds(), 1e-3); }

        QTemporaryDir dir;
        fs::path file = fs::path(dir.path().toStdString()) / "out.mp4";
        VideoTrimExporter::exportMovie(*asset, resolved, std::nullopt, QString::fromStdString(file.string()),
                                       OutputContainer::mpeg4);
        oracle::Report report =
            oracle::checkExport(source, {{resolved[0].start.seconds(), resolved[0].end().seconds()}}, file, 0);
        EXPECT_TRUE(report.ok()) << report.text();
        EXPECT_EQ(ffmpegErrors(file), "");
        if (c.sameBitstream) expectCopiedPackets(source, file, 0);
    }
}

// Exports whose ends fall where a track cannot end by itself: every frame
// shown before the end is there, and every track of the file lasts the
// range, within one video frame.
TEST(ExactEndsExport, EveryTrackLastsTheRange) {
    struct EndCase {
        const char* name;
        fs::path source;
        std::vector<oracle::Range> ranges;
        int maxFramesCut;
        // Handed to the writer as they are (as for a file whose keyframes
        // could not be read), and shown so: no range widened.
        bool exact = false;
        // A 16:9 display aspect chosen over the file's own, stamped after
        // the export by the display-aspect writer.
        bool aspect16x9 = false;
    };
    using fixtures::exportClip;
    const EndCase endCases[] = {
        // 128 ms audio packets: the last one reaches up to 64 ms past the end.
        {"8 kHz AAC", exportClip(ExportClip::aacLongPackets), {{1.0, 3.5}}, 3},
        {"8 kHz AAC, ending off a packet", exportClip(ExportClip::aacLongPackets), {{1.0, 2.9}}, 3},
        // No frame from 2.5 s to 2.9 s: the last one shows until the end.
        {"variable frame rate, ending in a gap", exportClip(ExportClip::vfrGap), {{1.0, 2.8}}, 3},
        // The frames shown last before the end are decoded after a frame
        // shown past it: they are all kept, that frame hidden.
        {"B-frames, ends off keyframes", exportClip(ExportClip::h264Bf3), {{1.37, 2.91}}, 0},
        {"open GOPs, ending on a keyframe", exportClip(ExportClip::hevcOpenGop), {{1.0, 3.0}}, 0},
        // Each join keeps the next keyframe and its leading pictures, shown
        // before it; the edit list hides that keyframe.
        {"open GOPs, joining on keyframes", exportClip(ExportClip::hevcOpenGop), {{0.5, 1.0}, {2.0, 3.0}, {3.0, 3.8}}, 0},
        // The keyframe before 0.3 s lies in the lead-in the file hides: the
        // range starts there exactly, its sound too.
        {"a later range off a keyframe the file hides", exportClip(ExportClip::editListStart),
         {{0.05, 0.15}, {0.3, 0.7}, {1.5, 2.0}}, 0, true},
        // Joins off keyframes at 25 fps: frames of both sides meet within a frame.
        {"25 fps, joined off keyframes", fixtures::proxySource(320, 240, 25, 4.0), 
         {{0.3, 0.83}, {1.37, 1.9}, {2.45, 3.3}}, 4},
        // The display aspect is stamped without losing the edits at the join.
        {"B-frames, two ranges with an edit each, 16:9 chosen", exportClip(ExportClip::h264Bf3),
         {{0.5, 1.5}, {2.3, 3.3}}, 0, false, true},
        // Open GOPs keyed every 48 frames: the frames before each join stay.
        {"25 fps open GOPs, every other group", exportClip(ExportClip::hevcOpenGop25),
         {{0.0, 1.92}, {3.84, 5.76}}, 0},
        {"25 fps open GOPs, the other groups", exportClip(ExportClip::hevcOpenGop25),
         {{1.92, 3.84}, {5.76, 7.68}}, 0},
        {"25 fps open GOPs, first and last groups", exportClip(ExportClip::hevcOpenGop25), {{0.0, 1.92}, {5.76, 7.68}}, 0},
        // Ends between two frames: the frame they would cut short goes.
        {"25 fps open GOPs, joined off keyframes", exportClip(ExportClip::hevcOpenGop25),
         {{0.5, 1.5}, {2.3, 3.3}, {4.0, 5.0}, {6.1, 7.0}}, 1},
        // Keyframes at 2.002, 4.004, 6.006 and 8.008 s on the editor's 1/600 s
        // clock: the second range ends 0.33 ms past the keyframe at 8.008 s,
        // which is kept for the leading pictures before it and never shows.
        {"24000/1001 fps open GOPs, groups as the editor aligns them", exportClip(ExportClip::hevcOpenGopPhoto24),
         {{1201.0 / 600, 2402.0 / 600}, {3604.0 / 600, 4805.0 / 600}}, 0},
    };
    // The outputs stay until the ffmpeg tool has decoded them all at once.
    QTemporaryDir dir;
    std::vector<fs::path> outputs;
    for (const EndCase& c : endCases) {
        SCOPED_TRACE(c.name);
        const fs::path& source = c.source;
        MediaAsset asset = MediaAsset::probe(QString::fromStdString(source.string()));
        std::vector<TimeRange> timeRanges;
        for (const auto& r : c.ranges) {
            timeRanges.push_back(TimeRange::fromStartEnd(MediaTime::fromSeconds(r.start, 90000),
                                                         MediaTime::fromSeconds(r.end, 90000)));
        }
        const std::vector<oracle::Range> shown = c.exact ? c.ranges : widened(c.ranges, source);
        double total = 0;
        for (const auto& r : shown) total += r.end - r.start;
        const fs::path out = fs::path(dir.path().toStdString()) / (std::to_string(outputs.size()) + ".mp4");
        outputs.push_back(out);
        const QString destination = QString::fromStdString(out.string());
        const QString written = c.aspect16x9 ? QString::fromStdString((fs::path(dir.path().toStdString()) / "movie.mp4").string())
                                             : destination;
        if (c.exact) {
            PassthroughWriter::write(MovieComposition::makeComposition(asset, timeRanges, std::nullopt), written,
                                     OutputContainer::mpeg4);
        } else {
            VideoTrimExporter::exportMovie(asset, timeRanges, std::nullopt, written, OutputContainer::mpeg4);
        }
        if (c.aspect16x9) {
            MP4DisplayAspectMetadataWriter::write(written, destination, 16, 9);
            EXPECT_EQ(fixtures::runTool("/usr/bin/ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                             "stream=display_aspect_ratio", "-of", "csv=p=0", destination}),
                      "16:9\n");
        }
        oracle::Report report = oracle::checkExport(source, shown, out, c.maxFramesCut);
        EXPECT_TRUE(report.ok()) << report.text();
        const bool hevc = source == exportClip(ExportClip::hevcOpenGop) || source == exportClip(ExportClip::hevcOpenGop25) ||
                          source == exportClip(ExportClip::hevcOpenGopPhoto24);
        expectCopiedPackets(source, out, hevc ? static_cast<int>(c.ranges.size()) - 1 : 0);
        const double frame = 1.0 / 25 + 0.002;  // one frame of the slowest source
        const fixtures::ProbedMovie probed = fixtures::probeMovie(out);
        EXPECT_NEAR(probed.duration, total, frame);
        for (const auto& s : probed.streams) EXPECT_NEAR(s.duration, total, frame) << s.type;
    }
    const std::vector<std::string> errors = ffmpegErrorsOfEach(outputs);
    for (size_t k = 0; k < outputs.size(); ++k) EXPECT_EQ(errors[k], "") << endCases[k].name;
}

// Two groups of pictures of an open-GOP HEVC file, joined as the editor
// aligns them, each show every frame: the frames shown last before a join
// are decoded before the next keyframe starts its sequence, and still show.
// The editor keeps times on a 1/600 s clock: at 24000/1001 fps a group's
// end, on the next keyframe, rounds to a moment past it, and that keyframe,
// kept only for the leading pictures decoded from it, must not show then.
// Each group exported alone shows its frames too. Where groups differ in
// how many leading pictures follow their keyframe, a later group's first
// frame still shows at its place; and where edits of their own join groups
// whose lengths the movie's clock of whole milliseconds cannot hold, no
// edit shows more than its group.
TEST(OpenGopJoinsExport, EveryPairOfGroupsShowsAllItsFrames) {
    for (const ExportClip clip : {ExportClip::hevcOpenGopPhoto, ExportClip::hevcOpenGopPhoto24,
                                  ExportClip::hevcOpenGopKeyint16, ExportClip::hevcOpenGopKeyint24}) {
        const fs::path source = fixtures::exportClip(clip);
        SCOPED_TRACE(source.filename().string());
        std::vector<double> keys;
        for (double k : keyframeTimes(source)) keys.push_back(MediaTime::fromSeconds(k, 600).seconds());
        keys.push_back(fixtures::probeDuration(source));
        ASSERT_GE(keys.size(), 5u);
        MediaAsset asset = MediaAsset::probe(QString::fromStdString(source.string()));
        // The outputs stay until the ffmpeg tool has decoded them all at once.
        QTemporaryDir dir;
        std::vector<fs::path> outputs;
        std::vector<std::string> names;
        auto check = [&](const std::vector<oracle::Range>& ranges, const std::string& name) {
            SCOPED_TRACE(name);
            std::vector<TimeRange> timeRanges;
            for (const auto& r : ranges) {
                timeRanges.push_back(TimeRange::fromStartEnd(MediaTime::fromSeconds(r.start, 600),
                                                             MediaTime::fromSeconds(r.end, 600)));
            }
            const fs::path out = fs::path(dir.path().toStdString()) / (std::to_string(outputs.size()) + ".mp4");
            VideoTrimExporter::exportMovie(asset, timeRanges, std::nullopt, QString::fromStdString(out.string()),
                                           OutputContainer::mpeg4);
            const oracle::Report report = oracle::checkExport(source, ranges, out, 0);
            EXPECT_TRUE(report.ok()) << report.text();
            expectCopiedPackets(source, out, static_cast<int>(ranges.size()) - 1);
            outputs.push_back(out);
            names.push_back(name);
        };
        for (size_t i = 0; i + 1 < keys.size(); ++i) {
            for (size_t j = i + 2; j + 1 < keys.size(); ++j)
                check({{keys[i], keys[i + 1]}, {keys[j], keys[j + 1]}},
                      "groups " + std::to_string(i) + " and " + std::to_string(j));
        }
        if (clip == ExportClip::hevcOpenGopPhoto24) {
            for (size_t i = 0; i + 1 < keys.size(); ++i) check({{keys[i], keys[i + 1]}}, "group " + std::to_string(i) + " alone");
        }
        const std::vector<std::string> errors = ffmpegErrorsOfEach(outputs);
        for (size_t k = 0; k < outputs.size(); ++k) EXPECT_EQ(errors[k], "") << names[k];
    }
}

// A file cut off a keyframe hides the frames before its first shown one,
// and its keyframe list counts that hidden keyframe at zero. Ranges decoded
// from it each show exactly their own frames: a later one is never widened
// back to it, so the footage between two ranges stays out.
TEST(HiddenLeadInExport, EachRangeShowsExactlyItsOwnFrames) {
    const fs::path source = fixtures::exportClip(ExportClip::editListLongGop);  // keyframes at -0.5 s (hidden), 2 s
    struct LeadInCase {
        const char* name;
        std::vector<oracle::Range> ranges;
        bool repeats = false;
    };
    const LeadInCase leadInCases[] = {
        {"two ranges in the hidden group", {{0.2, 0.6}, {1.0, 1.5}}},
        {"the first range from zero", {{0.0, 0.4}, {1.0, 1.5}}},
        {"three in the hidden group, then one from the next keyframe",
         {{0.2, 0.5}, {0.8, 1.1}, {1.4, 1.7}, {2.0, 3.0}}},
        {"the user's overlap in the hidden group", {{0.2, 1.2}, {1.0, 1.5}}, true},
    };
    MediaAsset asset = MediaAsset::probe(QString::fromStdString(source.string()));
    for (const LeadInCase& c : leadInCases) {
        SCOPED_TRACE(c.name);
        std::vector<TimeRange> timeRanges;
        double total = 0;
        for (const auto& r : c.ranges) {
            timeRanges.push_back(TimeRange::fromStartEnd(MediaTime::fromSeconds(r.start, 90000),
                                                         MediaTime::fromSeconds(r.end, 90000)));
            total += r.end - r.start;
        }
        QTemporaryDir dir;
        fs::path out = fs::path(dir.path().toStdString()) / "out.mp4";
        VideoTrimExporter::exportMovie(asset, timeRanges, std::nullopt, QString::fromStdString(out.string()),
                                       OutputContainer::mpeg4);
        oracle::Report report = oracle::checkExport(source, c.ranges, out, 0, c.repeats);
        EXPECT_TRUE(report.ok()) << report.text();
        EXPECT_EQ(ffmpegErrors(out), "");
        expectCopiedPackets(source, out, 0);
        EXPECT_NEAR(fixtures::probeDuration(out), total, 1.0 / 30 + 0.002);
    }
}

// Ranges handed over as marked (as the editor sends them when it knows no
// keyframes), on the marks' clock of 600 ticks, at and around the frames of
// 29.97 fps files keyed every 60 frames: one whose picture starts with it,
// and a phone's or web recorder's clip whose picture starts late through
// an empty edit (on an 11988-tick clock that the file's start, its sound's,
// does not fall on): a mark within the clock's rounding of a frame is at
// that frame, one half a frame off shows the next. Each exports, shows
// exactly its frames (a later range from its keyframe on; nothing before
// the picture starts) and lasts as long as the ranges shown.
TEST(RawRangeExport, RangesAroundFrameBoundariesShowExactlyTheirFrames) {
    const double frame = 1001.0 / 30000;
    struct RawCase {
        std::string name;
        std::vector<oracle::Range> ranges;
        // An end half a frame past a frame leaves out the frame it cuts in
        // two, as any end off a frame does.
        int framesCut = 0;
    };
    std::vector<RawCase> rawCases{
        {"four ranges, two in the second group", {{0.3, 0.5}, {1.2, 1.5}, {2.2, 2.561667}, {3.2, 3.5}}},
        {"a later range ending where the next one starts", {{0.4, 0.8}, {2.2, 2.561667}, {2.561667, 3.0}}},
        // The first one's last frame shows for a moment only: left out, its
        // time kept.
        {"a range ending a tick into a frame, then one in the next group", {{0.4, 0.668333}, {2.501667, 2.998333}}, 1},
    };
    // The late clip's picture starts at 0.844 s (0.852 s of its stream,
    // whose start is its sound's at 0.008 s), keyed there and at 2.846 s.
    // Its frames lie off the marks' clock, so most ends here cut one in two.
    const double picture = 0.852019 - 0.008;
    std::vector<RawCase> lateCases{
        {"the same four ranges, the first before the picture", {{0.3, 0.5}, {1.2, 1.5}, {2.2, 2.561667}, {3.2, 3.5}}, 1},
        {"before the picture, then across its start", {{0.2, 0.4}, {0.6, 1.1}}, 1},
        {"across the picture's start, then in its second group", {{0.5, 1.0}, {3.0, 3.3}}, 1},
    };
    const std::pair<const char*, double> offsets[] = {
        {"two ticks early", -2.0 / 1200}, {"a tick early", -1.0 / 1200}, {"on the frame", 0.0},
        {"a tick late", 1.0 / 1200},      {"two ticks late", 2.0 / 1200}, {"half a frame late", frame / 2},
    };
    for (const auto& [name, off] : offsets) {
        const int cut = off >= frame / 2 ? 1 : 0;
        rawCases.push_back({std::string("one range, its ends ") + name, {{12 * frame + off, 20 * frame + off}}, cut});
        rawCases.push_back({std::string("a range, then one in the next group, starts ") + name,
                            {{12 * frame + off, 20 * frame - off}, {75 * frame + off, 90 * frame - off}}, cut});
        rawCases.push_back({std::string("two ranges in one group, then one in the third, ends ") + name,
                            {{40 * frame - off, 47 * frame + off}, {52 * frame + off, 58 * frame - off},
                             {130 * frame - off, 140 * frame + off}},
                            cut});
        // From the first frame: the marks' clock has no tick just after it
        // within its rounding (the next is 0.98 ms into that frame).
        lateCases.push_back({std::string("from the picture's first frame, its end ") + name,
                             {{picture, picture + 20 * frame + off}}, cut});
        lateCases.push_back({std::string("in the picture's second group, its ends ") + name,
                             {{picture + 62 * frame + off, picture + 70 * frame + off}}, cut});
    }
    const std::pair<ExportClip, std::vector<RawCase>*> clips[] = {{ExportClip::camera2997, &rawCases},
                                                                   {ExportClip::lateVideo2997, &lateCases}};
    // The outputs stay until the ffmpeg tool has decoded them all at once.
    QTemporaryDir dir;
    std::vector<fs::path> outputs;
    std::vector<std::string> names;
    for (const auto& [clip, rows] : clips) {
        const fs::path source = fixtures::exportClip(clip);
        SCOPED_TRACE(source.filename().string());
        const MediaAsset asset = MediaAsset::probe(QString::fromStdString(source.string()));
        for (RawCase& c : *rows) {
            SCOPED_TRACE(c.name);
            std::vector<TimeRange> timeRanges;
            for (oracle::Range& r : c.ranges) {
                const TimeRange marked = TimeRange::fromStartEnd(MediaTime::fromSeconds(r.start, 600),
                                                                 MediaTime::fromSeconds(r.end, 600));
                timeRanges.push_back(marked);
                r = {marked.start.seconds(), marked.end().seconds()};
            }
            const fs::path out = fs::path(dir.path().toStdString()) / (std::to_string(outputs.size()) + ".mp4");
            try {
                VideoTrimExporter::exportMovie(asset, timeRanges, std::nullopt, QString::fromStdString(out.string()),
                                               OutputContainer::mpeg4);
            } catch (const VideoTrimExporter::ExportError& e) {
                ADD_FAILURE() << e.description().toStdString();
                continue;
            }
            // It also holds the output to the length of the ranges shown.
            const oracle::Report report = oracle::checkExport(source, widened(c.ranges, source), out, c.framesCut);
            EXPECT_TRUE(report.ok()) << report.text();
            expectCopiedPackets(source, out, 0);
            outputs.push_back(out);
            names.push_back(source.filename().string() + ": " + c.name);
        }
    }
    const std::vector<std::string> errors = ffmpegErrorsOfEach(outputs);
    for (size_t k = 0; k < outputs.size(); ++k) EXPECT_EQ(errors[k], "") << names[k];
}

// A start near a keyframe, handed over as marked, either is that keyframe's
// moment or lies between two frames, decided on the exact times: the start
// as given against the frame's own time, within the marks' rounding and
// the frame's clock's (half a tick), never by where the start lands once
// rounded onto the track's clock. At the keyframe, the range is moved to it
// and the sound starts where the picture does; off it, the frame after the
// start opens the range and the sound starts at the start, within a sample.
// The web clip's picture starts 0.98 ms before a mark on the 600-tick clock
// and 1.02 ms after another, as its second keyframe does (1/11988 s: 0.875
// ms of rounding); the camera file counts in 1/30000 s (0.850 ms), Matroska
// in milliseconds (1.333 ms).
TEST(RawRangeExport, AStartAroundAKeyframeIsAtItOnlyWithinItsRounding) {
    struct Around {
        ExportClip clip;
        size_t key;        // which keyframe shown, from the file's start
        double tick;       // the picture's clock, seconds
        double offset;     // of the start from the keyframe, seconds
        int32_t clock;     // the start's
    };
    std::vector<Around> rows;
    const std::pair<ExportClip, double> clips[] = {
        {ExportClip::lateVideo2997, 1.0 / 11988}, {ExportClip::camera2997, 1.0 / 30000}, {ExportClip::mkvH264Aac, 0.001}};
    for (const auto& [clip, tick] : clips) {
        for (double ms : {-1.5, -0.95, -0.8, 0.0, 0.8, 0.95, 1.5}) {
            // Matroska stamps its sound to the millisecond: off a keyframe
            // its sound is placed as its packets' stamps put it.
            if (clip == ExportClip::mkvH264Aac && std::abs(ms) > 1.333) continue;
            rows.push_back({clip, 1, tick, ms / 1000, 1000000});
        }
    }
    // The web clip's picture from its first frame, and marks on the
    // 600-tick clock at and next to its two keyframes.
    for (double ms : {-0.95, -0.8, 0.8, 0.95}) rows.push_back({ExportClip::lateVideo2997, 0, 1.0 / 11988, ms / 1000, 1000000});
    for (const auto& [key, ms] : std::vector<std::pair<size_t, double>>{{0, 0}, {0, 0.98}, {1, 0}, {1, -1.0}})
        rows.push_back({ExportClip::lateVideo2997, key, 1.0 / 11988, ms / 1000, 600});
    for (const Around& row : rows) {
        const fs::path source = fixtures::exportClip(row.clip);
        const double key = keyframeTimes(source).at(row.key);
        const MediaTime start = MediaTime::fromSeconds(key + row.offset, row.clock);
        const double end = key + 0.6;
        SCOPED_TRACE(source.filename().string() + ", start " + std::to_string(start.seconds()) + " by the keyframe at " +
                     std::to_string(key));
        const bool at = std::abs(start.seconds() - key) <= StartKeyframeRule::markRounding + row.tick / 2;
        QTemporaryDir dir;
        const fs::path out = fs::path(dir.path().toStdString()) / "out.mp4";
        VideoTrimExporter::exportMovie(MediaAsset::probe(QString::fromStdString(source.string())),
                                       {TimeRange::fromStartEnd(start, MediaTime::fromSeconds(end, 600))}, std::nullopt,
                                       QString::fromStdString(out.string()), OutputContainer::mpeg4);
        const std::vector<oracle::Range> exported{{at ? key : start.seconds(), end}};
        const oracle::Report frames = oracle::checkExport(source, exported, out, 1);
        EXPECT_TRUE(frames.ok()) << (at ? "at the keyframe\n" : "off the keyframe\n") << frames.text();
        const oracle::Report sound = at ? oracle::checkSoundAgainstPicture(source, exported, out, 1)
                                        : oracle::checkSoundPlacement(source, exported, out, 1);
        EXPECT_TRUE(sound.ok()) << (at ? "at the keyframe\n" : "off the keyframe\n") << sound.text();
    }
}

// Sound that starts after an empty edit (8 ms, the picture from 0) keeps its
// place against the picture through every export that copies it, within a
// sample: a movie of the whole file, of a range from before the sound and
// of one from a later keyframe, and the sound alone. (A range from inside a
// frame shows the next frame from its start, so there the picture is not
// where the sound is within a sample.)
TEST(LateSoundExport, SoundAfterAnEmptyEditKeepsItsPlace) {
    const fs::path source = fixtures::exportClip(ExportClip::lateSound2997);
    const MediaAsset asset = MediaAsset::probe(QString::fromStdString(source.string()));
    ASSERT_NEAR(fixtures::probeStreams(source).at(1).startTime, 0.008, 1e-6) << "the fixture's sound starts late";
    const double whole = asset.duration().seconds();
    QTemporaryDir dir;
    for (const oracle::Range& r : {oracle::Range{0, whole}, oracle::Range{0.004, 0.9}, oracle::Range{2.002, 2.8}}) {
        SCOPED_TRACE("from " + std::to_string(r.start) + " to " + std::to_string(r.end));
        const std::vector<TimeRange> ranges{TimeRange::fromStartEnd(MediaTime::fromSeconds(r.start, 600000),
                                                                    MediaTime::fromSeconds(r.end, 600000))};
        const fs::path movie = fs::path(dir.path().toStdString()) / "movie.mp4";
        const fs::path sound = fs::path(dir.path().toStdString()) / "sound.m4a";
        VideoTrimExporter::exportMovie(asset, ranges, std::nullopt, QString::fromStdString(movie.string()),
                                       OutputContainer::mpeg4);
        VideoTrimExporter::exportAudio(asset, ranges, std::nullopt, QString::fromStdString(sound.string()));
        const oracle::Report frames = oracle::checkExport(source, {r}, movie, 1);
        EXPECT_TRUE(frames.ok()) << frames.text();
        for (const fs::path& file : {movie, sound}) {
            const oracle::Report placed = oracle::checkSoundPlacement(source, {r}, file, 1);
            EXPECT_TRUE(placed.ok()) << file.filename().string() << "\n" << placed.text();
        }
        if (r.start != 0.004) {
            const oracle::Report against = oracle::checkSoundAgainstPicture(source, {r}, movie, 1);
            EXPECT_TRUE(against.ok()) << against.text();
        }
        // Where the sound starts later than the range, it starts that much into the file.
        const double late = std::max(0.008 - r.start, 0.0);
        EXPECT_NEAR(fixtures::probeStreams(movie).at(1).startTime, late, 1.0 / 48000);
        EXPECT_NEAR(fixtures::probeStreams(sound).at(0).startTime, late, 1.0 / 48000);
    }
}

using TrimViewModelExportVideo = testing::ExportCommandTest;

// Each class of file through the movie exports a user runs: with nothing
// marked (the whole file, from 0 to its duration), and ranges marked where
// no keyframes are known (handed over as marked), merged into one file and
// as separate files. Every file written shows exactly its ranges' frames by
// hash, with their sound; marked ranges last exactly as long as they do (a
// merged file's later ones from their keyframes), and nothing marked keeps
// every frame. A WebM's Opus sound starts with its pre-skip, 14 ms before its
// picture; a web clip's picture starts 0.84 s into it, its sound at once.
TEST_F(TrimViewModelExportVideo, EachFileClassExportsExactlyItsRangesOnEveryPath) {
    enum class Path { nothingMarked, merged, separate };
    struct PathCase {
        const char* name;
        ExportClip clip;
        const char* document;
        Path path;
        std::vector<oracle::Range> marked;
        bool sameBitstream = true;  // MPEG-TS packets gain their MP4 form on the way
    };
    const std::vector<oracle::Range> webClipRanges{{0.3, 0.5}, {1.2, 1.5}, {2.2, 2.561667}, {3.2, 3.5}};
    const std::vector<oracle::Range> twoRanges{{0.4, 0.9}, {2.3, 2.8}};
    const PathCase pathCases[] = {
        {"WebM, VP9 and Opus from before zero", ExportClip::webmOpus, "clip.webm", Path::nothingMarked, {}},
        {"web clip, picture from 0.84 s", ExportClip::lateVideo2997, "web.mp4", Path::nothingMarked, {}},
        {"web clip, merged", ExportClip::lateVideo2997, "web.mp4", Path::merged, webClipRanges},
        {"web clip, separate", ExportClip::lateVideo2997, "web.mp4", Path::separate, webClipRanges},
        {"MP4", ExportClip::h264Aac, "clip.mp4", Path::nothingMarked, {}},
        {"MP4, merged", ExportClip::h264Aac, "clip.mp4", Path::merged, twoRanges},
        {"MP4, separate", ExportClip::h264Aac, "clip.mp4", Path::separate, twoRanges},
        {"Matroska", ExportClip::mkvH264Aac, "clip.mkv", Path::nothingMarked, {}},
        {"Matroska, merged", ExportClip::mkvH264Aac, "clip.mkv", Path::merged, twoRanges},
        {"Matroska, separate", ExportClip::mkvH264Aac, "clip.mkv", Path::separate, twoRanges},
        {"MPEG-TS", ExportClip::mpegTs, "clip.ts", Path::nothingMarked, {}, false},
        {"MPEG-TS, merged", ExportClip::mpegTs, "clip.ts", Path::merged, twoRanges, false},
        {"MPEG-TS, separate", ExportClip::mpegTs, "clip.ts", Path::separate, twoRanges, false},
        {"AVI, MPEG-4 and MP3", ExportClip::aviMp3, "clip.avi", Path::nothingMarked, {}},
        {"AVI, merged", ExportClip::aviMp3, "clip.avi", Path::merged, twoRanges},
        {"AVI, separate", ExportClip::aviMp3, "clip.avi", Path::separate, twoRanges},
    };
    for (const PathCase& c : pathCases) {
        SCOPED_TRACE(c.name);
        const fs::path source = fixtures::exportClip(c.clip);
        open(documentPath(c.document), source);
        std::vector<std::pair<double, double>> spans;
        for (const auto& r : c.marked) spans.emplace_back(r.start, r.end);
        setSegments(spans);
        // Each file written, with the ranges it shows.
        std::vector<std::pair<fs::path, std::vector<oracle::Range>>> written;
        const QString folder = outPath(QString::fromUtf8(c.name).replace(' ', '_').replace(',', ""));
        ASSERT_TRUE(QDir().mkpath(folder));
        if (c.path == Path::separate) {
            desktop->folderAnswers.push_back(folder);
            testing::waitFor(vm.exportVideo(true));
            const QStringList files = QDir(folder).entryList(QDir::Files, QDir::Name);
            ASSERT_EQ(files.size(), static_cast<int>(c.marked.size()));
            for (int i = 0; i < files.size(); ++i)
                written.push_back({fs::path(folder.toStdString()) / files[i].toStdString(), {c.marked[size_t(i)]}});
        } else {
            const fs::path out = fs::path(folder.toStdString()) / "out.mp4";
            desktop->saveAnswers.push_back({QString::fromStdString(out.string())});
            testing::waitFor(vm.exportVideo(false));
            const double duration = vm.source.duration().seconds();
            written.push_back({out, c.path == Path::merged ? widened(c.marked, source)
                                                          : std::vector<oracle::Range>{{0, duration}}});
        }
        ASSERT_FALSE(vm.presentation.showError()) << vm.presentation.errorMessage().value_or("").toStdString();
        for (const auto& [out, shown] : written) {
            SCOPED_TRACE(out.filename().string());
            double total = 0;
            for (const auto& r : shown) total += r.end - r.start;
            // Ends off frames leave out the frame they cut in two.
            const oracle::Report report = oracle::checkExport(source, shown, out, c.marked.empty() ? 0 : 1);
            EXPECT_TRUE(report.ok()) << report.text();
            if (c.sameBitstream) expectCopiedPackets(source, out, 0);
            if (c.path != Path::nothingMarked) {
                EXPECT_NEAR(report.outputSeconds, total, 0.002);
                continue;
            }
            int frames = 0;
            for (const auto& p : fixtures::probePackets(source)) frames += p.type == "video";
            EXPECT_EQ(report.framesChecked, frames) << "frames of the source shown";
        }
    }
}

// Where a recording holds no sound (a stretch its sound leaves empty, or
// past the end of a sound track shorter than its picture), its picture
// exports alone there: a range in such a stretch is the picture without a
// sound track; a range across one keeps the sound either side at its
// place, the stretch empty. A range from past the middle of the last sound
// packet before such a stretch holds none of it. Sound alone of a range
// without sound is no export.
TEST(SoundGapExport, ThePictureExportsAloneWhereTheSoundIsMissing) {
    const fs::path source = fixtures::exportClip(ExportClip::soundGapMkv);
    std::vector<fixtures::ProbedPacket> sound;
    for (const auto& p : fixtures::probePackets(source))
        if (p.type == "audio") sound.push_back(p);
    ASSERT_FALSE(sound.empty());
    std::sort(sound.begin(), sound.end(), [](const auto& a, const auto& b) { return a.pts < b.pts; });
    double intoTheGap = -1;  // three quarters into the last packet before the gap
    for (size_t i = 0; i + 1 < sound.size(); ++i)
        if (sound[i + 1].pts - sound[i].pts > 1.0) intoTheGap = sound[i].pts + 0.75 * sound[i].duration;
    ASSERT_NEAR(intoTheGap, 3.04, 0.02);
    const double pastTheSound = sound.back().pts + 0.75 * sound.back().duration;
    ASSERT_NEAR(pastTheSound, 8.54, 0.02);
    struct GapCase {
        const char* name;
        std::vector<oracle::Range> ranges;
        bool sound;  // the output has a sound track
    };
    const GapCase gapCases[] = {
        {"inside the gap", {{3.5, 5.5}}, false},
        {"before the gap", {{1.2, 2.8}}, true},
        {"across the gap", {{2.0, 7.0}}, true},
        {"after the gap", {{6.5, 8.0}}, true},
        // Joined ranges start and end on frames of this millisecond clock
        // (a first range from between two frames moves the frames of the
        // later ones; a frame shown for less than a frame before a join is
        // two to the ffmpeg tool's fixed clock).
        {"before, inside and after the gap", {{1.023, 2.023}, {4.0, 5.023}, {7.0, 8.023}}, true},
        {"inside the gap, then after it", {{4.023, 5.023}, {6.5, 7.523}}, true},
        {"from the last half packet before the gap", {{intoTheGap, 3.9}}, false},
        {"after the sound's end", {{8.8, 9.6}}, false},
        {"across the sound's end", {{7.5, 9.5}}, true},
        {"from the last half packet of the sound", {{pastTheSound, 9.6}}, false},
    };
    const MediaAsset asset = MediaAsset::probe(QString::fromStdString(source.string()));
    for (const GapCase& c : gapCases) {
        SCOPED_TRACE(c.name);
        std::vector<TimeRange> timeRanges;
        for (const auto& r : c.ranges) {
            timeRanges.push_back(TimeRange::fromStartEnd(MediaTime::fromSeconds(r.start, 90000),
                                                         MediaTime::fromSeconds(r.end, 90000)));
        }
        const std::vector<oracle::Range> shown = widened(c.ranges, source);
        double total = 0;
        for (const auto& r : shown) total += r.end - r.start;
        QTemporaryDir dir;
        const fs::path out = fs::path(dir.path().toStdString()) / "out.mp4";
        try {
            VideoTrimExporter::exportMovie(asset, timeRanges, std::nullopt, QString::fromStdString(out.string()),
                                           OutputContainer::mpeg4);
        } catch (const VideoTrimExporter::ExportError& e) {
            ADD_FAILURE() << e.description().toStdString();
            continue;
        }
        const auto streams = fixtures::probeStreams(out);
        ASSERT_EQ(streams.size(), c.sound ? 2u : 1u);
        EXPECT_EQ(streams[0].type, "video");
        const oracle::Report report = oracle::checkExport(source, shown, out, 1);
        EXPECT_TRUE(report.ok()) << report.text();
        EXPECT_EQ(ffmpegErrors(out), "");
        EXPECT_NEAR(fixtures::probeDuration(out), total, 1.0 / 30 + 0.002);
    }
    QTemporaryDir dir;
    const QString alone = dir.path() + "/out.m4a";
    try {
        VideoTrimExporter::exportAudio(asset, {TimeRange::fromStartEnd(MediaTime::fromSeconds(3.5, 600),
                                                                       MediaTime::fromSeconds(5.5, 600))},
                                       std::nullopt, alone);
        ADD_FAILURE() << "sound alone of a range without sound was exported";
    } catch (const VideoTrimExporter::ExportError& e) {
        EXPECT_EQ(e.description().toStdString(), "Export failed: None of the kept segments holds anything to export.");
    }
    EXPECT_FALSE(QFileInfo::exists(alone));
}

// Where each picture and sound track of a copy ends, by stream, in the
// file's own seconds: its frames, in the order the uncut file shows them
// (its own gaps included), are whole while the copy holds their packets bit
// for bit. A finished file is its own uncut file.
struct WholeTrack {
    std::string type;
    double end = 0;
};
std::map<int, WholeTrack> wholeTracks(const fs::path& whole, const fs::path& copy) {
    std::set<std::string> kept;
    // Each track read alone: read together, a demuxer taking samples by time
    // stops at the first one lost at the cut, before the other track's last
    // whole ones.
    for (const char* type : {"v", "a"})
        for (const auto& p : fixtures::probePackets(copy, type)) kept.insert(std::to_string(p.stream) + p.hash);
    std::map<int, std::vector<fixtures::ProbedPacket>> tracks;
    for (const auto& p : fixtures::probePackets(whole)) {
        if (p.type == "video" || p.type == "audio") tracks[p.stream].push_back(p);
    }
    std::map<int, WholeTrack> result;
    for (auto& [stream, packets] : tracks) {
        std::sort(packets.begin(), packets.end(), [](const auto& x, const auto& y) { return x.pts < y.pts; });
        WholeTrack track{packets.front().type, packets.front().pts};
        double length = 0;  // of the packet before, where one states none
        for (size_t i = 0; i < packets.size(); ++i) {
            const auto& p = packets[i];
            if (!kept.count(std::to_string(stream) + p.hash)) break;
            if (p.duration > 0) length = p.duration;
            else if (i + 1 < packets.size()) length = packets[i + 1].pts - p.pts;
            track.end = p.pts + length;
        }
        result[stream] = track;
    }
    return result;
}

// Every track of a recording keeps all it holds, to its own last whole
// frame or packet, and the file lasts as long as its longest track; a range
// from a frame to that end exports exactly what ffmpeg's decoder shows of
// it, the gaps as gaps, a track ending early as a shorter track of any
// file does. A recording that stopped without finishing its file (its
// header stating a longer length, or none at all) says so once; one its
// writer could not go back to (a pipe, or live: its sizes never written)
// but that ends on a whole element is finished, its length and every frame
// kept.
TEST(CutOffRecordingExport, ExportsUpToTheUsableEnd) {
    struct CutCase {
        const char* name;
        ExportClip clip;
        bool finished = false;
        // The last packet of each stream of a transport stream cut inside a
        // packet cannot be told whole: a track may end one frame early, or
        // two where the next frame shown was decoded before it.
        double earlier = 0.001;
    };
    const CutCase cutCases[] = {
        {"H.264 and AAC", ExportClip::mkvCutOff},
        {"with a subtitle track", ExportClip::mkvCutOffSubtitled},
        {"with a gap in its pictures", ExportClip::mkvGapCutOff},
        {"killed, its length never written", ExportClip::mkvKilled},
        {"fragmented MP4, its last fragment cut", ExportClip::mp4FragmentsCut},
        {"fragmented MP4 cut in the sound of its last fragment", ExportClip::mp4FragmentsCutApart},
        {"fragmented MP4 cut a second past where its demuxer meets a lost sample", ExportClip::mp4LongFragmentsCut},
        {"MPEG-TS cut inside a packet", ExportClip::mpegTsCut, false, 0.041},
        {"MPEG-TS cut inside a sound packet", ExportClip::mpegTsCutInSound, false, 0.081},
        {"finished, written to a pipe", ExportClip::mkvPiped, true},
        {"finished, written to a pipe, its clusters unsized", ExportClip::mkvPipedOpenClusters, true},
        {"finished, written live", ExportClip::mkvLive, true},
        // AVI keeps no presentation times: its frames are timed by their place.
        {"AVI with B-frames, cut off without its index", ExportClip::aviCutOff},
        {"AVI with B-frames, cut halfway through its index", ExportClip::aviIndexCut},
    };
    // The outputs stay until the ffmpeg tool has decoded them all at once.
    QTemporaryDir dir;
    std::vector<fs::path> outputs;
    std::vector<std::string> names;
    for (const CutCase& c : cutCases) {
        SCOPED_TRACE(c.name);
        const fs::path source = fixtures::exportClip(c.clip);
        testing::LogCapture log;
        const MediaAsset asset = MediaAsset::probe(QString::fromStdString(source.string()));
        EXPECT_EQ(log.count("is incomplete"), c.finished ? 0 : 1);
        ASSERT_TRUE(asset.duration().isNumeric());
        const double end = asset.duration().seconds();
        const auto whole = wholeTracks(c.finished ? source : fixtures::uncutSource(c.clip), source);
        double longest = 0;
        for (const auto& [stream, track] : whole) {
            SCOPED_TRACE(track.type);
            const double trackEnd = track.end - asset.startOffsetSeconds();
            longest = std::max(longest, trackEnd);
            const MediaTrack* t = nullptr;
            for (const auto& candidate : asset.tracks())
                if (candidate.streamIndex == stream) t = &candidate;
            ASSERT_TRUE(t && t->timeRange.isValid());
            EXPECT_LE(t->timeRange.end().seconds(), trackEnd + 0.001);
            EXPECT_GE(t->timeRange.end().seconds(), trackEnd - c.earlier);
        }
        EXPECT_LE(end, longest + 0.001);
        EXPECT_GE(end, longest - c.earlier);
        // Well inside what the copy holds: 40 % of 10 s, 90 % of 20 s, 60 % of 10 s.
        EXPECT_GT(end, c.clip == ExportClip::mkvGapCutOff ? 17.5 : 2.0);

        const std::vector<oracle::Range> ranges{{1.0, end}};
        const fs::path out = fs::path(dir.path().toStdString()) / (std::to_string(outputs.size()) + ".mp4");
        const auto written = VideoTrimExporter::exportMovie(
            asset, {TimeRange::fromStartEnd(MediaTime::fromSeconds(1.0, 600), asset.duration())}, std::nullopt,
            QString::fromStdString(out.string()), OutputContainer::mpeg4);
        oracle::Report report = oracle::checkExport(source, ranges, out, 0);
        // The source's own cut end, past the range, which its decoder
        // reports (a packet cut short, a picture half there); the output's
        // decoding is checked on its own. A sound track that ends before
        // the picture ends early in the output too: checked below.
        std::erase_if(report.problems, [](const std::string& p) {
            return p.starts_with("decoding the source") || p.starts_with("audio track 0 ends early");
        });
        EXPECT_TRUE(report.ok()) << report.text();
        outputs.push_back(out);
        names.push_back(c.name);
        const fixtures::ProbedMovie probed = fixtures::probeMovie(out);
        EXPECT_NEAR(written.seconds, end - 1.0, 1.0 / 25 + 0.002);
        EXPECT_NEAR(probed.duration, end - 1.0, 1.0 / 25 + 0.002);
        // The oracle counts every frame of the range; the sound runs to its
        // own end.
        const double soundEnd = asset.firstTrack(MediaType::audio)->timeRange.end().seconds();
        for (const auto& s : probed.streams) {
            if (s.type != "audio") continue;
            EXPECT_NEAR(s.duration, std::min(soundEnd, end) - 1.0, 0.03) << "sound kept";
        }
    }
    const std::vector<std::string> errors = ffmpegErrorsOfEach(outputs);
    for (size_t k = 0; k < outputs.size(); ++k) EXPECT_EQ(errors[k], "") << names[k];
}

// The grabber reaches a cut-off fragmented MP4's last whole frame, a
// second past where a demuxer taking the tracks' samples by time meets the
// first sound sample lost at the cut; the keyframe index lists the
// fragment's keyframe. So it does in an AVI cut off without its index,
// whose last whole frame is stored before the sound the file ends in.
TEST(CutOffRecordingExport, TheGrabberReachesTheLastWholeFrame) {
    struct GrabCase {
        ExportClip clip;
        double end;           // of the last whole frame, 40 ms long (fixtures::probePackets of the video alone)
        double lastKeyframe;
    };
    for (const GrabCase& c : {GrabCase{ExportClip::mp4LongFragmentsCut, 15.08, 12.0},
                              GrabCase{ExportClip::aviCutOff, 4.92, 4.8}}) {
        const QString path = QString::fromStdString(fixtures::exportClip(c.clip).string());
        SCOPED_TRACE(path.toStdString());
        const MediaAsset asset = MediaAsset::probe(path);
        const MediaTrack* video = asset.firstTrack(MediaType::video);
        ASSERT_TRUE(video);
        EXPECT_NEAR(video->timeRange.end().seconds(), c.end, 0.001);
        FrameGrabber grabber(path);
        const FrameGrabber::Frame last = grabber.grab(MediaTime::fromSeconds(c.end - 0.02, 600));
        EXPECT_NEAR(last.time.seconds(), c.end - 0.04, 0.001);
        EXPECT_FALSE(last.image.isNull());
        const std::vector<double> keyframes = SyncSampleIndex::load(path);
        ASSERT_FALSE(keyframes.empty());
        EXPECT_NEAR(keyframes.back(), c.lastKeyframe, 0.1);
    }
}

// A Matroska file with a zeroed block that its demuxer reads past, to the
// next cluster: ranges either side of the damage show exactly their frames
// and sound, as from an undamaged file.
TEST(DamagedFileExport, RangesEitherSideOfTheDamageShowExactly) {
    const fs::path source = fixtures::exportClip(ExportClip::mkvZeroedBlockResync);
    // The picture starts at 0.021 s; the damage lies in the frame at 0.354 s.
    const std::vector<oracle::Range> ranges{{0.021, 0.3}, {1.3, 2.0}};
    std::vector<TimeRange> timeRanges;
    for (const auto& r : ranges) {
        timeRanges.push_back(TimeRange::fromStartEnd(MediaTime::fromSeconds(r.start, 600), MediaTime::fromSeconds(r.end, 600)));
    }
    const MediaAsset asset = MediaAsset::probe(QString::fromStdString(source.string()));
    QTemporaryDir dir;
    const fs::path out = fs::path(dir.path().toStdString()) / "out.mp4";
    VideoTrimExporter::exportMovie(asset, timeRanges, std::nullopt, QString::fromStdString(out.string()),
                                   OutputContainer::mpeg4);
    oracle::Report report = oracle::checkExport(source, widened(ranges, source), out, 1);
    // The source's damage, which its demuxer and decoder report.
    std::erase_if(report.problems, [](const std::string& p) { return p.starts_with("decoding the source"); });
    EXPECT_TRUE(report.ok()) << report.text();
    EXPECT_GT(report.framesChecked, 0);
    EXPECT_EQ(ffmpegErrors(out), "");
    expectCopiedPackets(source, out, 0);
}

INSTANTIATE_TEST_SUITE_P(VideoTrimExporter, MergedExport, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// AVI stores H.264 with B-frames in decode order without presentation
// times. Exports of it show every frame in the order a straight decode
// shows it (the oracle times the source's frames by that order), whether
// the ranges are raw, aligned by the editor to the keyframes of the file's
// index, or whole groups of pictures. The file's clock counts frames of
// 0.04 s: a start of 1.217 s is read on it as 1.2 s, the frame shown then,
// which shows from the range's first instant for the range's 2.028 s.
TEST(AviBFramesExport, ShowsEveryFrameInTheOrderItIsShown) {
    const fs::path source = fixtures::exportClip(ExportClip::aviH264Mp3);
    auto asset = std::make_shared<MediaAsset>(MediaAsset::probe(QString::fromStdString(source.string())));
    const std::vector<double> keys = SyncSampleIndex::load(asset->path());
    ASSERT_EQ(keys.size(), 9u);
    struct AviCase {
        const char* name;
        std::vector<oracle::Range> marked;
        bool aligned;                       // as the editor aligns them to the keyframes
        std::vector<oracle::Range> shown;  // what the export shows of the source
    };
    const AviCase aviCases[] = {
        // The later range widens back to its keyframe at 4.8 s.
        {"raw ranges", {{1.217, 3.245}, {4.867, 6.895}}, false, {{1.2, 3.228}, {4.8, 6.895}}},
        {"the same ranges aligned", {{1.217, 3.245}, {4.867, 6.895}}, true, {{1.0, 3.8}, {4.8, 7.8}}},
        {"every other group of pictures", {{0, 1}, {2, 2.8}, {3.8, 4.8}, {5.8, 6.8}}, false,
         {{0, 1}, {2, 2.8}, {3.8, 4.8}, {5.8, 6.8}}},
    };
    for (const AviCase& c : aviCases) {
        SCOPED_TRACE(c.name);
        std::vector<TimeRange> ranges;
        for (const auto& r : c.marked)
            ranges.push_back(TimeRange::fromStartEnd(MediaTime::fromSeconds(r.start, 600), MediaTime::fromSeconds(r.end, 600)));
        if (c.aligned) {
            TrimViewModel vm;
            writable(vm.source.asset).set(asset);
            writable(vm.source.duration).set(asset->duration());
            writable(vm.source.keyframeTimes).set(keys);
            vm.replaceSegmentsWithKeptRanges(ranges, "Replace Segments");
            ranges = vm.editing.selection().resolvedTimeRanges();
        }
        QTemporaryDir dir;
        const fs::path out = fs::path(dir.path().toStdString()) / "out.mp4";
        VideoTrimExporter::exportMovie(*asset, ranges, std::nullopt, QString::fromStdString(out.string()),
                                       OutputContainer::mpeg4);
        const oracle::Report report = oracle::checkExport(source, c.shown, out, 1);
        EXPECT_TRUE(report.ok()) << report.text();
        EXPECT_EQ(ffmpegErrors(out), "");
    }
}

// The AVI header states 8.124 s of sound while its packets end at 8.046 s
// (and the picture at 8.0 s): the file is whole, its index lists every
// packet. It lasts as long as its sound, where the player ends, and the
// nothing-marked export, 0 to that length, keeps every frame and all the
// sound.
TEST(AviBFramesExport, TheWholeFileExportsThoughItsSoundEndsBeforeItsHeaderSays) {
    const fs::path source = fixtures::exportClip(ExportClip::aviH264Mp3);
    const auto streams = fixtures::probeStreams(source);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_NEAR(streams[0].duration, 8.0, 1e-6);
    EXPECT_NEAR(streams[1].duration, 8.124, 0.001);
    double soundEnd = 0;
    for (const auto& p : fixtures::probePackets(source))
        if (p.type == "audio") soundEnd = std::max(soundEnd, p.pts + p.duration);
    EXPECT_NEAR(soundEnd, 8.046, 0.001);

    const MediaAsset asset = MediaAsset::probe(QString::fromStdString(source.string()));
    EXPECT_NEAR(asset.duration().seconds(), soundEnd, 0.001);
    QTemporaryDir dir;
    const fs::path out = fs::path(dir.path().toStdString()) / "out.mp4";
    const auto written = VideoTrimExporter::exportMovie(asset, {TimeRange{MediaTime::zero(), asset.duration()}},
                                                        std::nullopt, QString::fromStdString(out.string()),
                                                        OutputContainer::mpeg4);
    const oracle::Report report = oracle::checkExport(source, {{0, soundEnd}}, out, 0);
    EXPECT_TRUE(report.ok()) << report.text();
    EXPECT_EQ(report.framesChecked, 200);
    EXPECT_EQ(ffmpegErrors(out), "");
    EXPECT_NEAR(written.seconds, soundEnd, 0.001);
}

}  // namespace
}  // namespace tessaly

