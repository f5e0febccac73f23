/*
 * Checks the rules that turn the state of a speech search sheet into its status row, its
 * permission to search and the titles of its language picker. Each test fills a State by hand from
 * a three-language catalog and a made-up detection result, then compares what the rule functions
 * return. No recogniser or event loop takes part, so one table row is the whole input of its
 * check.
 */
#include "scans/SpeechSearchSheetRules.h"

#include <gtest/gtest.h>

using namespace tessaly;
using namespace tessaly::SpeechSearchSheetRules;
using Availability = SpeechScanner::LocaleInfo::Availability;
using Kind = StatusRow::Kind;

namespace {

const QLocale english(QStringLiteral("en_US"));
const QLocale french(QStringLiteral("fr_FR"));

// The first field stays English even in resolved(french, false), yet the expected texts then name
// French, so the rows must follow the supported locale. The third field repeats that locale only
// when its model is installed; with no supported locale it is empty either way.
SpeechScanner::LocaleResolution resolved(const std::optional<QLocale>& supported, bool installed) {
    return {english, supported, installed ? supported : std::nullopt, {}};
}

// One language for each availability. PickerEntriesNameTheModelState pairs these entries with
// titles by index, so a change of order here must be made there too.
std::vector<SpeechScanner::LocaleInfo> catalog() {
    return {{english, "English (United States)", Availability::installed},
            {french, "French (France)", Availability::downloadable},
            {QLocale(QStringLiteral("de_DE")), "German (Germany)", Availability::unavailable}};
}

}  // namespace

TEST(SpeechSearchSheetRules, TheStatusRowShowsTheFirstCaseThatHolds) {
    struct Case {
        const char* what;
        State state;
        Kind kind;
        QString symbol;
        QString text;
        bool canSearch;
    };
    // The braces fill State in order: query text, manually chosen identifier, detection result,
    // whether detection is running, catalog, and identifiers that a search proved unavailable. Row
    // and permission are checked apart because they can differ: a manual French choice with an
    // empty query still gets an ordinary row, but cannot search.
    const std::vector<Case> cases{
        {"blank query, automatic", {" \n\t", {}, {}, false, catalog(), {}}, Kind::none, "", "", false},
        {"resolving", {"hello", {}, {}, true, catalog(), {}}, Kind::resolving, "", "Detecting language\u2026", false},
        {"resolving with a manual language", {"hello", "en_US", {}, true, catalog(), {}}, Kind::resolving, "",
         "Detecting language\u2026", false},
        {"unavailable by the catalog", {"hallo", "de_DE", resolved(std::nullopt, false), false, catalog(), {}},
         Kind::unavailable, "exclamationmark.triangle",
         "Selected language: German (Germany) \u2014 not available on this computer.", false},
        {"proved unavailable by a search", {"hello", {}, resolved(english, true), false, catalog(), {"en_US"}},
         Kind::unavailable, "exclamationmark.triangle",
         "Suggested language: English (United States) \u2014 not available on this computer.", false},
        {"manual differs from the detected", {"bonjour", "en_US", resolved(french, false), false, catalog(), {}},
         Kind::suggestedAndUsing, "", "Suggested language: French (France). Using: English (United States).", true},
        {"manual differs, not installed", {"hello", "fr_FR", resolved(english, true), false, catalog(), {}},
         Kind::suggestedAndUsing, "",
         "Suggested language: English (United States). Using: French (France). Model will download when you search.",
         true},
        {"manual equals the detected", {"hello", "en_US", resolved(english, true), false, catalog(), {}}, Kind::ordinary,
         "globe", "Selected language: English (United States)", true},
        {"manual with an empty query", {"", "fr_FR", {}, false, catalog(), {}}, Kind::ordinary, "arrow.down.circle",
         "Selected language: French (France) \u2014 model will download when you search.", false},
        {"detected and installed", {" hello ", {}, resolved(english, true), false, catalog(), {}}, Kind::ordinary,
         "globe", "Suggested language: English (United States)", true},
        {"detected, list not loaded, model installed", {"hello", {}, resolved(english, true), false, {}, {}},
         Kind::ordinary, "globe", "Suggested language: English (United States)", true},
        {"detected, list not loaded, no model", {"bonjour", {}, resolved(french, false), false, {}, {}}, Kind::ordinary,
         "arrow.down.circle", "Suggested language: French (France) \u2014 model will download when you search.", true},
        {"no language found", {"zzz", {}, resolved(std::nullopt, false), false, catalog(), {}}, Kind::noLanguage,
         "exclamationmark.triangle", "No supported speech language was found for this text.", false},
    };
    for (const Case& c : cases) {
        // These are EXPECTs tagged with the case name, so one wrong row does not hide the others.
        const StatusRow row = statusRow(c.state);
        EXPECT_EQ(row.kind, c.kind) << c.what;
        EXPECT_EQ(row.symbolName, c.symbol) << c.what;
        EXPECT_EQ(row.text, c.text) << c.what;
        EXPECT_EQ(canSearch(c.state), c.canSearch) << c.what;
    }
}

TEST(SpeechSearchSheetRules, PickerEntriesNameTheModelState) {
    State state{"", {}, {}, false, catalog(), {}};
    EXPECT_EQ(automaticEntryTitle(state), "Automatic");
    const std::vector<QString> titles{"English (United States) - Installed", "French (France) - Download when needed",
                                      "German (Germany) - Not available"};
    for (size_t i = 0; i < titles.size(); ++i) EXPECT_EQ(localeEntryTitle(state, state.availableLocales[i]), titles[i]);

    // What a search proved outranks the catalog: en_US is still listed as installed, but its title
    // changes to "Not available".
    state.unavailableLocaleIdentifiers = {"en_US"};
    EXPECT_EQ(localeEntryTitle(state, state.availableLocales[0]), "English (United States) - Not available");
    // Once a language is detected, the automatic entry names it in place of "Automatic".
    state.resolution = resolved(french, false);
    EXPECT_EQ(automaticEntryTitle(state), "Suggested: French (France)");
}
