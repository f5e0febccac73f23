#pragma once

#include "audio-scan/SpeechScanner.h"

#include <QLocale>
#include <QSet>
#include <QString>
#include <optional>
#include <vector>

// What the Find Speech sheet derives from its state: the language a search
// would use, whether it may start, the language status line and the
// picker's entries.
namespace tessaly::SpeechSearchSheetRules {

struct State {
    QString query;  // as typed
    std::optional<QString> manualLocaleIdentifier;
    std::optional<SpeechScanner::LocaleResolution> resolution;
    bool isResolving = false;
    std::vector<SpeechScanner::LocaleInfo> availableLocales;
    QSet<QString> unavailableLocaleIdentifiers;
};

QString trimmedQuery(const State& state);
// The language picked by hand, else the one resolved from the query.
std::optional<QLocale> effectiveLocale(const State& state);
std::optional<SpeechScanner::LocaleInfo> effectiveLocaleInfo(const State& state);
bool isEffectiveLocaleUnavailable(const State& state);
bool canSearch(const State& state);

struct StatusRow {
    enum class Kind { none, resolving, unavailable, suggestedAndUsing, ordinary, noLanguage };
    Kind kind = Kind::none;
    QString symbolName;  // empty: no symbol
    QString text;
};
StatusRow statusRow(const State& state);

// The picker's first entry: "Automatic", or "Suggested: " and the resolved
// language.
QString automaticEntryTitle(const State& state);
// A language's entry: its name and " - Installed", " - Download when
// needed" or " - Not available".
QString localeEntryTitle(const State& state, const SpeechScanner::LocaleInfo& info);

}  // namespace tessaly::SpeechSearchSheetRules
