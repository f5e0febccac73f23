#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

struct ps_decoder_s;

namespace tessaly::speechworker {

// A word of a stretch's best path, frames counted from the stretch's start.
struct PathWord {
    std::string text;
    int first = 0;
    int last = 0;
};

// pocketsphinx with the model in `modelFolder`; throws std::runtime_error.
class SpeechDecoder {
public:
    explicit SpeechDecoder(const std::string& modelFolder);
    ~SpeechDecoder();

    // One stretch of 16 kHz samples as one utterance: the words of its best
    // path, empty when no word ended anywhere.
    std::vector<PathWord> decode(const int16_t* samples, size_t count);

private:
    struct Free {
        void operator()(ps_decoder_s* decoder) const;
    };
    std::unique_ptr<ps_decoder_s, Free> decoder_;
};

}  // namespace tessaly::speechworker
