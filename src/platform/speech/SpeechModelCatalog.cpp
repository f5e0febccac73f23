/*
 * Answers which speech locales can be transcribed, judged from files on disk, and keeps the list
 * of reserved ones. A caller maps its locale with supportedLocale() first, then asks status()
 * about the result, because status() matches by exact name. The files are checked afresh on each
 * call; only the reservation list changes after construction, and the mutex guards it.
 */
#include "platform/speech/SpeechModelCatalog.h"

#include <QFileInfo>
#include <algorithm>

namespace tessaly {

QString speechAssetStatusName(SpeechAssetStatus status) {
    switch (status) {
    case SpeechAssetStatus::unsupported: return QStringLiteral("unsupported");
    case SpeechAssetStatus::supported: return QStringLiteral("supported");
    case SpeechAssetStatus::downloading: return QStringLiteral("downloading");
    case SpeechAssetStatus::installed: return QStringLiteral("installed");
    }
    // Reached only by a value outside the enum; the switch has no default, so compilers can warn
    // of a missing case.
    return QStringLiteral("unknown");
}

QString speechLocaleDisplayName(const QLocale& locale) {
    if (locale.language() == QLocale::C || locale.language() == QLocale::AnyLanguage) return locale.name();
    QString name = QLocale::languageToString(locale.language());
    if (locale.territory() != QLocale::AnyTerritory) {
        name += QStringLiteral(" (") + QLocale::territoryToString(locale.territory()) + QLatin1Char(')');
    }
    return name;
}

namespace {
const QLocale kUSEnglish(QLocale::English, QLocale::UnitedStates);
}

QString PocketsphinxModelCatalog::defaultModelFolder() {
    return QStringLiteral("/usr/share/pocketsphinx/model/en-us");
}

PocketsphinxModelCatalog::PocketsphinxModelCatalog(QString modelFolder) : folder_(std::move(modelFolder)) {}

bool PocketsphinxModelCatalog::hasModelFiles() const {
    const QString base = folder_ + QLatin1Char('/');
    return QFileInfo(base + QStringLiteral("en-us")).isDir() && QFileInfo::exists(base + QStringLiteral("en-us.lm.bin")) &&
           QFileInfo::exists(base + QStringLiteral("cmudict-en-us.dict"));
}

std::vector<QLocale> PocketsphinxModelCatalog::supportedLocales() const { return {kUSEnglish}; }

std::vector<QLocale> PocketsphinxModelCatalog::installedLocales() const {
    if (hasModelFiles()) return {kUSEnglish};
    return {};
}

std::optional<QLocale> PocketsphinxModelCatalog::supportedLocale(const QLocale& locale) const {
    if (locale.language() == QLocale::English) return kUSEnglish;
    return std::nullopt;
}

SpeechAssetStatus PocketsphinxModelCatalog::status(const QLocale& locale) const {
    // en_GB is unsupported here although supportedLocale() turns it into en_US. Missing files also
    // give unsupported, not supported, as no download could supply them.
    if (locale.name() != kUSEnglish.name() || !hasModelFiles()) return SpeechAssetStatus::unsupported;
    return SpeechAssetStatus::installed;
}

bool PocketsphinxModelCatalog::reserve(const QLocale& locale) {
    std::lock_guard lock(mutex_);
    const bool known = std::any_of(reserved_.begin(), reserved_.end(),
                                   [&](const QLocale& r) { return r.name() == locale.name(); });
    // Reserving en_US twice gives true, then false, and the list keeps one entry.
    if (known) return false;
    reserved_.push_back(locale);
    return true;
}

std::vector<QLocale> PocketsphinxModelCatalog::reservedLocales() const {
    std::lock_guard lock(mutex_);
    // Copied while the lock is held, so later reservations leave the caller's list alone.
    return reserved_;
}

std::shared_ptr<SpeechInstallationRequest> PocketsphinxModelCatalog::installationRequest(const QLocale&) {
    return nullptr;
}

}  // namespace tessaly
