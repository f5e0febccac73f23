#pragma once

#include <QString>
#include <optional>

// What the General settings pane reads, writes and shows, without widgets:
// its preferences with the pane's defaults, its value texts and the rules of
// its controls. Every value lives in the preferences store; nothing is
// cached, so the readers of these keys see a change the next time they run.
namespace tessaly::GeneralSettings {

inline const QString sampleBaseName = QStringLiteral("Filename");
inline const QString defaultSuffix = QStringLiteral("_trimmed");
inline const QString aspectToken = QStringLiteral("{aspect}");
inline const QString segmentsToken = QStringLiteral("{segments}");

// The stored number, or `fallback` when the key holds nothing.
double storedNumber(const QString& key, double fallback);
QString suffix();
void setSuffix(const QString& suffix);
bool saveNextToOriginal();
QString segmentModeRaw();
bool showsFixedSegmentDuration();

// The sensitivity as the slider and the exact field show it (the legacy
// value migrated first, 0 read as 0.5, the rest clamped to 0.1...0.9).
double effectiveSensitivity();
// Clamps to 0.1...0.9 and stores.
void setSensitivity(double value);
QString exactThresholdText();
// The number a typed threshold stands for, clamped: trimmed, a decimal comma
// read as a point, parsed in the C locale with the whole text consumed.
// Text that is no number (not-a-number included) gives none.
std::optional<double> parseExactThreshold(const QString& text);
// Stores what `parseExactThreshold` gives; unreadable text stores nothing.
void writeExactThreshold(const QString& text);

// The example file name under the suffix field.
QString previewName(const QString& suffix);
// Appends the token unless the suffix already holds it.
void insertToken(const QString& token);

// The jump option (0...6) the stored seconds name; 5 seconds for any other value.
int jumpOptionIndex();
// Rounds; an index outside 0...6 is ignored.
void setJumpOptionIndex(double index);

// Brings a stored search window into 300...1800; writes only when it moves.
void normalizeSearchWindow();
// Writes the thirteen values of the pane explicitly, in order; nothing else.
void resetToDefaults();

// Value texts.
QString sensitivityText(double value);
QString jumpText(int optionIndex);
QString durationText(double seconds);
QString searchWindowText(double seconds);
QString scanIntervalText(double seconds);
// 100 times the value, rounded, "%", with " (Default)" within `tolerance`.
QString percentText(double value, double defaultValue, double tolerance);
QString blackLengthText(double seconds);
QString silenceText(double decibels);

}  // namespace tessaly::GeneralSettings
