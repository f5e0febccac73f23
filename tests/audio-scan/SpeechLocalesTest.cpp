/*
 * Checks how a speech query leads to a language model: the guess at its languages, the choice of a
 * locale, the list of locales on offer, and the download with its progress and errors. A fake
 * catalogue holds a status per locale and the failures to play. Tests change it between calls and
 * the changes add up, so the order of the steps inside a test matters. One test uses the real
 * catalogue class with a path that has no model files.
 */
#include "audio-scan/SpeechScanner.h"
#include "support/FakeSpeechModelCatalog.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace tessaly::SpeechScanner {
namespace {

using testing::FakeSpeechModelCatalog;
using Status = SpeechAssetStatus;

// A query is short when it has at most one word, however long, or at most 8 characters. The pair
// "ab cdefg" and "ab cdefgh" marks the limit. Spaces at the ends are trimmed before counting,
// those inside are not.
TEST(SpeechScannerIsShortQuery, CountsWordsAndPerceivedCharacters) {
    struct Case {
        const char* query;
        bool isShort;
    } cases[] = {
        {"", true}, {"   ", true}, {"hello", true}, {"supercalifragilistic", true},
        {"ab cdefg", true},       // two words, 8 characters
        {"hello world", false},   // 11 characters
        {" go   north \n", false}, // inner spaces count: 10
        {"ab cdefgh", false},     // 9
    };
    for (const auto& c : cases) EXPECT_EQ(isShortQuery(QString::fromUtf8(c.query)), c.isShort) << c.query;
}

TEST(SpeechScannerDetectQueryLanguages, FallbackLastAndOnce) {
    const QLocale english("en_US");
    // A blank query gives nothing to detect, so the fallback stands alone.
    EXPECT_EQ(detectQueryLanguages("  ", english), QList<QLocale>{english});
    const auto french = detectQueryLanguages("Le chat est assis sur le tapis et regarde les oiseaux", english);
    ASSERT_GE(french.size(), 2);
    EXPECT_EQ(french.front().language(), QLocale::French);
    EXPECT_EQ(french.back().name(), "en_US");
    QStringList names;
    for (const auto& l : french) names << l.name();
    // removeDuplicates returns how many entries it took out, so zero proves that no locale is
    // listed twice, the fallback included.
    EXPECT_EQ(names.removeDuplicates(), 0);
}

TEST(SpeechScannerResolveLocale, ShortQueriesPreferAnInstalledModel) {
    FakeSpeechModelCatalog catalog;
    catalog.statuses = {{"fr_FR", Status::supported}, {"en_US", Status::installed}};
    const QString frenchSentence = "Le chat est assis sur le tapis et regarde les oiseaux";
    // A long French query takes French whatever its state.
    auto r = resolveLocale(catalog, frenchSentence, QLocale("en_US"));
    EXPECT_EQ(r.supportedLocale->name(), "fr_FR");
    // French is merely downloadable, so this stays empty although the fallback en_US is installed:
    // a long query does not trade its language for a model that is ready.
    EXPECT_FALSE(r.installedLocale);
    EXPECT_EQ(r.displayName, "French (France)");
    // A one-word query falls through to the installed fallback.
    r = resolveLocale(catalog, "bonjour", QLocale("en_US"));
    // The C locale stands in for an empty result, so a failure shows up as a wrong name instead of
    // reading an empty optional.
    EXPECT_EQ(r.installedLocale.value_or(QLocale::c()).name(), "en_US");
    // Nothing installed: the first downloadable candidate.
    catalog.statuses = {{"en_US", Status::unsupported}, {"de_DE", Status::supported}};
    // The short query would prefer an installed model, but the catalogue now has none, and de_DE
    // is the one entry that can be downloaded.
    r = resolveLocale(catalog, "hallo", QLocale("de_DE"));
    EXPECT_EQ(r.supportedLocale->name(), "de_DE");
}

TEST(SpeechScannerResolveLocale, NoSupportedCandidateListsInstalledLocales) {
    FakeSpeechModelCatalog catalog;
    catalog.statuses = {{"ja_JP", Status::installed}};
    testing::LogCapture logs;
    // Three words and 18 characters make this a long query. The installed Japanese model is no
    // candidate for it and must not be picked just because it is there; it appears in the log
    // instead.
    const auto r = resolveLocale(catalog, "hello there friend", QLocale("en_US"));
    EXPECT_FALSE(r.supportedLocale);
    EXPECT_EQ(r.displayName, displayName(r.requestedLocale));
    EXPECT_TRUE(logs.contains("resolveLocale: no supported locale found for query 'hello there friend'"));
    EXPECT_TRUE(logs.contains("Currently installed locales (1): ja_JP"));
}

TEST(SpeechScannerAvailableLocales, SortedByNameWithAvailability) {
    FakeSpeechModelCatalog catalog;
    catalog.statuses = {{"fr_FR", Status::supported}, {"en_US", Status::installed}, {"de_DE", Status::unsupported},
                        {"es_ES", Status::downloading}};
    // The rows follow the display names: English, French, German, Spanish. Sorting by code would
    // have put de_DE first.
    const auto rows = availableLocales(catalog);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].displayName, "English (United States)");
    EXPECT_EQ(rows[0].availability, LocaleInfo::Availability::installed);
    EXPECT_EQ(rows[1].displayName, "French (France)");
    EXPECT_EQ(rows[1].availability, LocaleInfo::Availability::downloadable);
    EXPECT_EQ(rows[2].displayName, "German (Germany)");
    EXPECT_EQ(rows[2].availability, LocaleInfo::Availability::unavailable);
    // A download in progress still counts as downloadable, not as installed.
    EXPECT_EQ(rows[3].availability, LocaleInfo::Availability::downloadable);
    // With the catalogue switched off the list is empty, although the statuses are still set.
    catalog.available = false;
    EXPECT_TRUE(availableLocales(catalog).empty());
}

