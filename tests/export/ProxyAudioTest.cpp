/*
 * Checks which sound ends up in a proxy by giving each audio track a tone of its own. A movie with
 * tones at 440 and 1000 Hz and a separate file at 2500 Hz are combined through different track
 * lists, the proxy is decoded to WAV, and the energy at each frequency shows which tracks were
 * mixed in. A last test lists a track that the movie does not have and expects an error and no
 * output.
 */
#include "export/ProxyQuality.h"
#include "support/Paths.h"
#include "fixtures/AudioPreviewFixtures.h"
#include "fixtures/Fixtures.h"
#include "fixtures/PassthroughFixtures.h"
#include "platform/media/MediaAsset.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tessaly;
using namespace tessaly::VideoTrimExporter;

namespace {

using tessaly::testing::q;

EditableAudioTrack track(const AudioTrackOrigin& origin) {
    EditableAudioTrack t;
    t.id = QUuid::createUuid();
    t.origin = origin;
    return t;
}

// The proxy's audio as 48 kHz stereo 16-bit WAV bytes.
QByteArray decodedAudio(const QString& movie, const QString& wav) {
    // The fixed rate, channel count and sample format match the 48000 and 2 passed to toneEnergy
    // and the byte count checked before it. If the file cannot be opened, the empty result fails
    // that size check.
    fixtures::runTool("/usr/bin/ffmpeg", {"-v", "error", "-y", "-i", movie, "-map", "0:a", "-ac", "2", "-ar", "48000",
                                          "-c:a", "pcm_s16le", wav});
    QFile file(wav);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

TEST(WriteProxy, AudioIsTheListedTracksMixedAndCut) {
    const QString movie = q(fixtures::twoToneMovie());
    const QUrl external = QUrl::fromLocalFile(q(fixtures::toneFile({2500})));
    const auto own = MediaAsset::probe(movie).tracks(MediaType::audio);
    const auto other = MediaAsset::probe(external.toLocalFile()).tracks(MediaType::audio);
    ASSERT_EQ(own.size(), 2u);
    ASSERT_EQ(other.size(), 1u);
    // The cases rely on the track order of the fixture: own[0] carries 440 Hz and own[1] carries
    // 1000 Hz.
    const auto t440 = track(AudioTrackOrigin::sourceAsset(own[0].trackID));
    const auto t1000 = track(AudioTrackOrigin::sourceAsset(own[1].trackID));
    const auto t2500 = track(AudioTrackOrigin::externalFile(external, other[0].trackID));
    struct Case {
        const char* name;
        AudioTrackList list;
        std::vector<double> present, absent;
    };
    // No list and an empty list mean different things: std::nullopt keeps the movie's own tracks,
    // while an empty vector asks for a proxy without sound.
    const std::vector<Case> cases{
        {"the file's own tracks", std::nullopt, {440, 1000}, {2500}},
        {"first track removed", std::vector{t1000}, {1000}, {440, 2500}},
        {"external file added", std::vector{t440, t2500}, {440, 2500}, {1000}},
        {"empty list", std::vector<EditableAudioTrack>{}, {}, {440, 1000, 2500}},
    };
    // Each range is a start and a duration, so these cover 0.2 to 0.7 s and 0.9 to 1.3 s. Joined
    // they last 0.9 s, the length expected of the audio stream below.
    const std::vector<TimeRange> ranges{{MediaTime::fromSeconds(0.2), MediaTime::fromSeconds(0.5)},
                                        {MediaTime::fromSeconds(0.9), MediaTime::fromSeconds(0.4)}};
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case writes to the same path, so from the second one on writeProxy has to replace
        // an existing file.
        const QString output = QDir(dir.path()).filePath("proxy.mp4");
        writeProxy(movie, ranges, output, ProxyQuality::low, c.list);

        int audioStreams = 0, videoStreams = 0;
        for (const auto& s : fixtures::probeStreams(output.toStdString())) {
            audioStreams += s.type == "audio";
            videoStreams += s.type == "video";
            if (s.type == "audio") { EXPECT_NEAR(s.duration, 0.9, 0.06); }
        }
        EXPECT_EQ(videoStreams, 1);
        // Several listed tracks are mixed into a single stream, and an empty list leaves the
        // stream out altogether instead of writing silence.
        EXPECT_EQ(audioStreams, c.present.empty() ? 0 : 1);
        // Without an audio stream the `-map 0:a` in decodedAudio would match nothing and ffmpeg
        // would fail.
        if (c.present.empty()) continue;
        const QByteArray wav = decodedAudio(output, QDir(dir.path()).filePath("proxy.wav"));
        // 44 bytes for a plain WAV header plus 24000 stereo frames of 4 bytes, which is half a
        // second: the tones need some length to be measured.
        ASSERT_GT(wav.size(), 44 + 4 * 24000);
        // The two limits lie a factor of ten apart, so a tone with an energy between them fails
        // whether it was expected or not.
        for (double f : c.present) EXPECT_GT(fixtures::toneEnergy(wav, 48000, 2, f), 1e-3) << f << " Hz missing";
        for (double f : c.absent) EXPECT_LT(fixtures::toneEnergy(wav, 48000, 2, f), 1e-4) << f << " Hz present";
    }
}

TEST(WriteProxy, MissingListedTrackFails) {
    const QString movie = q(fixtures::twoToneMovie());
    QTemporaryDir dir;
    const QString output = QDir(dir.path()).filePath("proxy.mp4");
    const AudioTrackList list = std::vector{track(AudioTrackOrigin::sourceAsset(99))};
    EXPECT_THROW(writeProxy(movie, {{MediaTime::zero(), MediaTime::fromSeconds(1)}}, output, ProxyQuality::low, list),
                 std::runtime_error);
    // The failure must not leave a file at the output path that could be taken for a finished
    // proxy.
    EXPECT_FALSE(QFile::exists(output));
}
