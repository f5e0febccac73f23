/*
 * Chooses a recognition language for a search phrase and gets its speech model onto the computer.
 * resolveLocale lists likely languages for the phrase and matches them against the catalog,
 * preferring an installed model when the phrase is short. ensureModelInstalled then takes a locale
 * through permission, support, reservation and status checks before it downloads, while a second
 * thread reports progress. Failures are turned into ScannerError, whose text and broad kind come
 * from two switches here. The default catalog and recogniser are the state this code itself keeps
 * between calls.
 */
#include "audio-scan/SpeechScanner.h"

#include "platform/system/SystemLog.h"
#include "platform/system/Cancellation.h"
#include "platform/speech/LanguageRecognizer.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <thread>

namespace tessaly::SpeechScanner {

namespace {

// The payload is used by four kinds: as a message for the two failure cases and as a language name
// for the two model cases. The other kinds have fixed wording and ignore it.
QString errorText(ScannerError::Kind kind, const QString& payload) {
    using Kind = ScannerError::Kind;
    switch (kind) {
    case Kind::transcriptionFailed: return QStringLiteral("Transcription failed: ") + payload;
    case Kind::assetInstallationFailed: return QStringLiteral("Speech model installation failed: ") + payload;
    case Kind::localeModelUnavailable:
        return QStringLiteral("The speech model for ") + payload +
               QStringLiteral(" is not available or downloadable on this computer.");
    case Kind::localeModelNotInstalled:
        return QStringLiteral("The speech model for ") + payload + QStringLiteral(" is not installed on this computer.");
    case Kind::speechTranscriberUnavailable: return QStringLiteral("Speech transcription is not available on this device.");
    case Kind::noAudioTrackFound: return QStringLiteral("The video does not contain an audio track.");
    case Kind::noSupportedLocale: return QStringLiteral("No supported speech recognition locale was found.");
    case Kind::speechRecognitionNotAuthorized:
        return QStringLiteral("Speech recognition permission was denied. Enable it in System Settings > Privacy & "
                              "Security > Speech Recognition.");
    }
    return payload;
}

// A kind not listed here becomes ErrorKind::failed, which now covers failed transcription, failed
// installation and missing permission. A new kind falls into that group unless it gets its own
// case.
ErrorKind broadKind(ScannerError::Kind kind) {
    using Kind = ScannerError::Kind;
    switch (kind) {
    case Kind::noAudioTrackFound: return ErrorKind::invalidInput;
    case Kind::localeModelUnavailable:
    case Kind::localeModelNotInstalled:
    case Kind::speechTranscriberUnavailable:
    case Kind::noSupportedLocale: return ErrorKind::unsupported;
    default: return ErrorKind::failed;
    }
}

QString identifiers(const std::vector<QLocale>& locales) {
    QStringList names;
    for (const QLocale& locale : locales) names << locale.name();
    return names.join(QStringLiteral(", "));
}

// Counts characters as a reader sees them, so a letter followed by a combining accent is one.
// toNextBoundary returns -1 past the end, which stops the loop; empty text gives 0.
int graphemeCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0) ++count;
    return count;
}

}  // namespace

ScannerError::ScannerError(Kind kind, const QString& payload)
    : Error(broadKind(kind), errorText(kind, payload)), kind_(kind) {}

std::shared_ptr<SpeechModelCatalog> defaultCatalog() {
    // Built on the first call and then shared by later callers. Initialising a function's static
    // is thread-safe, so two threads calling first still get one catalog.
    static const auto catalog = std::make_shared<PocketsphinxModelCatalog>();
    return catalog;
}

std::shared_ptr<SpeechRecognizer> defaultRecognizer() {
    static const auto recognizer = std::make_shared<Transcriber>(PocketsphinxModelCatalog::defaultModelFolder());
    return recognizer;
}

void log(const QString& message, bool error) {
    SystemLog::logForLogsWindow(error ? SystemLog::Level::Error : SystemLog::Level::Info, QStringLiteral("SpeechScanner"), message);
}

void logInfo(const QString& message) { log(message, false); }

QString displayName(const QLocale& locale) { return speechLocaleDisplayName(locale); }

MediaTime multiplyByRatio(const MediaTime& time, int64_t multiplier, int32_t divisor) {
    // A time that is not numeric has no value to scale, and a zero divisor has no result, so both
    // give the time back unchanged.
    if (!time.isNumeric() || divisor == 0) return time;
    // Multiplying in floating point avoids overflow of the 64-bit product and keeps the fraction
    // for the rounding. A value of 1000 x 1 / 3 becomes 333; 5 x 1 / 2 is 2.5 and becomes 3, as
    // llround rounds halves away from zero.
    const long double value = static_cast<long double>(time.value) * multiplier / divisor;
    MediaTime result = MediaTime::make(static_cast<int64_t>(std::llround(value)), time.timescale);
    // make receives just the value and the timescale, so the epoch has to be carried over
    // separately.
    result.epoch = time.epoch;
    return result;
}

