/*
 * Works out what the sheet shows and permits, as functions of one State value that they read and
 * leave unchanged. The chain starts at effectiveLocale; effectiveLocaleInfo looks that language up
 * in the available list, and isEffectiveLocaleUnavailable combines the lookup with the set of
 * unavailable identifiers. canSearch and statusRow build on these, so both judge a language by the
 * same rule. Languages are compared by QLocale::name(), such as en_US, so the set must hold
 * identifiers in that form.
 */
#include "scans/SpeechSearchSheetRules.h"

#include "platform/speech/SpeechModelCatalog.h"

namespace tessaly::SpeechSearchSheetRules {

using Availability = SpeechScanner::LocaleInfo::Availability;

QString trimmedQuery(const State& state) { return state.query.trimmed(); }

std::optional<QLocale> effectiveLocale(const State& state) {
    if (state.manualLocaleIdentifier) return QLocale(*state.manualLocaleIdentifier);
    if (state.resolution) return state.resolution->supportedLocale;
    return std::nullopt;
}

// An empty result means that no language is chosen yet or that the list lacks it, so callers must
// allow for a chosen language without an entry.
std::optional<SpeechScanner::LocaleInfo> effectiveLocaleInfo(const State& state) {
    const auto locale = effectiveLocale(state);
    if (!locale) return std::nullopt;
    for (const auto& info : state.availableLocales)
        if (info.locale.name() == locale->name()) return info;
    return std::nullopt;
}

// The set overrules the list: a language listed as installed still counts as unavailable once its
// name is in the set. Having no language gives false, which is why canSearch asks for one
// separately.
bool isEffectiveLocaleUnavailable(const State& state) {
    const auto locale = effectiveLocale(state);
    if (!locale) return false;
    if (state.unavailableLocaleIdentifiers.contains(locale->name())) return true;
    const auto info = effectiveLocaleInfo(state);
    return info && info->availability == Availability::unavailable;
}

bool canSearch(const State& state) {
    return !trimmedQuery(state).isEmpty() && !state.isResolving && effectiveLocale(state) &&
           !isEffectiveLocaleUnavailable(state);
}

StatusRow statusRow(const State& state) {
    using Kind = StatusRow::Kind;
    const auto locale = effectiveLocale(state);
    // A hand-picked language keeps its row even while the query is empty.
    if (trimmedQuery(state).isEmpty() && !state.manualLocaleIdentifier) return {};
    if (state.isResolving) return {Kind::resolving, {}, QStringLiteral("Detecting language\u2026")};
    if (!locale)
        return {Kind::noLanguage, QStringLiteral("exclamationmark.triangle"),
                QStringLiteral("No supported speech language was found for this text.")};

    const QString picked = state.manualLocaleIdentifier ? QStringLiteral("Selected") : QStringLiteral("Suggested");
    const QString name = speechLocaleDisplayName(*locale);
    const auto info = effectiveLocaleInfo(state);
    if (isEffectiveLocaleUnavailable(state))
        return {Kind::unavailable, QStringLiteral("exclamationmark.triangle"),
                picked + QStringLiteral(" language: ") + name + QStringLiteral(" \u2014 not available on this computer.")};

    const bool infoInstalled = info && info->availability == Availability::installed;
    const auto& resolution = state.resolution;
    // A hand-picked en_US beside a resolved de_DE comes here and gets a text naming both; a pick
    // equal to the resolved language gets the ordinary row below.
    if (state.manualLocaleIdentifier && resolution && resolution->supportedLocale &&
        resolution->supportedLocale->name() != locale->name()) {
        QString text = QStringLiteral("Suggested language: ") + speechLocaleDisplayName(*resolution->supportedLocale) +
                       QStringLiteral(". Using: ") + name + QStringLiteral(".");
        if (!infoInstalled) text += QStringLiteral(" Model will download when you search.");
        return {Kind::suggestedAndUsing, {}, text};
    }
    // The list entry decides when there is one. Without it the resolution's installedLocale does,
    // and with neither the row announces a download.
    const bool installed = info ? infoInstalled : resolution && resolution->installedLocale.has_value();
    if (installed) return {Kind::ordinary, QStringLiteral("globe"), picked + QStringLiteral(" language: ") + name};
    return {Kind::ordinary, QStringLiteral("arrow.down.circle"),
            picked + QStringLiteral(" language: ") + name + QStringLiteral(" \u2014 model will download when you search.")};
}

QString automaticEntryTitle(const State& state) {
    if (state.resolution && state.resolution->supportedLocale)
        return QStringLiteral("Suggested: ") + speechLocaleDisplayName(*state.resolution->supportedLocale);
    return QStringLiteral("Automatic");
}

QString localeEntryTitle(const State& state, const SpeechScanner::LocaleInfo& info) {
    if (state.unavailableLocaleIdentifiers.contains(info.locale.name()))
        return info.displayName + QStringLiteral(" - Not available");
    switch (info.availability) {
    case Availability::installed: return info.displayName + QStringLiteral(" - Installed");
    case Availability::downloadable: return info.displayName + QStringLiteral(" - Download when needed");
    case Availability::unavailable: break;
    }
    return info.displayName + QStringLiteral(" - Not available");
}

}  // namespace tessaly::SpeechSearchSheetRules
