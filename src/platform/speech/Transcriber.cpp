#include "platform/speech/Transcriber.h"

#include "platform/media/PcmReader.h"
#include "platform/system/Cancellation.h"

#include <pocketsphinx.h>

#include <QFile>
#include <algorithm>
#include <cmath>
#include <memory>

namespace tessaly {

namespace {

constexpr int kSampleRate = 16000;
constexpr int kFramesPerSecond = 100;
// pocketsphinx_continuous feeds its decoder blocks of this many samples and
// looks for the end of speech after each block; the same blocks cut the same
// utterances.
constexpr int kSamplesPerBlock = 2048;

struct DecoderDeleter {
    void operator()(ps_decoder_t* decoder) const { ps_free(decoder); }
};
using DecoderPtr = std::unique_ptr<ps_decoder_t, DecoderDeleter>;

DecoderPtr makeDecoder(const QString& folder) {
    const QByteArray hmm = QFile::encodeName(folder + QStringLiteral("/en-us"));
    const QByteArray lm = QFile::encodeName(folder + QStringLiteral("/en-us.lm.bin"));
    const QByteArray dict = QFile::encodeName(folder + QStringLiteral("/cmudict-en-us.dict"));
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(), "-dict",
                                   dict.constData(), "-logfn", "/dev/null", nullptr);
    if (!config) throw TranscriberError(QStringLiteral("The speech model in %1 could not be configured.").arg(folder));
    DecoderPtr decoder(ps_init(config));
    cmd_ln_free_r(config);  // the decoder holds its own reference
    if (!decoder) throw TranscriberError(QStringLiteral("The speech model in %1 could not be loaded.").arg(folder));
    return decoder;
}

// "word(2)" -> "word"; silences, fillers and sentence marks -> empty.
QString spokenWord(ps_seg_t* segment) {
    QString word = QString::fromUtf8(ps_seg_word(segment));
    if (word.startsWith(QLatin1Char('<')) || word.startsWith(QLatin1Char('[')) || word.startsWith(QLatin1String("++"))) {
        return {};
    }
    const int paren = word.indexOf(QLatin1Char('('));
    if (paren > 0 && word.endsWith(QLatin1Char(')'))) word.truncate(paren);
    return word;
}

// The decoder counts frames from the start of the stream, across utterances
// (ps_start_utt does not reset the count), so `streamStartSample` is the
// origin of every utterance's frames.
std::vector<SpeechResultRun> utteranceWords(ps_decoder_t* decoder, int64_t streamStartSample) {
    std::vector<SpeechResultRun> runs;
    for (ps_seg_t* segment = ps_seg_iter(decoder); segment; segment = ps_seg_next(segment)) {
        const QString word = spokenWord(segment);
        if (word.isEmpty()) continue;
        int startFrame = 0;
        int endFrame = 0;
        ps_seg_frames(segment, &startFrame, &endFrame);
        const MediaTime origin = MediaTime::make(streamStartSample, kSampleRate);
        const MediaTime start = origin + MediaTime::make(startFrame, kFramesPerSecond);
        const MediaTime end = origin + MediaTime::make(endFrame + 1, kFramesPerSecond);
        runs.push_back({word, TimeRange::fromStartEnd(start, end)});
    }
    return runs;
}

// As libswresample converts float to 16 bits: scaled by 32768, rounded to
// nearest even, clipped. The decoder then hears the samples an extraction to
// 16-bit PCM would give it.
void toInt16(const std::vector<float>& in, std::vector<int16>& out) {
    out.resize(in.size());
    std::transform(in.begin(), in.end(), out.begin(), [](float s) {
        return static_cast<int16>(std::clamp(std::lrint(s * 32768.0f), -32768L, 32767L));
    });
}

void check(int status, const char* call) {
    if (status < 0) throw TranscriberError(QStringLiteral("%1 failed (%2)").arg(QLatin1String(call)).arg(status));
}

}  // namespace

Transcriber::Transcriber(QString modelFolder) : folder_(std::move(modelFolder)) {}

void Transcriber::recognize(const QString& path, int trackID, const QLocale&, const ResultHandler& onResult,
                            std::stop_token stop) {
    PcmReader::Options options;
    options.trackIDs = {trackID};
    options.sampleRate = kSampleRate;
    options.channels = 1;
    options.framesPerBuffer = kSamplesPerBlock;
    PcmReader reader(path, options, stop);
    DecoderPtr decoder = makeDecoder(folder_);
    ps_decoder_t* ps = decoder.get();

    int64_t streamStart = 0;  // the track may start later than the file
    bool inUtterance = false;
    auto endUtterance = [&] {
        check(ps_end_utt(ps), "ps_end_utt");
        auto runs = utteranceWords(ps, streamStart);
        if (!runs.empty()) onResult(std::move(runs));
    };

    check(ps_start_utt(ps), "ps_start_utt");
    PcmReader::Buffer buffer;
    std::vector<int16> samples;
    bool first = true;
    while (reader.read(buffer, stop)) {
        throwIfCancelled(stop);
        if (first) {
            streamStart = buffer.time.convertScale(kSampleRate).value;
            first = false;
        }
        toInt16(buffer.samples, samples);
        check(ps_process_raw(ps, samples.data(), samples.size(), FALSE, FALSE), "ps_process_raw");
        const bool inSpeech = ps_get_in_speech(ps);
        if (inSpeech) inUtterance = true;
        if (!inSpeech && inUtterance) {
            endUtterance();
            check(ps_start_utt(ps), "ps_start_utt");
            inUtterance = false;
        }
    }
    endUtterance();
}

}  // namespace tessaly
