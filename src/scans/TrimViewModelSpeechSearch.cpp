/*
 * Searches a video's speech for a phrase by transcribing the audio, caching the words and passing
 * phrase and language on to startScan. When the cache already fits the source and language, the
 * scan starts at once; otherwise a worker job transcribes, and its completion handler fills the
 * cache and then starts the scan. The words, their source URL and their locale name are stored
 * together and compared together. A language without a usable model is remembered as unavailable
 * and reported as an error.
 */
#include "core/TrimViewModel.h"
#include "scans/TrimViewModelScanTypes.h"

#include "audio-scan/SpeechTranscription.h"
#include "scans/ScanServices.h"

namespace tessaly {

using namespace std::chrono_literals;

namespace {

// How a transcription ended, read on the worker: the scanner's error type
// does not survive the trip to the main thread.
struct Transcription {
    // Empty when no speech was heard, but also when the model was unavailable, so unavailableModel
    // has to be tested first.
    std::vector<SpeechScanner::TranscriptWord> words;
    // The language's model is unavailable: the scanner's text for it.
    std::optional<QString> unavailableModel;
};

}  // namespace

// Refuses under the same busy conditions as startSpeechSearch, so the sheet is not raised while a
// search could not start.
void TrimViewModel::presentSpeechSearch() {
    if (scan.activeScanKind() || speech.isTranscribing()) return;
    speech.isSpeechSearchPresented.set(true);
}

// An empty transcript never matches, so a video in which nothing was heard is transcribed again on
// the next search. Locales are compared by full name: words cached for en_US do not serve en_GB.
bool TrimViewModel::canReuseCachedTranscript(const QLocale& locale) const {
    return !speech.cachedTranscriptWords().empty() && speech.cachedTranscriptSourceURL() == source.sourceURL() &&
           speech.cachedTranscriptLocaleIdentifier() == locale.name();
}

void TrimViewModel::markSpeechLocaleUnavailable(const QLocale& locale) {
    speech.speechSearchUnavailableLocaleIdentifiers.modify([&](QSet<QString>& names) { names.insert(locale.name()); });
}

// Returns a finished future, with no message, when a scan or transcription is running, no source
// is open or the phrase is blank once trimmed.
QFuture<void> TrimViewModel::startSpeechSearch(const QString& query, const std::optional<QLocale>& locale) {
    const QString phrase = query.trimmed();
    if (scan.activeScanKind() || speech.isTranscribing() || !source.sourceURL() || phrase.isEmpty())
        return QtFuture::makeReadyFuture();
    const QUrl url = *source.sourceURL();
    const ScanServices engines = services();

    QLocale language;
    if (locale) {
        language = *locale;
    } else {
        const QLocale fallback = speechSearchDefaultLocale();
        // A language given by the caller is taken as it is. Without one, the phrase and the
        // default locale decide, and the default stands if no supported locale results.
        language = SpeechScanner::resolveLocale(*engines.speechCatalog, phrase, fallback).supportedLocale.value_or(fallback);
    }
    ScanPayload payload;
    payload.speechQuery = phrase;
    payload.speechLocale = language;
    // Comes after the language is settled, because the cache is tied to that language and not to
    // the caller's optional one.
    if (canReuseCachedTranscript(language)) return startScan(ScanKind::speech, std::move(payload));

    const QString languageName = SpeechScanner::displayName(language);
    speech.isTranscribing.set(true);
    speech.isDownloadingSpeechModel.set(false);
    // The long time keeps the message up while the job works; the completion handler clears it
    // early if the job fails.
    showStatus(QStringLiteral("Transcribing audio…"), 300s);

    auto work = [this, engines, path = url.toLocalFile(), language, languageName](const JobControl& control) {
        // Handed to transcribe twice, on either side of downloadStarted, so both reports drive the
        // same progress value. The control can be held by reference because transcribe runs inside
        // this call; the posted lambda runs later and therefore copies the fraction.
        auto progress = [this, &control](double fraction) {
            control.post([this, fraction] {
                withAnimation(Animation{QEasingCurve::OutQuad, 200ms},
                              [&] { scan.recognitionPhaseProgress.set(fraction); });
            });
        };
        auto downloadStarted = [this, &control, languageName] {
            control.post([this, languageName] {
                speech.isDownloadingSpeechModel.set(true);
                showStatus(QStringLiteral("Downloading speech model for ") + languageName + QStringLiteral("…"), 300s);
            });
        };
        try {
            return Transcription{SpeechScanner::transcribe(*engines.speechCatalog, *engines.speechRecognizer, path,
                                                           language, progress, downloadStarted, progress,
                                                           control.stop()),
                                 std::nullopt};
        } catch (const SpeechScanner::ScannerError& error) {
            // Only an unavailable model becomes an ordinary result, because the handler must also
            // mark the language. Other errors are thrown on and reach the handler as a failed
            // outcome.
            if (error.kind() != SpeechScanner::ScannerError::Kind::localeModelUnavailable) throw;
            return Transcription{{}, error.text()};
        }
    };
    // A later open drops the job (stopScanCommandsForNewSource): the words
    // of the file that was transcribed are never cached for another.
    return startCommandJob(
        transcriptionJob_, this, std::move(work),
        [this, url, language, payload = std::move(payload)](JobOutcome<Transcription> outcome) -> QFuture<void> {
            speech.isTranscribing.set(false);
            speech.isDownloadingSpeechModel.set(false);
            // A job that succeeded but carries unavailableModel is treated as a failure too; the
            // value is read only once success is known.
            if (!outcome.succeeded() || outcome.value().unavailableModel) {
                statusDismissTask.drop();
                withAnimation(Animation{QEasingCurve::OutQuad, 200ms},
                              [&] { presentation.statusMessage.set(std::nullopt); });
                withAnimation(Animation{QEasingCurve::OutQuad, 300ms}, [&] { clearRecognitionPhaseProgress(); });
                // A cancel ends quietly: the progress is cleared, but no error is shown and the
                // cache keeps what it had.
                if (outcome.cancelled()) return QtFuture::makeReadyFuture();
                QString reason = outcome.message();
                if (outcome.succeeded()) {
                    markSpeechLocaleUnavailable(language);
                    reason = *outcome.value().unavailableModel;
                }
                presentCommandError(QStringLiteral("Transcription failed: ") + reason);
                return QtFuture::makeReadyFuture();
            }
            auto& words = outcome.value().words;
            // Read before the move below, after which the vector's contents can no longer be
            // relied on.
            const bool heard = !words.empty();
            speech.cachedTranscriptWords.set(std::move(words));
            speech.cachedTranscriptSourceURL.set(url);
            speech.cachedTranscriptLocaleIdentifier.set(language.name());
            // The payload still carries the language the words were cached under, so the scan asks
            // for the same one.
            if (heard) return startScan(ScanKind::speech, payload);
            showStatus(QStringLiteral("No speech detected in video"), 3s);
            withAnimation(Animation{QEasingCurve::OutQuad, 300ms}, [&] { clearRecognitionPhaseProgress(); });
            return QtFuture::makeReadyFuture();
        }, longJobPool());
}

}  // namespace tessaly
