/*
 * Stands in for the speech model catalog so that tests can decide which locales exist, what state
 * each is in and which calls fail. The `statuses` map is the one source for the locale lists, the
 * equivalence lookup and status(). An installation request shares that state:
 * installationRequest() hooks a callback into the shared `request`, and a successful
 * downloadAndInstall() runs it to write the new status back into the map.
 */
#pragma once

#include "platform/speech/SpeechModelCatalog.h"
#include "platform/system/Error.h"

#include <QStringList>
#include <atomic>
#include <map>

namespace tessaly::testing {

// A download whose progress readings and outcome the test sets.
class ScriptedInstallationRequest : public SpeechInstallationRequest {
public:
    std::vector<double> readings;  // returned in turn; the last repeats
    QString failure;               // downloadAndInstall throws this when set
    std::function<void()> onInstalled;

    double fractionCompleted() const override {
        if (readings.empty()) return 0;
        // The index stops at the last reading while next_ keeps counting: {0.2, 0.9} reads 0.2,
        // 0.9, 0.9. The empty check above keeps size() - 1 from wrapping.
        const size_t i = std::min(next_++, readings.size() - 1);
        return readings[i];
    }
    void downloadAndInstall(std::stop_token) override {
        if (!failure.isEmpty()) throw Error(ErrorKind::failed, failure);
        if (onInstalled) onInstalled();
    }

private:
    mutable size_t next_ = 0;
};

// Locales with a status each; a locale of the same language counts as
// equivalent. Installing a downloadable locale through its request makes it
// installed (unless the test says otherwise).
class FakeSpeechModelCatalog : public SpeechModelCatalog {
public:
    bool available = true;
    bool authorized = true;
    std::map<QString, SpeechAssetStatus> statuses;  // by QLocale::name()
    std::shared_ptr<ScriptedInstallationRequest> request = std::make_shared<ScriptedInstallationRequest>();
    QString requestFailure;
    QString reserveFailure;
    SpeechAssetStatus statusAfterDownload = SpeechAssetStatus::installed;
    QStringList reserved;

    bool isAvailable() const override { return available; }
    bool isAuthorized() const override { return authorized; }
    std::vector<QLocale> supportedLocales() const override {
        std::vector<QLocale> out;
        for (const auto& [name, status] : statuses) out.emplace_back(name);
        return out;
    }
    std::vector<QLocale> installedLocales() const override {
        std::vector<QLocale> out;
        for (const auto& [name, status] : statuses) {
            if (status == SpeechAssetStatus::installed) out.emplace_back(name);
        }
        return out;
    }
    std::optional<QLocale> supportedLocale(const QLocale& locale) const override {
        // An exact name wins over a locale of the same language. With en_GB and en_US listed,
        // en_US returns itself, while en_AU gets en_GB, the first in the map's name order.
        if (statuses.count(locale.name())) return locale;
        for (const auto& [name, status] : statuses) {
            if (QLocale(name).language() == locale.language()) return QLocale(name);
        }
        return std::nullopt;
    }
    SpeechAssetStatus status(const QLocale& locale) const override {
        auto it = statuses.find(locale.name());
        return it == statuses.end() ? SpeechAssetStatus::unsupported : it->second;
    }
    bool reserve(const QLocale& locale) override {
        if (!reserveFailure.isEmpty()) throw Error(ErrorKind::failed, reserveFailure);
        if (reserved.contains(locale.name())) return false;
        reserved << locale.name();
        return true;
    }
    std::vector<QLocale> reservedLocales() const override {
        std::vector<QLocale> out;
        for (const QString& name : reserved) out.emplace_back(name);
        return out;
    }
    int maximumReservedLocales() const override { return 3; }
    std::shared_ptr<SpeechInstallationRequest> installationRequest(const QLocale& locale) override {
        if (!requestFailure.isEmpty()) throw Error(ErrorKind::failed, requestFailure);
        // Null means there is nothing to download. An unlisted locale still gets a request, and
        // installing it adds its entry.
        if (status(locale) == SpeechAssetStatus::installed) return nullptr;
        const QString name = locale.name();
        // Each call re-aims the same request at the latest locale and replaces a callback the test
        // had set. The callback holds `this`, so the catalog must outlive its use.
        request->onInstalled = [this, name] { statuses[name] = statusAfterDownload; };
        return request;
    }
};

}  // namespace tessaly::testing
