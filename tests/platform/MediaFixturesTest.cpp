/*
 * Checks the generated clips against ffprobe, so that other tests can rely on where their cuts,
 * keyframes, silences, black stretches and audio tracks lie. ffprobe reads either the file itself
 * or a lavfi graph that plays it through a detection filter. For times, the helpers flatten its
 * output into a list of numbers, which expectNear compares with the wanted seconds.
 */
#include "fixtures/MediaFixtures.h"

#include "fixtures/Fixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <sstream>

using namespace tessaly::fixtures;

namespace {

// Every number that ffprobe prints, one frame (or tag) per line, in order.
std::vector<double> probeNumbers(const QStringList& args) {
    std::string out = runTool("/usr/bin/ffprobe", QStringList{"-v", "error"} + args);
    std::vector<double> values;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        // Empty fields are skipped because std::stod throws on them: the lines "1.0," and ",2.0"
        // give {1.0, 2.0}.
        for (std::string field; std::getline(fields, field, ',');)
            if (!field.empty()) values.push_back(std::stod(field));
    }
    return values;
}

// Frame tags written by a detection filter run over the file.
std::vector<double> filterTags(const std::string& source, const std::filesystem::path& path,
                               const std::string& filter, const QString& tags) {
    // The single quotes keep commas, semicolons and brackets in the path from splitting the graph,
    // so the path itself must contain no single quote.
    QString graph = QString::fromStdString(source + "='" + path.string() + "'," + filter);
    return probeNumbers({"-f", "lavfi", graph, "-show_entries", "frame_tags=" + tags, "-of", "csv=p=0"});
}

void expectNear(const std::vector<double>& got, const std::vector<double>& want, double tolerance) {
    // Must come before the loop, which indexes both lists by the length of got.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tolerance) << i;
}

}  // namespace

TEST(MediaFixtures, CutClipCutsAndKeyframesWhereAsked) {
    auto path = cutClip({1.0, 2.4}, 3.2, 25, 25, true);
    std::vector<double> cuts = probeNumbers({"-f", "lavfi", QString::fromStdString("movie='" + path.string() +
                                                                                   "',select='gt(scene,0.3)'"),
                                             "-show_entries", "frame=pts_time", "-of", "csv=p=0"});
    // 0.041 s is just over the 0.04 s that one frame lasts at 25 frames a second.
    expectNear(cuts, {1.0, 2.4}, 0.041);
    // With nokey the decoder drops every other kind of frame, so each time printed is a
    // keyframe's.
    std::vector<double> keys = probeNumbers({"-select_streams", "v", "-skip_frame", "nokey", "-show_entries",
                                             "frame=pts_time", "-of", "csv=p=0", QString::fromStdString(path.string())});
    // A keyframe on each whole second up to 3.2 s and none at 2.4: a cut alone brings no keyframe.
    expectNear(keys, {0, 1, 2, 3}, 0.001);
}

TEST(MediaFixtures, SilenceAndBlackStretchesWhereAsked) {
    // The stretch lasts 1 s, well over the 0.3 s that silencedetect is told to require; a shorter
    // one would go unreported.
    auto silent = silenceClip({{1.0, 2.0}}, 3.0);
    std::vector<double> silence = filterTags("amovie", silent, "silencedetect=n=-50dB:d=0.3",
                                             "lavfi.silence_start,lavfi.silence_end");
    expectNear(silence, {1.0, 2.0}, 0.06);

    auto black = blackStretchClip({{1.0, 1.8}}, 3.0);
    std::vector<double> blacks =
        filterTags("movie", black, "blackdetect=d=0.2:pix_th=0.1", "lavfi.black_start,lavfi.black_end");
    expectNear(blacks, {1.0, 1.84}, 0.041);  // the end is the first picture after the stretch
}

TEST(MediaFixtures, AudioTracksInOrderWithLanguages) {
    auto path = multiAudioTrackMovie({{440, "eng", 2}, {880, "fra", 1}, {660, "", 2}}, 1.0, "mov");
    std::string json = runTool("/usr/bin/ffprobe", {"-v", "error", "-show_entries", "stream=codec_type,channels:stream_tags=language",
                                                    "-of", "json", QString::fromStdString(path.string())});
    QJsonArray streams = QJsonDocument::fromJson(QByteArray::fromStdString(json)).object()["streams"].toArray();
    ASSERT_EQ(streams.size(), 4);
    EXPECT_EQ(streams[0].toObject()["codec_type"].toString(), "video");
    const std::pair<QString, int> want[] = {{"eng", 2}, {"fra", 1}, {"und", 2}};
    // Stream 0 is the video, so audio track i is stream i + 1.
    for (int i = 0; i < 3; ++i) {
        QJsonObject s = streams[i + 1].toObject();
        EXPECT_EQ(s["codec_type"].toString(), "audio");
        EXPECT_EQ(s["channels"].toInt(), want[i].second);
        QString language = s["tags"].toObject()["language"].toString();
        // A track made without a language may come back as "und" or with no tag at all; both count
        // as "und".
        EXPECT_EQ(language.isEmpty() ? "und" : language, want[i].first);
    }
}
