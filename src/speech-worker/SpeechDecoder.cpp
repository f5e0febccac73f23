#include "speech-worker/SpeechDecoder.h"

#include "platform/speech/SpeechWorkerProtocol.h"

#include <pocketsphinx.h>

#include <algorithm>

namespace tessaly::speechworker {

namespace {

// Each stretch of sound is one utterance whose cepstral mean comes from all
// of it, as when the batch tool decodes a file. The live mean of streaming
// decoding starts from a prior and lags behind a quiet or band-limited
// recording. The search is fed the stretch's cepstra a tenth of a second at
// a time.
constexpr int kBlockFrames = kFramesPerSecond / 10;

void check(int status, const char* call) {
    if (status < 0) throw std::runtime_error(std::string(call) + " failed (" + std::to_string(status) + ")");
}

struct Cepstra {
    std::vector<mfcc_t> values;
    std::vector<mfcc_t*> rows;  // one per frame the search hears, into values
    std::vector<int> frames;    // the stretch's frame each row was computed from

    // Where frame `row` of the search lies in the stretch; rows past the
    // last follow it.
    int stretchFrame(int row) const {
        if (frames.empty()) return row;
        if (row < int(frames.size())) return frames[std::max(row, 0)];
        return frames.back() + row - int(frames.size()) + 1;
    }
};

// The frames the front end's voice-activity detection keeps, as the batch
// tool hears a file: the mean is taken over speech, not over the noise of
// the pauses, and the search wastes no frames on hiss or a crowd, where it
// would hear words (on noisy or reverberant recordings the batch tool's
// defaults make a third fewer word errors than decoding every frame). The
// detection hands out the frames of a turn to speech all at once: fed one
// frame shift at a time, the frames each call gives are the last ones
// computed, so every kept frame keeps its place in the stretch and the
// words their times.
void keepSpeechFrames(fe_t* fe, const int16_t* samples, size_t count, Cepstra& cepstra) {
    int shift = 0, size = 0;
    fe_get_input_size(fe, &shift, &size);
    check(fe_start_utt(fe), "fe_start_utt");
    size_t consumed = 0;
    int32 kept = 0;
    const int32 capacity = int32(cepstra.rows.size());
    auto keep = [&](int32 given, int computed) {
        for (int32 i = 0; i < given; ++i) {
            const int frame = computed - given + i;
            const int previous = cepstra.frames.empty() ? -1 : cepstra.frames.back();
            cepstra.frames.push_back(std::max(frame, previous + 1));
        }
        kept += given;
    };
    auto computed = [&] { return consumed < size_t(size) ? 0 : int((consumed - size_t(size)) / size_t(shift)) + 1; };
    while (consumed < count) {
        const int16_t* next = samples + consumed;
        const size_t piece = std::min(size_t(shift), count - consumed);
        size_t left = piece;
        int32 given = capacity - kept;
        check(fe_process_frames(fe, &next, &left, cepstra.rows.data() + kept, &given, nullptr), "fe_process_frames");
        if (left == piece && given == 0) break;
        consumed += piece - left;
        keep(given, computed());
    }
    int32 tail = 0;
    check(fe_end_utt(fe, cepstra.rows[kept], &tail), "fe_end_utt");
    keep(tail, computed() + tail);
}

// The cepstra of the stretch's speech as the decoder computes them for a
// whole utterance: the decoder's own front end, then the mean over the kept
// frames taken out, then the last frame repeated for the decoder's feature
// window, as it pads an utterance's end itself only when it is given the
// utterance at once. Fed in blocks, they give the words of one whole call.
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
    keepSpeechFrames(fe, samples, count, cepstra);
    const int kept = int(cepstra.frames.size());
    if (kept == 0) return {};
    cmn_t* mean = cmn_init(width);
    cmn(mean, cepstra.rows.data(), FALSE, kept);
    cmn_free(mean);
    for (int i = 0; i < window; ++i) std::copy_n(cepstra.rows[kept - 1], width, cepstra.rows[kept + i]);
    cepstra.rows.resize(size_t(kept + window));
    return cepstra;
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

// The words of the best path through the utterance's lattice, the search's
// own result, each from its first to its last frame (inclusive).
std::vector<PathWord> bestPathWords(ps_lattice_t* lattice, ps_latlink_t* last, const Cepstra& cepstra) {
    std::vector<PathWord> path;
    ps_latnode_t* end = ps_latlink_nodes(last, nullptr);
    int16 endFirstExit = 0, endLastExit = 0;
    const int endStart = ps_latnode_times(end, &endFirstExit, &endLastExit);
    path.push_back({ps_latnode_word(lattice, end), cepstra.stretchFrame(endStart), cepstra.stretchFrame(endLastExit)});
    for (ps_latlink_t* link = last; link; link = ps_latlink_pred(link)) {
        ps_latnode_t* from = nullptr;
        ps_latlink_nodes(link, &from);
        int16 start = 0;
        const int lastFrame = ps_latlink_times(link, &start);
        path.push_back({ps_latnode_word(lattice, from), cepstra.stretchFrame(start), cepstra.stretchFrame(lastFrame)});
    }
    std::reverse(path.begin(), path.end());
    return path;
}

// The search's end work: the flat-lexicon pass over the whole stretch, the
// word lattice, the best path through it. The search's own result iterator
// would take the same path (and find nothing where this finds nothing),
// then compute posteriors nothing here reads.
std::vector<PathWord> finishUtterance(ps_decoder_t* decoder, const Cepstra& cepstra) {
    check(ps_end_utt(decoder), "ps_end_utt");
    ps_lattice_t* lattice = ps_get_lattice(decoder);
    if (!lattice) return {};  // no word ended anywhere, as with the search's own result
    cmd_ln_t* config = ps_get_config(decoder);
    ngram_model_t* model = languageModel(decoder);
    if (!model) throw std::runtime_error("ps_get_lm failed");
    const float weightRatio = cmd_ln_float32_r(config, "-bestpathlw") / cmd_ln_float32_r(config, "-lw");
    ps_latlink_t* last = ps_lattice_bestpath(lattice, model, weightRatio, 1.0f / cmd_ln_float32_r(config, "-ascale"));
    if (!last) return {};
    return bestPathWords(lattice, last, cepstra);
}

}  // namespace

void SpeechDecoder::Free::operator()(ps_decoder_s* decoder) const {
    ps_free(decoder);
}

SpeechDecoder::SpeechDecoder(const std::string& folder) {
    const std::string hmm = folder + "/en-us";
    const std::string lm = folder + "/en-us.lm.bin";
    const std::string dict = folder + "/cmudict-en-us.dict";
    // The batch tool's settings, voice-activity detection included (see
    // keepSpeechFrames), but for a third of its cap on the models searched
    // per frame, which costs no words on the recordings measured and saves
    // a third of the time.
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict",
                                   dict.c_str(), "-maxhmmpf", "10000", "-logfn", "/dev/null", nullptr);
    if (!config) throw std::runtime_error("The speech model in " + folder + " could not be configured.");
    decoder_.reset(ps_init(config));
    cmd_ln_free_r(config);  // the decoder holds its own reference
    if (!decoder_) throw std::runtime_error("The speech model in " + folder + " could not be loaded.");
    // The stretch's mean is taken out before the decoder hears it (see
    // stretchCepstra); fed in blocks, the decoder would otherwise switch to
    // its running mean.
    ps_get_feat(decoder_.get())->cmn = CMN_NONE;
}

SpeechDecoder::~SpeechDecoder() = default;

std::vector<PathWord> SpeechDecoder::decode(const int16_t* samples, size_t count) {
    ps_decoder_t* decoder = decoder_.get();
    Cepstra cepstra = stretchCepstra(decoder, samples, count);
    const int frames = static_cast<int>(cepstra.rows.size());
    if (frames == 0) return {};
    check(ps_start_utt(decoder), "ps_start_utt");
    for (int i = 0; i < frames; i += kBlockFrames) {
        check(ps_process_cep(decoder, cepstra.rows.data() + i, std::min(kBlockFrames, frames - i), FALSE, FALSE),
              "ps_process_cep");
    }
    return finishUtterance(decoder, cepstra);
}

}  // namespace tessaly::speechworker