// Returns candidates from most to least likely: the dominant language, the other hypotheses by
// falling probability, then the fallback. The list holds at least the fallback, and resolveLocale
// depends on that when it calls front().
QList<QLocale> detectQueryLanguages(const QString& query, const QLocale& fallback) {
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty()) return {fallback};
    const LanguageRecognition recognition = recognizeLanguage(trimmed);
    QList<QLocale> candidates;
    if (recognition.dominantLanguage) candidates << QLocale(*recognition.dominantLanguage);
    auto hypotheses = recognition.hypotheses;
    // Stable, so hypotheses of equal probability stay in the order the recogniser gave them.
    std::stable_sort(hypotheses.begin(), hypotheses.end(),
                     [](const auto& a, const auto& b) { return a.probability > b.probability; });
    for (const auto& hypothesis : hypotheses) candidates << QLocale(hypothesis.language);
    candidates << fallback;
    QList<QLocale> unique;
    for (const QLocale& candidate : candidates) {
        // Compares by name and keeps the first occurrence, so the dominant language holds its
        // leading place when it turns up again among the hypotheses or as the fallback.
        const bool seen = std::any_of(unique.begin(), unique.end(),
                                      [&](const QLocale& u) { return u.name() == candidate.name(); });
        if (!seen) unique << candidate;
    }
    return unique;
}

// Short means fewer than two words or fewer than nine characters, inner spaces included. "see you"
// has 7 and is short, "thank you" has 9 and is not. A single word is short whatever its length,
// and so is a phrase in a script written without spaces.
bool isShortQuery(const QString& query) {
    const QString trimmed = query.trimmed();
    const auto words = trimmed.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    if (words.size() < 2) return true;
    return graphemeCount(trimmed) < 9;
}

namespace {

// The result for a query without a match: both optional locales stay empty, and the display name
// is that of the candidate itself.
LocaleResolution unresolved(const QLocale& candidate) {
    return {candidate, std::nullopt, std::nullopt, displayName(candidate)};
}

}  // namespace

// Walks the candidates in order of likelihood. A longer query takes the first one the catalog
// supports, installed or not; a short query goes on looking for an installed model and settles for
// less after the whole list has been tried.
LocaleResolution resolveLocale(const SpeechModelCatalog& catalog, const QString& query, const QLocale& fallback) {
    const QList<QLocale> candidates = detectQueryLanguages(query, fallback);
    const bool isShort = isShortQuery(query);
    logInfo(QStringLiteral("resolveLocale: candidates for query '%1': %2")
                .arg(query, identifiers({candidates.begin(), candidates.end()})));
    if (!catalog.isAvailable()) {
        logInfo(QStringLiteral("resolveLocale: SpeechTranscriber is not available"));
        return unresolved(candidates.front());
    }
    std::optional<LocaleResolution> firstDownloadable;
    std::optional<LocaleResolution> firstUnsupported;
    for (const QLocale& candidate : candidates) {
        const auto supported = catalog.supportedLocale(candidate);
        if (!supported) {
            logInfo(QStringLiteral("resolveLocale: candidate %1 not supported").arg(candidate.name()));
            continue;
        }
        const SpeechAssetStatus status = catalog.status(*supported);
        const bool installed = status == SpeechAssetStatus::installed;
        // requestedLocale keeps the candidate, while the name shown is that of the catalog's
        // match, which may be a different locale. installedLocale is set just when the model is
        // present.
        LocaleResolution resolution{candidate, supported, installed ? supported : std::nullopt, displayName(*supported)};
        logInfo(QStringLiteral("resolveLocale: matched %1 (installed: %2) for query '%3'")
                    .arg(supported->name(), installed ? QStringLiteral("true") : QStringLiteral("false"), query));
        // Suppose German is the likelier candidate but not installed, and English is installed. A
        // long query returns German here; a short one passes over German and returns English.
        if (!isShort || installed) return resolution;
        if (status == SpeechAssetStatus::unsupported) {
            if (!firstUnsupported) firstUnsupported = resolution;
        } else if (!firstDownloadable) {
            firstDownloadable = resolution;
        }
    }
    // A downloadable model wins over an unsupported one even if it came later in the list. Within
    // each group the earliest, and so likeliest, candidate is the one held.
    if (firstDownloadable) return *firstDownloadable;
    if (firstUnsupported) return *firstUnsupported;
    logInfo(QStringLiteral("resolveLocale: no supported locale found for query '%1'").arg(query));
    logInstalledLocales(catalog);
    return unresolved(candidates.front());
}

