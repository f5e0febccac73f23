#pragma once

#include "audio-scan/SpeechScanner.h"

namespace tessaly::SpeechScanner {

// The words of a transcription as its results arrive. One lock: each append
// returns the total that append made.
class TranscriptAccumulator {
public:
    int append(std::vector<TranscriptWord> batch);
    std::vector<TranscriptWord> words() const;

private:
    mutable std::mutex mutex_;
    std::vector<TranscriptWord> words_;
};

// The words of one recogniser result. A run of several words shares its
// time evenly among them; runs without a time or text give nothing.
std::vector<TranscriptWord> extractWords(const std::vector<SpeechResultRun>& runs);

// Adds a result's words and logs the progress line when the new total is a
// multiple of 20.
void appendResult(TranscriptAccumulator& accumulator, const std::vector<SpeechResultRun>& runs);

// The first audio track of `path` as timed words, in the order recognised.
// `onProgress` is called once, with 1.0, after the recogniser finished; the
// download callbacks go to ensureModelInstalled. A recogniser failure ends
// the transcription with its TranscriberError (nothing partial is returned).
std::vector<TranscriptWord> transcribe(SpeechModelCatalog& catalog, SpeechRecognizer& recognizer, const QString& path,
                                       const QLocale& locale, const std::function<void(double)>& onProgress = {},
                                       const DownloadStarted& onDownloadStart = {},
                                       const DownloadProgress& onDownloadProgress = {}, std::stop_token stop = {});

}  // namespace tessaly::SpeechScanner
