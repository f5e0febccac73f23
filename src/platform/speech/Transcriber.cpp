#include "platform/speech/Transcriber.h"

#include "platform/media/PcmReader.h"
#include "platform/system/Cancellation.h"

#include <pocketsphinx.h>

#include <QFile>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

namespace tessaly {

namespace {

constexpr int kSampleRate = 16000;
constexpr int kFramesPerSecond = 100;
// Each stretch of sound is one utterance whose cepstral mean comes from all
// of it, as when the batch tool decodes a file. The live mean
// of streaming decoding starts from a prior and lags behind a quiet or
// band-limited recording, and cutting at every pause the decoder's own speech
// detection finds clips the first words of each cut. A stretch ends in the
// quietest moment of its last part, so no word is split; its bound keeps
// memory short, and the decoder's second pass at a stretch's end, which no
// stop interrupts.
// A stretch whose peak stays below -60 dBFS holds nothing to hear; decoded,
// digital silence comes out as a word.
constexpr int kSilentPeak = 32;
constexpr int64_t kPauseSamples = kSampleRate * 3 / 10;
constexpr int64_t kEnergyFrame = kSampleRate / kFramesPerSecond;
// The search is fed a tenth of a second at a time, the stop token checked
// after each: a stop ends a 40 s stretch without waiting for the rest.
constexpr int kBlockFrames = kFramesPerSecond / 10;

struct DecoderDeleter {
    void operator()(ps_decoder_t* decoder) const { ps_free(decoder); }
};
using DecoderPtr = std::unique_ptr<ps_decoder_t, DecoderDeleter>;

DecoderPtr makeDecoder(const QString& folder) {
    const QByteArray hmm = QFile::encodeName(folder + QStringLiteral("/en-us"));
    const QByteArray lm = QFile::encodeName(folder + QStringLiteral("/en-us.lm.bin"));
    const QByteArray dict = QFile::encodeName(folder + QStringLiteral("/cmudict-en-us.dict"));
    // The engine's voice-activity detection drops the frames it takes for
    // silence before decoding: the frames left no longer count time (a word
    // after a pause is placed early by the pause's length), and on quiet,
    // hissing recordings it drops the starts of words too. Decoding every
    // frame costs more; a third of the default cap on the models searched
    // per frame pays for it without losing words.
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(), "-dict",
                                   dict.constData(), "-remove_silence", "no", "-maxhmmpf", "10000", "-logfn",
                                   "/dev/null", nullptr);
    if (!config) throw TranscriberError(QStringLiteral("The speech model in %1 could not be configured.").arg(folder));
    DecoderPtr decoder(ps_init(config));
    cmd_ln_free_r(config);  // the decoder holds its own reference
    if (!decoder) throw TranscriberError(QStringLiteral("The speech model in %1 could not be loaded.").arg(folder));
    // The stretch's mean is taken out before the decoder hears it (see
    // stretchCepstra); fed in blocks, the decoder would otherwise switch to
    // its running mean.
    ps_get_feat(decoder.get())->cmn = CMN_NONE;
    return decoder;
}

// "word(2)" -> "word"; silences, fillers and sentence marks -> empty.
QString spokenWord(const char* text) {
    QString word = QString::fromUtf8(text);
    if (word.startsWith(QLatin1Char('<')) || word.startsWith(QLatin1Char('[')) || word.startsWith(QLatin1String("++"))) {
        return {};
    }
    const int paren = word.indexOf(QLatin1Char('('));
    if (paren > 0 && word.endsWith(QLatin1Char(')'))) word.truncate(paren);
    return word;
}

// The words of the best path through the utterance's lattice, the search's
// own result, each from its first to its last frame (inclusive);
// `originSample`, the utterance's first sample on the file's clock.
std::vector<SpeechResultRun> bestPathWords(ps_lattice_t* lattice, ps_latlink_t* last, int64_t originSample) {
    struct Word {
        const char* text;
        int first, last;
    };
    std::vector<Word> path;
    ps_latnode_t* end = ps_latlink_nodes(last, nullptr);
    int16 endFirstExit = 0, endLastExit = 0;
    const int endStart = ps_latnode_times(end, &endFirstExit, &endLastExit);
    path.push_back({ps_latnode_word(lattice, end), endStart, endLastExit});
    for (ps_latlink_t* link = last; link; link = ps_latlink_pred(link)) {
        ps_latnode_t* from = nullptr;
        ps_latlink_nodes(link, &from);
        int16 start = 0;
        const int lastFrame = ps_latlink_times(link, &start);
        path.push_back({ps_latnode_word(lattice, from), start, lastFrame});
    }
    std::vector<SpeechResultRun> runs;
    const MediaTime origin = MediaTime::make(originSample, kSampleRate);
    for (auto w = path.rbegin(); w != path.rend(); ++w) {
        const QString word = spokenWord(w->text);
        if (word.isEmpty()) continue;
        const MediaTime start = origin + MediaTime::make(w->first, kFramesPerSecond);
        const MediaTime end = origin + MediaTime::make(w->last + 1, kFramesPerSecond);
        runs.push_back({word, TimeRange::fromStartEnd(start, end)});
    }
    return runs;
}

// As libswresample converts float to 16 bits: scaled by 32768, rounded to
// nearest even, clipped. The decoder then hears the samples an extraction to
// 16-bit PCM would give it.
void appendInt16(const std::vector<float>& in, std::vector<int16_t>& out) {
    const size_t old = out.size();
    out.resize(old + in.size());
    std::transform(in.begin(), in.end(), out.begin() + static_cast<ptrdiff_t>(old), [](float s) {
        return static_cast<int16_t>(std::clamp(std::lrint(s * 32768.0f), -32768L, 32767L));
    });
}

void check(int status, const char* call) {
    if (status < 0) throw TranscriberError(QStringLiteral("%1 failed (%2)").arg(QLatin1String(call)).arg(status));
}

struct Cepstra {
    std::vector<mfcc_t> values;
    std::vector<mfcc_t*> rows;  // one per frame, into values
};

// The cepstra of a whole stretch as the decoder computes them for a whole
// utterance: the decoder's own front end, then the mean over the stretch
// taken out, then the last frame repeated for the decoder's feature window,
// as it pads an utterance's end itself only when it is given the utterance
// at once. Fed in blocks, they give the words and times of one whole call.
Cepstra stretchCepstra(ps_decoder_t* decoder, const int16_t* samples, size_t count) {
    fe_t* fe = ps_get_fe(decoder);
    const int width = fe_get_output_size(fe);
    const int window = feat_window_size(ps_get_feat(decoder));
    size_t left = count;
    int32 frames = 0;
    check(fe_process_frames(fe, nullptr, &left, nullptr, &frames, nullptr), "fe_process_frames");
    Cepstra cepstra;
    cepstra.values.resize(size_t(frames + 1 + window) * width);
    for (size_t i = 0; i < cepstra.values.size(); i += width) cepstra.rows.push_back(&cepstra.values[i]);
    check(fe_start_utt(fe), "fe_start_utt");
    check(fe_process_frames(fe, &samples, &left, cepstra.rows.data(), &frames, nullptr), "fe_process_frames");
    int32 tail = 0;
    check(fe_end_utt(fe, cepstra.rows[frames], &tail), "fe_end_utt");
    frames += tail;
    if (frames == 0) return {};
    cmn_t* mean = cmn_init(width);
    cmn(mean, cepstra.rows.data(), FALSE, frames);
    cmn_free(mean);
    for (int i = 0; i < window; ++i) std::copy_n(cepstra.rows[frames - 1], width, cepstra.rows[frames + i]);
    cepstra.rows.resize(size_t(frames + window));
    return cepstra;
}

// After the last block the search's end work runs in steps no stop can
// interrupt, each a few percent of the stretch's decoding: the flat-lexicon
// pass over the whole stretch, the word lattice, the best path through it.
// A stop is honoured between them. The search's own result iterator would
// take the same path (and find nothing where this finds nothing), then
// compute posteriors nothing here reads.
// Ends a step no stop interrupts; a stop requested by then ends the work here.
void endStep(const Transcriber::StepHook& hook, Transcriber::Step step, const std::stop_token& stop) {
    if (hook) hook(step);
    throwIfCancelled(stop);
}

// The decoder's language model. Found through the search iterator, freed
// here: the library's own current-search lookup leaks its iterator.
ngram_model_t* languageModel(ps_decoder_t* decoder) {
    for (ps_search_iter_t* it = ps_search_iter(decoder); it; it = ps_search_iter_next(it)) {
        if (ngram_model_t* model = ps_get_lm(decoder, ps_search_iter_val(it))) {
            ps_search_iter_free(it);
            return model;
        }
    }
    return nullptr;
}

std::vector<SpeechResultRun> finishUtterance(ps_decoder_t* decoder, int64_t origin, const std::stop_token& stop,
                                             const Transcriber::StepHook& hook) {
    check(ps_end_utt(decoder), "ps_end_utt");
    endStep(hook, Transcriber::Step::flatPass, stop);
    ps_lattice_t* lattice = ps_get_lattice(decoder);
    if (!lattice) return {};  // no word ended anywhere, as with the search's own result
    endStep(hook, Transcriber::Step::lattice, stop);
    cmd_ln_t* config = ps_get_config(decoder);
    ngram_model_t* model = languageModel(decoder);
    if (!model) throw TranscriberError(QStringLiteral("ps_get_lm failed"));
    const float weightRatio = cmd_ln_float32_r(config, "-bestpathlw") / cmd_ln_float32_r(config, "-lw");
    ps_latlink_t* last = ps_lattice_bestpath(lattice, model, weightRatio, 1.0f / cmd_ln_float32_r(config, "-ascale"));
    if (!last) return {};
    return bestPathWords(lattice, last, origin);
}

// One stretch as one utterance, `origin` its first sample on the file's clock.
std::vector<SpeechResultRun> decodeStretch(ps_decoder_t* decoder, const int16_t* samples, size_t count,
                                           int64_t origin, const std::stop_token& stop,
                                           const Transcriber::StepHook& hook) {
    Cepstra cepstra = stretchCepstra(decoder, samples, count);
    const int frames = static_cast<int>(cepstra.rows.size());
    if (frames == 0) return {};
    throwIfCancelled(stop);
    check(ps_start_utt(decoder), "ps_start_utt");
    for (int i = 0; i < frames; i += kBlockFrames) {
        check(ps_process_cep(decoder, cepstra.rows.data() + i, std::min(kBlockFrames, frames - i), FALSE, FALSE),
              "ps_process_cep");
        endStep(hook, Transcriber::Step::block, stop);
    }
    return finishUtterance(decoder, origin, stop, hook);
}

}  // namespace

