#pragma once

#include "platform/media/MediaTime.h"
#include "platform/system/Error.h"

#include <QLocale>
#include <QString>
#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

namespace tessaly {

// One piece of recognised text with the time it was spoken in the file.
struct SpeechResultRun {
    QString text;
    std::optional<TimeRange> timeRange;
};

// The recogniser itself failed (not the file).
struct TranscriberError : Error {
    explicit TranscriberError(const QString& message) : Error(ErrorKind::failed, message) {}
};

// Turns a file's sound into text, one result per utterance.
class SpeechRecognizer {
public:
    using ResultHandler = std::function<void(std::vector<SpeechResultRun>)>;

    virtual ~SpeechRecognizer() = default;
    // Recognises the audio track `trackID` of `path` and hands each result to
    // `onResult` in order, on the calling thread. Throws the reader's errors
    // as they are, TranscriberError when the recogniser fails, and
    // CancelledError when `stop` is requested (checked per buffer).
    virtual void recognize(const QString& path, int trackID, const QLocale& locale, const ResultHandler& onResult,
                           std::stop_token stop) = 0;
};

// pocketsphinx with the model in `modelFolder` (`en-us`, `en-us.lm.bin`,
// `cmudict-en-us.dict`). The track is read at 16 kHz mono (16-bit samples,
// as an extraction to PCM gives them) and decoded in stretches of 20 to 40 s
// cut in pauses, each a whole utterance with its own cepstral mean; a file of
// up to 40 s is decoded at once. A stretch is fed to the search in 0.1 s
// blocks with `stop` checked between them and between the search's end
// steps (flat-lexicon pass, lattice, best path). Each stretch is one result with
// one run per word.
// Silences, fillers and sentence marks are dropped, and alternative
// pronunciations ("word(2)") keep their word. A decoder is made per call, so
// calls may run at once. Throws MediaReadError when no audio of the track
// decodes.
class Transcriber : public SpeechRecognizer {
public:
    // Stretches end between `shortestSeconds` and `longestSeconds`.
    explicit Transcriber(QString modelFolder, int shortestSeconds = 20, int longestSeconds = 40);

    void recognize(const QString& path, int trackID, const QLocale& locale, const ResultHandler& onResult,
                   std::stop_token stop) override;

    // The steps of a stretch's search that no stop interrupts: each block,
    // then the flat-lexicon pass and the word lattice (the best path ends
    // the stretch). `hook` is called after each, on the decoding thread,
    // before the stop is checked.
    enum class Step { block, flatPass, lattice };
    using StepHook = std::function<void(Step)>;
    void setStepHookForTesting(StepHook hook);

private:
    QString folder_;
    int64_t shortest_;
    int64_t longest_;
    StepHook stepHook_;
};

// Where a stretch of 16 kHz `samples` between `from` and `to` is best cut:
// the middle of its quietest 0.3 s.
size_t quietestPause(const std::vector<int16_t>& samples, size_t from, size_t to);

}  // namespace tessaly
