// tessaly-speech-worker MODEL_FOLDER: the recogniser, run by the transcriber
// in a process of its own (see platform/speech/SpeechWorkerProtocol.h). It
// serves one transcription and ends when the socket on descriptor 3 closes.

#include "platform/speech/SpeechWorkerProtocol.h"
#include "speech-worker/SpeechDecoder.h"

#include <cstring>
#include <exception>
#include <optional>
#include <vector>

using namespace tessaly::speechworker;

namespace {

bool sendError(const std::string& message) {
    const std::string text = message.substr(0, kMaxText);
    const ReplyHeader header{Status::error, uint32_t(text.size())};
    return writeAll(kSocket, &header, sizeof header) && writeAll(kSocket, text.data(), text.size());
}

bool sendWords(const std::vector<PathWord>& words) {
    const ReplyHeader header{Status::words, uint32_t(words.size())};
    if (!writeAll(kSocket, &header, sizeof header)) return false;
    for (const PathWord& word : words) {
        const std::string text = word.text.substr(0, kMaxText);
        const WordHeader w{word.first, word.last, uint32_t(text.size())};
        if (!writeAll(kSocket, &w, sizeof w) || !writeAll(kSocket, text.data(), text.size())) return false;
    }
    return true;
}

// Answers stretches until the socket closes; false on a broken request.
bool serve(SpeechDecoder& decoder) {
    std::vector<int16_t> samples;
    StretchHeader header{};
    while (readAll(kSocket, &header, sizeof header)) {
        if (header.samples > kMaxSamples) return sendError("A stretch of speech was too long."), false;
        samples.resize(header.samples);
        if (!readAll(kSocket, samples.data(), samples.size() * sizeof(int16_t))) return false;
        try {
            if (!sendWords(decoder.decode(samples.data(), samples.size()))) return false;
        } catch (const std::exception& e) {
            sendError(e.what());
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::optional<SpeechDecoder> decoder;
    try {
        decoder.emplace(argv[1]);
    } catch (const std::exception& e) {
        sendError(e.what());
        return 1;
    }
    if (!sendWords({})) return 1;
    return serve(*decoder) ? 0 : 1;
}