size_t quietestPause(const std::vector<int16_t>& samples, size_t from, size_t to) {
    to = std::min(to, samples.size());
    if (to <= from + kPauseSamples) return std::clamp(to, from, samples.size());
    std::vector<double> energy;
    for (size_t p = from; p + kEnergyFrame <= to; p += kEnergyFrame) {
        double sum = 0;
        for (size_t i = p; i < p + kEnergyFrame; ++i) sum += double(samples[i]) * samples[i];
        energy.push_back(sum);
    }
    const size_t window = kPauseSamples / kEnergyFrame;
    double running = 0;
    double best = std::numeric_limits<double>::max();
    size_t middle = 0;
    for (size_t i = 0; i < energy.size(); ++i) {
        running += energy[i];
        if (i >= window) running -= energy[i - window];
        if (i + 1 >= window && running < best) {
            best = running;
            middle = i + 1 - window / 2;
        }
    }
    return from + middle * kEnergyFrame;
}

Transcriber::Transcriber(QString modelFolder, int shortestSeconds, int longestSeconds)
    : folder_(std::move(modelFolder)),
      shortest_(int64_t(shortestSeconds) * kSampleRate),
      longest_(int64_t(std::max(longestSeconds, shortestSeconds + 1)) * kSampleRate) {}

void Transcriber::setStepHookForTesting(StepHook hook) {
    stepHook_ = std::move(hook);
}

