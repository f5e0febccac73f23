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
// `cmudict-en-us.dict`). The track is read at 16 kHz mono and cut into
// utterances where the decoder's own speech detection says speech ended;
// each utterance is one result with one run per word. Silences, fillers and
// sentence marks are dropped, and alternative pronunciations ("word(2)")
// keep their word. A decoder is made per call, so calls may run at once.
class Transcriber : public SpeechRecognizer {
public:
    explicit Transcriber(QString modelFolder);

    void recognize(const QString& path, int trackID, const QLocale& locale, const ResultHandler& onResult,
                   std::stop_token stop) override;

private:
    QString folder_;
};

}  // namespace tessaly
