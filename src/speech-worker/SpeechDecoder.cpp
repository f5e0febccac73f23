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
std::vector<PathWord> bestPathWords(ps_lattice_t* lattice, ps_latlink_t* last) {
    std::vector<PathWord> path;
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
    std::reverse(path.begin(), path.end());
    return path;
}

// The search's end work: the flat-lexicon pass over the whole stretch, the
// word lattice, the best path through it. The search's own result iterator
// would take the same path (and find nothing where this finds nothing),
// then compute posteriors nothing here reads.
std::vector<PathWord> finishUtterance(ps_decoder_t* decoder) {
    check(ps_end_utt(decoder), "ps_end_utt");
    ps_lattice_t* lattice = ps_get_lattice(decoder);
    if (!lattice) return {};  // no word ended anywhere, as with the search's own result
    cmd_ln_t* config = ps_get_config(decoder);
    ngram_model_t* model = languageModel(decoder);
    if (!model) throw std::runtime_error("ps_get_lm failed");
    const float weightRatio = cmd_ln_float32_r(config, "-bestpathlw") / cmd_ln_float32_r(config, "-lw");
    ps_latlink_t* last = ps_lattice_bestpath(lattice, model, weightRatio, 1.0f / cmd_ln_float32_r(config, "-ascale"));
    if (!last) return {};
    return bestPathWords(lattice, last);
}

}  // namespace

void SpeechDecoder::Free::operator()(ps_decoder_s* decoder) const {
    ps_free(decoder);
}

SpeechDecoder::SpeechDecoder(const std::string& folder) {
    const std::string hmm = folder + "/en-us";
    const std::string lm = folder + "/en-us.lm.bin";
    const std::string dict = folder + "/cmudict-en-us.dict";
    // The engine's voice-activity detection drops the frames it takes for
    // silence before decoding: the frames left no longer count time (a word
    // after a pause is placed early by the pause's length), and on quiet,
    // hissing recordings it drops the starts of words too. Decoding every
    // frame costs more; a third of the default cap on the models searched
    // per frame pays for it without losing words.
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict",
                                   dict.c_str(), "-remove_silence", "no", "-maxhmmpf", "10000", "-logfn",
                                   "/dev/null", nullptr);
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
    return finishUtterance(decoder);
}

}  // namespace tessaly::speechworker
