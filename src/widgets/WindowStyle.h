#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QToolButton;
class QWidget;

// The looks the auxiliary windows share: text styles, the capsule badges
// and borderless buttons.
namespace tessaly::WindowStyle {

// The accent of keyframe-aligned bounds and of the solo mark.
QColor orange();

// Dimmed text for labels and secondary lines.
void useSecondaryStyle(QWidget* widget);
QColor secondaryTextColor(const QWidget* widget);
// The fill behind neutral badges and of placeholders: the text colour at a
// low opacity, so it works on light and dark palettes.
QColor quaternaryFill(const QWidget* widget);

// Text styles relative to the application font.
QFont captionFont(const QFont& base, QFont::Weight weight = QFont::Normal);
QFont caption2Font(const QFont& base);
QFont subheadlineFont(const QFont& base);
QFont mediumFont(const QFont& base);
// Monospaced digits and times.
QFont monospacedFont(const QFont& base);

enum class BadgeTone { neutral, orange };
// A capsule label in the caption font at medium weight.
QLabel* makeBadge(const QString& text, BadgeTone tone, QWidget* parent);

// A flat button that shows only its icon or text until hovered.
QToolButton* makeBorderlessButton(const QString& text, const QString& symbolName, const QString& toolTip,
                                  QWidget* parent);

}  // namespace tessaly::WindowStyle