void logInstalledLocales(const SpeechModelCatalog& catalog) {
    const auto installed = catalog.installedLocales();
    logInfo(QStringLiteral("Currently installed locales (%1): %2").arg(installed.size()).arg(identifiers(installed)));
}

std::vector<LocaleInfo> availableLocales(const SpeechModelCatalog& catalog) {
    if (!catalog.isAvailable()) {
        logInfo(QStringLiteral("SpeechTranscriber is not available on this device"));
        return {};
    }
    const auto supported = catalog.supportedLocales();
    const auto installed = catalog.installedLocales();
    logInfo(QStringLiteral("Supported locales (%1): %2").arg(supported.size()).arg(identifiers(supported)));
    logInfo(QStringLiteral("Installed locales (%1): %2").arg(installed.size()).arg(identifiers(installed)));
    std::vector<LocaleInfo> rows;
    for (const QLocale& locale : supported) {
        // The starting value stands for each status other than installed and unsupported, so a
        // model in some state between the two is listed as downloadable.
        LocaleInfo::Availability availability = LocaleInfo::Availability::downloadable;
        switch (catalog.status(locale)) {
        case SpeechAssetStatus::installed: availability = LocaleInfo::Availability::installed; break;
        case SpeechAssetStatus::unsupported: availability = LocaleInfo::Availability::unavailable; break;
        default: break;
        }
        rows.push_back({locale, displayName(locale), availability});
    }
    std::stable_sort(rows.begin(), rows.end(), [](const LocaleInfo& a, const LocaleInfo& b) {
        // Case is folded before the locale-aware comparison, so capital letters do not decide the
        // order. Rows with equal names stay in catalog order.
        return QString::localeAwareCompare(a.displayName.toCaseFolded(), b.displayName.toCaseFolded()) < 0;
    });
    return rows;
}

void ensureAuthorized(const SpeechModelCatalog& catalog) {
    if (!catalog.isAuthorized()) throw ScannerError(ScannerError::Kind::speechRecognitionNotAuthorized);
}

void reserveAssets(SpeechModelCatalog& catalog, const QLocale& locale) {
    try {
        // False means the locale was reserved before, which is not a failure; the caller goes on
        // in both cases. An exception is what counts as failure.
        if (catalog.reserve(locale)) {
            logInfo(QStringLiteral("reserveAssets: reserved locale %1").arg(locale.name()));
        } else {
            logInfo(QStringLiteral("reserveAssets: locale %1 already reserved").arg(locale.name()));
        }
    } catch (const std::exception& error) {
        const QString description = QString::fromUtf8(error.what());
        log(QStringLiteral("reserveAssets: failed to reserve %1 with max=%2 reserved=[%3]: %4")
                .arg(locale.name())
                .arg(catalog.maximumReservedLocales())
                .arg(identifiers(catalog.reservedLocales()), description),
            true);
        throw ScannerError(ScannerError::Kind::assetInstallationFailed, description);
    }
}

// Sorts a failure into a kind by phrases in its message. The message is lowercased first, so the
// phrases here must be written in lower case to match. The wording errorText gives
// localeModelUnavailable contains "not available or downloadable", so an error carrying that text
// keeps its kind. A message that matches nothing is passed on as the payload.
ScannerError installationError(const std::exception& error, const QLocale& locale) {
    const QString description = QString::fromUtf8(error.what());
    const QString lower = description.toLower();
    if (lower.contains(QStringLiteral("asset not found after attempted download")) ||
        lower.contains(QStringLiteral("no model")) || lower.contains(QStringLiteral("not available or downloadable"))) {
        return ScannerError(ScannerError::Kind::localeModelUnavailable, displayName(locale));
    }
    if (lower.contains(QStringLiteral("unsupported locale"))) return ScannerError(ScannerError::Kind::noSupportedLocale);
    return ScannerError(ScannerError::Kind::assetInstallationFailed, description);
}