TEST(SpeechScannerAvailableLocales, RealCatalogWithoutModelFiles) {
    PocketsphinxModelCatalog catalog("/nonexistent/model");
    // Without its files the model is still listed, marked as unavailable, so the list is not
    // empty.
    const auto rows = availableLocales(catalog);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].locale.name(), "en_US");
    EXPECT_EQ(rows[0].availability, LocaleInfo::Availability::unavailable);
}

TEST(SpeechScannerMonitorDownloadProgress, ReportsStepsOfAtLeastFivePercentThenOne) {
    testing::ScriptedInstallationRequest request;
    // A step is measured from the last value reported, not from the last reading. 0.03 is too
    // close to the start, while 0.07 counts because it is 0.07 above zero, though just 0.04 above
    // the reading before it.
    request.readings = {0.00, 0.03, 0.07, 0.30, 1.0};
    std::vector<double> reported;
    monitorDownloadProgress(request, [&](double f) { reported.push_back(f); }, {}, std::chrono::milliseconds(1));
    EXPECT_EQ(reported, (std::vector<double>{0.07, 0.30, 1.0}));
}

TEST(SpeechScannerInstallationError, MapsByDescription) {
    const QLocale french("fr_FR");
    // The kind is chosen by phrases in the error text, whatever their case. Text without a known
    // phrase becomes an installation failure that carries the text along. A null message means
    // that the case checks the kind alone.
    struct Case {
        const char* text;
        ScannerError::Kind kind;
        const char* message;
    } cases[] = {
        {"Asset not found after attempted download", ScannerError::Kind::localeModelUnavailable,
         "The speech model for French (France) is not available or downloadable on this computer."},
        {"There is NO MODEL here", ScannerError::Kind::localeModelUnavailable, nullptr},
        {"Unsupported Locale", ScannerError::Kind::noSupportedLocale,
         "No supported speech recognition locale was found."},
        {"Disk Full", ScannerError::Kind::assetInstallationFailed, "Speech model installation failed: Disk Full"},
    };
    for (const auto& c : cases) {
        const ScannerError e = installationError(std::runtime_error(c.text), french);
        EXPECT_EQ(e.kind(), c.kind) << c.text;
        if (c.message) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // Its own unavailable text maps back to itself.
    const ScannerError unavailable(ScannerError::Kind::localeModelUnavailable, "French (France)");
    EXPECT_EQ(installationError(unavailable, french).kind(), ScannerError::Kind::localeModelUnavailable);
}

TEST(SpeechScannerEnsureModelInstalled, DownloadsReportsAndFinishes) {
    FakeSpeechModelCatalog catalog;
    catalog.statuses = {{"fr_FR", Status::supported}};
    catalog.request->readings = {0.5, 1.0};
    int started = 0;
    std::vector<double> progress;
    // Canadian French is asked for, but the catalogue has fr_FR, so the same language from another
    // region is accepted. The reservation below is made under the name found, not the name asked
    // for.
    ensureModelInstalled(catalog, QLocale("fr_CA"), [&] { ++started; }, [&](double f) { progress.push_back(f); });
    EXPECT_EQ(started, 1);
    EXPECT_EQ(catalog.status(QLocale("fr_FR")), Status::installed);
    EXPECT_EQ(catalog.reserved, QStringList{"fr_FR"});
    // Installed now: no second download.
    ensureModelInstalled(catalog, QLocale("fr_FR"), [&] { ++started; }, {});
    EXPECT_EQ(started, 1);
}

TEST(SpeechScannerEnsureModelInstalled, Failures) {
    FakeSpeechModelCatalog catalog;
    catalog.statuses = {{"fr_FR", Status::supported}, {"de_DE", Status::unsupported}};
    // Returns the kind of the error thrown, or an empty optional when there is none, which equals
    // no expected kind and so fails the comparison.
    auto kindOf = [&](const QLocale& locale) {
        try {
            ensureModelInstalled(catalog, locale, {}, {});
        } catch (const ScannerError& e) {
            return std::optional(e.kind());
        }
        return std::optional<ScannerError::Kind>();
    };
    // A locale missing from the catalogue and one listed as unsupported are different errors: no
    // locale to use here, no model for it in the next line.
    EXPECT_EQ(kindOf(QLocale("ja_JP")), ScannerError::Kind::noSupportedLocale);
    EXPECT_EQ(kindOf(QLocale("de_DE")), ScannerError::Kind::localeModelUnavailable);
    catalog.request->failure = "network lost";
    EXPECT_EQ(kindOf(QLocale("fr_FR")), ScannerError::Kind::assetInstallationFailed);
    catalog.request->failure.clear();
    // The download now ends without an error but leaves no usable model, so the status has to be
    // read again afterwards instead of trusting the request.
    catalog.statusAfterDownload = Status::unsupported;
    EXPECT_EQ(kindOf(QLocale("fr_FR")), ScannerError::Kind::localeModelUnavailable);
    // Undoes the status left by the previous download, so that the next call gets as far as asking
    // for a request.
    catalog.statuses["fr_FR"] = Status::supported;
    catalog.requestFailure = "unsupported locale";
    EXPECT_EQ(kindOf(QLocale("fr_FR")), ScannerError::Kind::noSupportedLocale);
    // The request failure from above is still set and would give noSupportedLocale. Seeing the
    // other kind proves that the reservation comes before the request.
    catalog.reserveFailure = "too many";
    EXPECT_EQ(kindOf(QLocale("fr_FR")), ScannerError::Kind::assetInstallationFailed);
    // The reservation would still fail too, so this shows that permission is checked first.
    catalog.authorized = false;
    EXPECT_EQ(kindOf(QLocale("fr_FR")), ScannerError::Kind::speechRecognitionNotAuthorized);
    catalog.authorized = true;
    // Permission is back, so the missing recogniser is the cause here, and it too is found before
    // the reservation.
    catalog.available = false;
    EXPECT_EQ(kindOf(QLocale("fr_FR")), ScannerError::Kind::speechTranscriberUnavailable);
}

}  // namespace
}  // namespace tessaly::SpeechScanner
