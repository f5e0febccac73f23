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
// up to 40 s is decoded at once. Each stretch is one result with one run per
// word. Silences, fillers and sentence marks are dropped, and alternative
// pronunciations ("word(2)") keep their word.
// The recogniser runs in a process of its own per call (SpeechWorker), which
// loads the model while the track is read; a stop, checked per buffer read,
// kills it at once wherever its search is. Calls may run at once. Throws
// MediaReadError when no audio of the track decodes.
class Transcriber : public SpeechRecognizer {
public:
    // Stretches end between `shortestSeconds` and `longestSeconds`.
    explicit Transcriber(QString modelFolder, int shortestSeconds = 20, int longestSeconds = 40);

    void recognize(const QString& path, int trackID, const QLocale& locale, const ResultHandler& onResult,
                   std::stop_token stop) override;

    // The points of a call where it waits for the recogniser process: just
    // started (loading the model), the model loaded, a stretch sent (being
    // decoded), its words back. `hook` is called after each, on the calling
    // thread, with the process's ID, before the stop is checked.
    enum class Step { started, loaded, stretchSent, stretchDecoded };
    using StepHook = std::function<void(Step, int processID)>;
    void setStepHookForTesting(StepHook hook);
    // Runs `program` as the recogniser process in place of ours.
    void setWorkerProgramForTesting(QString program);

private:
    QString folder_;
    QString program_;
    int64_t shortest_;
    int64_t longest_;
    StepHook stepHook_;
};

// Where a stretch of 16 kHz `samples` between `from` and `to` is best cut:
// the middle of its quietest 0.3 s.
size_t quietestPause(const std::vector<int16_t>& samples, size_t from, size_t to);

}  // namespace tessaly
