/*
 * Translates between the preferences store and what the pane's controls need: numbers, option
 * indexes and display texts. Readers supply a default where a key is empty, and writers clamp or
 * refuse values outside their range before storing. The text functions touch no stored state and
 * format numbers independently of the user's locale. Some defaults appear both in resetToDefaults
 * and in the function that marks or falls back to them, so the two places have to change together.
 */
#include "app/GeneralSettings.h"

#include "core/ShotDetectionSettings.h"
#include "platform/system/PreferenceKeys.h"
#include "platform/system/Preferences.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>

namespace tessaly::GeneralSettings {

namespace {

namespace Keys = PreferenceKeys;

Preferences& store() { return Preferences::shared(); }

// Half away from zero.
long nearest(double value) { return std::lround(value); }

const QString defaultMarker = QStringLiteral(" (Default)");

// printf's "%.*g" or "%.*f" in the C locale, whatever the user's locale;
// exact ties round as printf rounds them (1.25 gives 1.2).
QString formatted(double value, std::chars_format format, int precision) {
    char text[64];
    const auto result = std::to_chars(std::begin(text), std::end(text), value, format, precision);
    // to_chars writes no terminating null, so the length comes from the returned end pointer.
    return QString::fromLatin1(text, result.ptr - text);
}
// Two significant digits without trailing zeros: 0.25 gives "0.25", 0.5 gives "0.5" and 2.0 gives
// "2".
QString general2(double value) { return formatted(value, std::chars_format::general, 2); }
QString fixed(double value, int decimals) { return formatted(value, std::chars_format::fixed, decimals); }

}  // namespace

double storedNumber(const QString& key, double fallback) {
    // Presence is asked first so that a stored 0 counts as a value and is not replaced by the
    // fallback.
    return store().contains(key) ? store().doubleValue(key) : fallback;
}

QString suffix() { return store().stringValue(Keys::ExportNaming::suffix).value_or(defaultSuffix); }

void setSuffix(const QString& text) { store().setValue(Keys::ExportNaming::suffix, text); }

bool saveNextToOriginal() {
    // An absent key means true, so a user who never touched the switch saves beside the original.
    return store().contains(Keys::ExportNaming::saveNextToOriginal) ? store().boolValue(Keys::ExportNaming::saveNextToOriginal)
                                                                    : true;
}

QString segmentModeRaw() {
    // The stored text is returned without checking that it names a known mode;
    // showsFixedSegmentDuration does the conversion.
    return store().stringValue(Keys::ShotDetection::segmentMode)
        .value_or(ShotDetectionSettings::rawValue(ShotDetectionSettings::SegmentMode::shotDetection));
}

bool showsFixedSegmentDuration() {
    return ShotDetectionSettings::segmentModeFromRawValue(segmentModeRaw()) ==
           ShotDetectionSettings::SegmentMode::fixedSegment;
}

double effectiveSensitivity() { return ShotDetectionSettings::sensitivityPercent(); }

void setSensitivity(double value) {
    store().setValue(Keys::ShotDetection::sensitivityPercent, std::clamp(value, 0.1, 0.9));
}

QString exactThresholdText() { return fixed(effectiveSensitivity(), 2); }

std::optional<double> parseExactThreshold(const QString& text) {
    // For example " 0,75 " becomes "0.75" and is returned as 0.75, while "2" is a valid number and
    // comes back clamped to 0.9.
    QByteArray number = text.trimmed().replace(QLatin1Char(','), QLatin1Char('.')).toUtf8();
    // from_chars reads the C locale's form whatever the user's locale is, but
    // takes no plus sign of its own.
    if (number.startsWith('+') && number.size() > 1 && number[1] != '-' && number[1] != '+') number.remove(0, 1);
    double value = 0;
    const char* end = number.constData() + number.size();
    // Stop must reach the end of the text, so "0.5x" is refused although its beginning parses.
    const auto [stop, error] = std::from_chars(number.constData(), end, value);
    // A number too large or too small still clamps to the range's end.
    if (number.isEmpty() || stop != end || (error != std::errc() && error != std::errc::result_out_of_range))
        return std::nullopt;
    // Every reader turns the sensitivity into a whole percentage.
    if (std::isnan(value)) return std::nullopt;
    // from_chars leaves the value untouched when out of range, so it is still 0 here and has to be
    // chosen by hand: "1e999" becomes infinity and clamps to 0.9, "-1e999" and "1e-999" both clamp
    // to 0.1.
    if (error == std::errc::result_out_of_range) {
        // Too large a magnitude is an infinity, too small a one zero: both clamp.
        const bool tiny = number.toLower().contains("e-");
        value = tiny ? 0.0 : (number.startsWith('-') ? -HUGE_VAL : HUGE_VAL);
    }
    return std::clamp(value, 0.1, 0.9);
}

void writeExactThreshold(const QString& text) {
    if (std::optional<double> value = parseExactThreshold(text)) setSensitivity(*value);
}

QString previewName(const QString& suffix) {
    QString expanded = suffix;
    // Replaces each occurrence with sample values: "_{aspect}_{segments}" shows as
    // "Filename_16x9_2.mp4".
    expanded.replace(aspectToken, QStringLiteral("16x9")).replace(segmentsToken, QStringLiteral("2"));
    return sampleBaseName + expanded + QStringLiteral(".mp4");
}

void insertToken(const QString& token) {
    // Starts from the default when nothing is stored, so inserting the aspect token then stores
    // "_trimmed{aspect}".
    const QString current = suffix();
    if (current.contains(token)) return;
    setSuffix(current + token);
}

int jumpOptionIndex() {
    std::optional<qint64> stored = store().exactIntegerValue(Keys::Playback::jumpSeconds);
    // Both a missing value and one that is no jump option end up as 5. That number has to stay
    // among the steps: for a value not found the search below would return the number of steps, an
    // index jumpText cannot take.
    const int seconds = stored ? ShotDetectionSettings::jumpSecondsCase(*stored).value_or(5) : 5;
    const auto& steps = ShotDetectionSettings::jumpSecondsSteps;
    return int(std::find(steps.begin(), steps.end(), seconds) - steps.begin());
}

void setJumpOptionIndex(double index) {
    // Rounds before the range test, so 2.4 picks option 2, 2.5 picks 3 and -0.4 still picks 0,
    // while -0.5 rounds to -1 and is ignored.
    const long option = nearest(index);
    const auto& steps = ShotDetectionSettings::jumpSecondsSteps;
    if (option < 0 || option >= long(steps.size())) return;
    store().setValue(Keys::Playback::jumpSeconds, steps[size_t(option)]);
}

void normalizeSearchWindow() {
    const double stored = storedNumber(Keys::ShotDetection::searchWindowSeconds, 300);
    const double clamped = std::clamp(stored, 300.0, 1800.0);
    // A stored 2000 is rewritten as 1800. With no stored value the fallback is already in range,
    // so the key stays empty; a difference of up to 0.01 is left alone too.
    if (std::fabs(clamped - stored) > 0.01) store().setValue(Keys::ShotDetection::searchWindowSeconds, clamped);
}

void resetToDefaults() {
    Preferences& p = store();
    p.setValue(Keys::ExportNaming::suffix, defaultSuffix);
    p.setValue(Keys::ExportNaming::saveNextToOriginal, true);
    // The same 300 is the fallback in normalizeSearchWindow. Likewise the 0.25, 0.3 and -38 below
    // are repeated in scanIntervalText, blackLengthText and silenceText, which would mark the
    // wrong value as default if only one side changed.
    p.setValue(Keys::ShotDetection::searchWindowSeconds, 300.0);
    p.setValue(Keys::ShotDetection::sensitivityPercent, 0.5);
    p.setValue(Keys::ShotDetection::scanInterval, 0.25);
    p.setValue(Keys::ShotDetection::faceMatchTolerance, 0.6);
    p.setValue(Keys::ShotDetection::objectConfidenceThreshold, 0.4);
    p.setValue(Keys::BlackFrame::levelThreshold, 0.1);
    p.setValue(Keys::BlackFrame::minimumDuration, 0.3);
    p.setValue(Keys::Silence::thresholdDB, -38.0);
    p.setValue(Keys::Playback::jumpSeconds, 5);
    p.setValue(Keys::ShotDetection::segmentMode,
               ShotDetectionSettings::rawValue(ShotDetectionSettings::SegmentMode::shotDetection));
    p.setValue(Keys::ShotDetection::fixedSegmentDuration, 5.0);
}

// Rounding instead of truncating matters: 0.29 * 100 falls just below 29 in binary and would
// otherwise show as 28%.
QString sensitivityText(double value) { return QString::number(nearest(value * 100)) + QLatin1Char('%'); }

QString jumpText(int optionIndex) {
    // The index is not checked here; callers must pass one within the steps, as jumpOptionIndex
    // returns.
    return QString::number(ShotDetectionSettings::jumpSecondsSteps[size_t(optionIndex)]) + QStringLiteral(" sec");
}

QString durationText(double seconds) {
    // Whole numbers lose the decimal: 5.0 gives "5 sec", 2.5 gives "2.5 sec".
    if (seconds == std::floor(seconds)) return QString::number(qint64(seconds)) + QStringLiteral(" sec");
    return fixed(seconds, 1) + QStringLiteral(" sec");
}

QString searchWindowText(double seconds) {
    // Rounded before the split into minutes, so 59.6 reads "1 min" and never "60 sec"; 330 gives
    // "5 min 30 sec".
    const long n = nearest(seconds);
    if (n < 60) return QString::number(n) + QStringLiteral(" sec");
    const QString minutes = QString::number(n / 60) + QStringLiteral(" min");
    return n % 60 == 0 ? minutes : minutes + QLatin1Char(' ') + QString::number(n % 60) + QStringLiteral(" sec");
}

QString scanIntervalText(double seconds) {
    const QString text = general2(seconds) + QStringLiteral(" sec");
    return std::fabs(seconds - 0.25) < 0.01 ? text + defaultMarker : text;
}

QString percentText(double value, double defaultValue, double tolerance) {
    const QString text = QString::number(nearest(value * 100)) + QLatin1Char('%');
    // Compares the value itself, not the rounded percentage: with default 0.6 and tolerance 0.001,
    // 0.604 shows "60%" without the marker.
    return std::fabs(value - defaultValue) < tolerance ? text + defaultMarker : text;
}

QString blackLengthText(double seconds) {
    QString text;
    // Below one second two significant digits are kept, as in "0.25 sec"; from there on near-whole
    // values drop the decimal, so 2.004 gives "2 sec" and 1.5 gives "1.5 sec".
    if (seconds < 1) text = general2(seconds) + QStringLiteral(" sec");
    else if (std::fabs(seconds - std::round(seconds)) < 0.01) text = QString::number(nearest(seconds)) + QStringLiteral(" sec");
    else text = fixed(seconds, 1) + QStringLiteral(" sec");
    return std::fabs(seconds - 0.3) < 0.001 ? text + defaultMarker : text;
}

QString silenceText(double decibels) {
    const QString text = QString::number(nearest(decibels)) + QStringLiteral(" dB");
    // Adding 38 measures the distance from the default of -38, so -38.4 reads "-38 dB" but carries
    // no marker.
    return std::fabs(decibels + 38) < 0.001 ? text + defaultMarker : text;
}

}  // namespace tessaly::GeneralSettings