void Transcriber::recognize(const QString& path, int trackID, const QLocale&, const ResultHandler& onResult,
                            std::stop_token stop) {
    PcmReader::Options options;
    options.trackIDs = {trackID};
    options.sampleRate = kSampleRate;
    options.channels = 1;
    PcmReader reader(path, options, stop);
    DecoderPtr decoder = makeDecoder(folder_);

    std::vector<int16_t> pending;
    int64_t origin = 0;  // of pending[0]; the track may start later than the file
    auto decode = [&](size_t count) {
        throwIfCancelled(stop);
        std::vector<SpeechResultRun> runs;
        const auto end = pending.begin() + static_cast<ptrdiff_t>(count);
        if (std::any_of(pending.begin(), end, [](int16_t s) { return std::abs(s) > kSilentPeak; })) {
            runs = decodeStretch(decoder.get(), pending.data(), count, origin, stop, stepHook_);
        }
        pending.erase(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(count));
        origin += static_cast<int64_t>(count);
        if (!runs.empty()) onResult(std::move(runs));
    };

    PcmReader::Buffer buffer;
    bool first = true;
    while (reader.read(buffer, stop)) {
        if (first) origin = buffer.time.convertScale(kSampleRate).value;
        first = false;
        appendInt16(buffer.samples, pending);
        while (static_cast<int64_t>(pending.size()) > longest_) decode(quietestPause(pending, shortest_, longest_));
    }
    if (reader.decodeErrors() > 0 && reader.framesDecoded() == 0) {
        throw PcmReader::Error("The audio track could not be decoded: " + reader.lastDecodeError());
    }
    if (!pending.empty()) decode(pending.size());
}

}  // namespace tessaly
