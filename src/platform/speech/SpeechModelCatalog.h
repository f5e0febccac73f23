#pragma once

#include <QLocale>
#include <QString>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

namespace tessaly {

// The state of a language's speech model on this computer.
enum class SpeechAssetStatus { unsupported, supported, downloading, installed };

// "unsupported", "supported", "downloading", "installed".
QString speechAssetStatusName(SpeechAssetStatus status);

// English name of a locale ("English (United States)"); its identifier when
// Qt knows no name for it.
QString speechLocaleDisplayName(const QLocale& locale);

// A pending download of one language's model.
class SpeechInstallationRequest {
public:
    virtual ~SpeechInstallationRequest() = default;
    // 0...1; any thread.
    virtual double fractionCompleted() const = 0;
    // Blocks until the model is installed; throws Error.
    virtual void downloadAndInstall(std::stop_token stop) = 0;
};

// Which speech languages this computer can transcribe and whose models are
// present. Locales are compared and reported by QLocale::name() ("en_US").
// Every member may be called from any thread.
class SpeechModelCatalog {
public:
    virtual ~SpeechModelCatalog() = default;

    virtual bool isAvailable() const = 0;
    virtual bool isAuthorized() const { return true; }
    virtual std::vector<QLocale> supportedLocales() const = 0;
    virtual std::vector<QLocale> installedLocales() const = 0;
    // The supported locale that serves `locale`, if any.
    virtual std::optional<QLocale> supportedLocale(const QLocale& locale) const = 0;
    virtual SpeechAssetStatus status(const QLocale& locale) const = 0;
    // Whether the locale was newly reserved; throws Error.
    virtual bool reserve(const QLocale& locale) = 0;
    virtual std::vector<QLocale> reservedLocales() const = 0;
    virtual int maximumReservedLocales() const = 0;
    // None when the model is already present; throws Error.
    virtual std::shared_ptr<SpeechInstallationRequest> installationRequest(const QLocale& locale) = 0;
};

// The one model this computer has: pocketsphinx's US English, the
// equivalent of every English locale. It is installed when its three files
// exist in `modelFolder`; nothing can be downloaded. Reservations are kept
// in memory and never fail.
class PocketsphinxModelCatalog : public SpeechModelCatalog {
public:
    static QString defaultModelFolder();  // /usr/share/pocketsphinx/model/en-us

    explicit PocketsphinxModelCatalog(QString modelFolder = defaultModelFolder());

    const QString& modelFolder() const { return folder_; }

    bool isAvailable() const override { return true; }
    std::vector<QLocale> supportedLocales() const override;
    std::vector<QLocale> installedLocales() const override;
    std::optional<QLocale> supportedLocale(const QLocale& locale) const override;
    SpeechAssetStatus status(const QLocale& locale) const override;
    bool reserve(const QLocale& locale) override;
    std::vector<QLocale> reservedLocales() const override;
    int maximumReservedLocales() const override { return 1; }
    std::shared_ptr<SpeechInstallationRequest> installationRequest(const QLocale& locale) override;

private:
    bool hasModelFiles() const;

    QString folder_;
    mutable std::mutex mutex_;
    std::vector<QLocale> reserved_;
};

}  // namespace tessaly