void monitorDownloadProgress(const SpeechInstallationRequest& request, const DownloadProgress& onProgress,
                             std::stop_token stop, std::chrono::milliseconds interval) {
    double lastReported = 0;
    std::mutex mutex;
    std::condition_variable_any wake;
    while (true) {
        const double fraction = request.fractionCompleted();
        if (stop.stop_requested() || fraction >= 1.0) {
            if (onProgress) onProgress(1.0);
            return;
        }
        // lastReported moves just when a report goes out, so small steps add up: readings of 0.03,
        // 0.06, 0.10 and 0.12 report 0.06 and 0.12. Without a callback the loop simply waits for
        // the end.
        if (fraction - lastReported >= 0.05 && onProgress) {
            onProgress(fraction);
            lastReported = fraction;
        }
        std::unique_lock lock(mutex);
        // Nothing notifies this condition variable; it serves as a sleep that the stop token can
        // cut short. The predicate is constantly false, so wait_for returns false for both a
        // timeout and a stop, and the second test tells them apart.
        if (wake.wait_for(lock, stop, interval, [] { return false; }) || stop.stop_requested()) return;
    }
}

// Blocks until the model is present or an error is thrown. The checks run from general to
// specific: permission, then the recogniser, then the locale. From there on the catalog's own
// match is used in place of the requested locale.
void ensureModelInstalled(SpeechModelCatalog& catalog, const QLocale& locale, const DownloadStarted& onDownloadStart,
                          const DownloadProgress& onProgress, std::stop_token stop) {
    ensureAuthorized(catalog);
    if (!catalog.isAvailable()) throw ScannerError(ScannerError::Kind::speechTranscriberUnavailable);
    const auto supported = catalog.supportedLocale(locale);
    if (!supported) {
        log(QStringLiteral("ensureModelInstalled: %1 is not supported").arg(locale.name()), true);
        logInstalledLocales(catalog);
        throw ScannerError(ScannerError::Kind::noSupportedLocale);
    }
    const QString id = supported->name();
    // Reserving comes before the status is read, so a failed reservation ends the call even when
    // the model is already installed.
    reserveAssets(catalog, *supported);
    switch (catalog.status(*supported)) {
    case SpeechAssetStatus::unsupported:
        throw ScannerError(ScannerError::Kind::localeModelUnavailable, displayName(*supported));
    case SpeechAssetStatus::installed:
        logInfo(QStringLiteral("ensureModelInstalled: %1 is already installed").arg(id));
        return;
    default: logInfo(QStringLiteral("ensureModelInstalled: %1 not installed, initiating download…").arg(id));
    }
    std::shared_ptr<SpeechInstallationRequest> request;
    try {
        request = catalog.installationRequest(*supported);
    } catch (const std::exception& error) {
        log(QStringLiteral("ensureModelInstalled: AssetInventory request failed for %1: %2")
                .arg(id, QString::fromUtf8(error.what())),
            true);
        logInstalledLocales(catalog);
        throw installationError(error, *supported);
    }
    // No request means there is nothing to fetch. Returning before onDownloadStart keeps the
    // caller from announcing a download that does not happen.
    if (!request) {
        logInfo(QStringLiteral("ensureModelInstalled: AssetInventory returned nil (assets already present) for %1").arg(id));
        return;
    }
    if (onDownloadStart) onDownloadStart();
    // onProgress runs on this second thread, so it must be fit to be called there while the caller
    // is blocked in the download. The lambda holds its own copies of the request pointer and the
    // callback, which keeps both alive as long as the thread runs.
    std::jthread monitor([request, onProgress](std::stop_token monitorStop) {
        monitorDownloadProgress(*request, onProgress, monitorStop);
    });
    try {
        request->downloadAndInstall(stop);
        // Stopping and joining first means that no progress report can arrive after the final
        // status is read and logged.
        monitor.request_stop();
        monitor.join();
        const SpeechAssetStatus status = catalog.status(*supported);
        logInfo(QStringLiteral("ensureModelInstalled: download complete for %1 status=%2")
                    .arg(id, speechAssetStatusName(status)));
        // A normal return from the download is not taken as proof: the catalog is asked again, and
        // an unsupported model still ends in an error. Another status is logged and accepted.
        if (status == SpeechAssetStatus::unsupported) {
            throw ScannerError(ScannerError::Kind::localeModelUnavailable, displayName(*supported));
        }
    } catch (const CancelledError&) {
        // Passed on without logging or translation. The jthread's destructor requests a stop and
        // joins as the stack unwinds, so the monitor has ended before the caller sees the
        // exception.
        throw;
    } catch (const std::exception& error) {
        // Asks the monitor to end before the logging below; its destructor does the joining when
        // the new error leaves this function.
        monitor.request_stop();
        log(QStringLiteral("ensureModelInstalled: download failed for %1: %2").arg(id, QString::fromUtf8(error.what())),
            true);
        logInstalledLocales(catalog);
        throw installationError(error, *supported);
    }
}

}  // namespace tessaly::SpeechScanner
