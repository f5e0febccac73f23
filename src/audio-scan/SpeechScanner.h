#pragma once

#include "audio-scan/TranscriptWord.h"
#include "platform/speech/SpeechModelCatalog.h"
#include "platform/speech/Transcriber.h"
#include "platform/system/Error.h"

#include <QList>
#include <QLocale>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

// Find Speech: the languages and models, transcription and phrase search.
// Everything here blocks and may run on any thread; `stop` ends a wait with
// CancelledError. Locales are identified by QLocale::name() ("en_US").
namespace tessaly::SpeechScanner {

struct LocaleResolution {
    QLocale requestedLocale;
    std::optional<QLocale> supportedLocale;
    std::optional<QLocale> installedLocale;
    QString displayName;
};

struct LocaleInfo {
    enum class Availability { installed, downloadable, unavailable };
    QLocale locale;
    QString displayName;
    Availability availability = Availability::unavailable;
};

class ScannerError : public Error {
public:
    enum class Kind {
        transcriptionFailed,
        assetInstallationFailed,
        localeModelUnavailable,
        localeModelNotInstalled,
        speechTranscriberUnavailable,
        noAudioTrackFound,
        noSupportedLocale,
        speechRecognitionNotAuthorized,
    };

    // `payload`: the message, or the language's name for the two model cases.
    explicit ScannerError(Kind kind, const QString& payload = {});
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// The speech model catalog and recogniser of this computer (pocketsphinx).
std::shared_ptr<SpeechModelCatalog> defaultCatalog();
std::shared_ptr<SpeechRecognizer> defaultRecognizer();

// Writes to the system log and the application log, category "SpeechScanner".
void log(const QString& message, bool error = false);
void logInfo(const QString& message);

QString displayName(const QLocale& locale);

// `time` x multiplier / divisor at the time's own timescale, rounded.
MediaTime multiplyByRatio(const MediaTime& time, int64_t multiplier, int32_t divisor);

QList<QLocale> detectQueryLanguages(const QString& query, const QLocale& fallback);
bool isShortQuery(const QString& query);
LocaleResolution resolveLocale(const SpeechModelCatalog& catalog, const QString& query, const QLocale& fallback);
// Sorted by display name.
std::vector<LocaleInfo> availableLocales(const SpeechModelCatalog& catalog);
void logInstalledLocales(const SpeechModelCatalog& catalog);

void ensureAuthorized(const SpeechModelCatalog& catalog);
void reserveAssets(SpeechModelCatalog& catalog, const QLocale& locale);

using DownloadStarted = std::function<void()>;
using DownloadProgress = std::function<void(double)>;
void ensureModelInstalled(SpeechModelCatalog& catalog, const QLocale& locale, const DownloadStarted& onDownloadStart,
                          const DownloadProgress& onProgress, std::stop_token stop = {});
// Reports the request's progress in steps of at least 0.05, reading it every
// `interval`, and 1.0 when it completes or `stop` is seen between readings;
// a stop during the wait ends it without a report.
void monitorDownloadProgress(const SpeechInstallationRequest& request, const DownloadProgress& onProgress,
                             std::stop_token stop,
                             std::chrono::milliseconds interval = std::chrono::milliseconds(250));
ScannerError installationError(const std::exception& error, const QLocale& locale);

}  // namespace tessaly::SpeechScanner
