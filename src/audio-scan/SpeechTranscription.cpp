/*
 * Turns the first audio track of a file into a list of timed words. transcribe checks
 * authorization, the file, its audio track and the locale, then has the speech model installed and
 * reserved before it starts the recogniser. Each batch of results goes through extractWords into a
 * TranscriptAccumulator, whose lock guards the growing list. The finished list is copied out once
 * recognition has returned.
 */
#include "audio-scan/SpeechTranscription.h"

#include "platform/media/MediaAsset.h"
#include "platform/system/Cancellation.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace tessaly::SpeechScanner {

int TranscriptAccumulator::append(std::vector<TranscriptWord> batch) {
    std::lock_guard lock(mutex_);
    words_.insert(words_.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
    // Read under the same lock as the insertion, so another thread's batch cannot slip into this
    // total.
    return static_cast<int>(words_.size());
}

// Returns a copy made under the lock; later appends do not change it.
std::vector<TranscriptWord> TranscriptAccumulator::words() const {
    std::lock_guard lock(mutex_);
    return words_;
}

std::vector<TranscriptWord> extractWords(const std::vector<SpeechResultRun>& runs) {
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    std::vector<TranscriptWord> words;
    for (const SpeechResultRun& run : runs) {
        if (!run.timeRange) continue;
        const QString text = run.text.trimmed();
        if (text.isEmpty()) continue;
        const QStringList pieces = text.split(whitespace, Qt::SkipEmptyParts);
        // A single word keeps the whole time of its run.
        if (pieces.size() < 2) {
            words.push_back({text, *run.timeRange});
            continue;
        }
        const int n = static_cast<int>(pieces.size());
        // The run is cut into n equal slices: three words in a run that starts at 6 s and lasts 3
        // s start at 6, 7 and 8 s and last 1 s each.
        const MediaTime d = multiplyByRatio(run.timeRange->duration, 1, n);
        for (int k = 0; k < n; ++k) {
            words.push_back({pieces[k], {run.timeRange->start + multiplyByRatio(d, k, 1), d}});
        }
    }
    return words;
}

void appendResult(TranscriptAccumulator& accumulator, const std::vector<SpeechResultRun>& runs) {
    const int total = accumulator.append(extractWords(runs));
    // A batch can add several words, so the total may step over a multiple: going from 18 to 23
    // logs nothing.
    if (total % 20 == 0) logInfo(QStringLiteral("Transcription progress: %1 words so far").arg(total));
}

std::vector<TranscriptWord> transcribe(SpeechModelCatalog& catalog, SpeechRecognizer& recognizer, const QString& path,
                                       const QLocale& locale, const std::function<void(double)>& onProgress,
                                       const DownloadStarted& onDownloadStart,
                                       const DownloadProgress& onDownloadProgress, std::stop_token stop) {
    ensureAuthorized(catalog);
    logInfo(QStringLiteral("Starting transcription for %1 locale=%2").arg(QFileInfo(path).fileName(), locale.name()));
    // The file is checked before the model, so an unreadable file or one without audio fails
    // before any download starts.
    const MediaAsset asset = MediaAsset::probe(path, stop);
    if (!asset.isReadable()) throw Error(ErrorKind::unreadable, asset.errorText());
    const MediaTrack* audio = asset.firstTrack(MediaType::audio);
    if (!audio) throw ScannerError(ScannerError::Kind::noAudioTrackFound);
    if (!catalog.isAvailable()) throw ScannerError(ScannerError::Kind::speechTranscriberUnavailable);
    // The catalog may answer with a locale other than the one asked for; installation, reservation
    // and recognition below must all use that answer.
    const auto supported = catalog.supportedLocale(locale);
    if (!supported) {
        log(QStringLiteral("transcribe: locale %1 is not supported").arg(locale.name()), true);
        logInstalledLocales(catalog);
        throw ScannerError(ScannerError::Kind::noSupportedLocale);
    }
    logInfo(QStringLiteral("transcribe: ensuring model installed for %1").arg(supported->name()));
    ensureModelInstalled(catalog, *supported, onDownloadStart, onDownloadProgress, stop);
    reserveAssets(catalog, *supported);

    TranscriptAccumulator accumulator;
    try {
        // The callback refers to the local accumulator, so the recogniser must not call it after
        // recognize has returned.
        recognizer.recognize(path, audio->trackID, *supported,
                             [&](std::vector<SpeechResultRun> runs) { appendResult(accumulator, runs); }, stop);
    } catch (const TranscriberError& error) {
        // The words so far are only part of the file: returning them would
        // make every later search of this file quietly miss the rest. The
        // error goes up as it is; the caller names it a failed transcription.
        log(QStringLiteral("Transcriber results stream error: %1").arg(error.text()), true);
        throw;
    }
    if (onProgress) onProgress(1.0);
    std::vector<TranscriptWord> words = accumulator.words();
    logInfo(QStringLiteral("Extracted %1 timestamped words from transcription").arg(words.size()));
    logInfo(QStringLiteral("Transcription complete: %1 words extracted").arg(words.size()));
    return words;
}

}  // namespace tessaly::SpeechScanner
