/*
 * Derives the fonts, colours and small widgets of the auxiliary windows from the caller's own
 * widget or font, so that they fit its palette and text size. Dimmed colours are the widget's text
 * colour with a lowered alpha; fonts are changed copies of the base. The badge and button makers
 * build on these and return widgets owned by the given parent.
 */
#include "widgets/WindowStyle.h"

#include "platform/system/SystemIcons.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPalette>
#include <QToolButton>

namespace tessaly::WindowStyle {

QColor orange() { return QColor(255, 149, 0); }

// The alpha is set, not multiplied, so a second call leaves the text at 0.6 instead of fading it
// further.
void useSecondaryStyle(QWidget* widget) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, secondaryTextColor(widget));
    palette.setColor(QPalette::Text, secondaryTextColor(widget));
    widget->setPalette(palette);
}

QColor secondaryTextColor(const QWidget* widget) {
    QColor color = widget->palette().color(QPalette::WindowText);
    color.setAlphaF(0.6);
    return color;
}

QColor quaternaryFill(const QWidget* widget) {
    QColor color = widget->palette().color(QPalette::WindowText);
    color.setAlphaF(0.1);
    return color;
}

namespace {

// A font is sized in points or in pixels, and the unused size reads -1, so the one in use is
// scaled. At 0.85, 10 pt becomes 8.5 pt, and 13 px becomes 11.05, rounded to 11 px.
QFont scaled(const QFont& base, double factor) {
    QFont font = base;
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * factor);
    else
        font.setPixelSize(qRound(font.pixelSize() * factor));
    return font;
}

QString rgba(const QColor& color) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alphaF(), 0, 'f', 2);
}

}  // namespace

QFont captionFont(const QFont& base, QFont::Weight weight) {
    QFont font = scaled(base, 0.85);
    font.setWeight(weight);
    return font;
}

QFont caption2Font(const QFont& base) { return scaled(base, 0.78); }

QFont subheadlineFont(const QFont& base) { return scaled(base, 0.92); }

QFont mediumFont(const QFont& base) {
    QFont font = base;
    font.setWeight(QFont::Medium);
    return font;
}

QFont monospacedFont(const QFont& base) {
    QFont font = base;
    font.setFamily(QStringLiteral("DejaVu Sans Mono"));
    font.setStyleHint(QFont::Monospace);
    return font;
}

QLabel* makeBadge(const QString& text, BadgeTone tone, QWidget* parent) {
    auto* badge = new QLabel(text, parent);
    badge->setFont(captionFont(parent ? parent->font() : QFont(), QFont::Medium));
    // Half the badge's height, with 2 px of padding above and below the text, rounds the ends
    // fully: a 14 px line gives (14 + 4) / 2 = 9.
    const int radius = (QFontMetrics(badge->font()).height() + 4) / 2;
    QColor fill = tone == BadgeTone::orange ? orange() : quaternaryFill(badge);
    if (tone == BadgeTone::orange) fill.setAlphaF(0.15);
    const QString textColor = tone == BadgeTone::orange ? QStringLiteral("color: %1;").arg(rgba(orange())) : QString();
    badge->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: %2px; padding: 2px 8px; %3 }")
                             .arg(rgba(fill))
                             .arg(radius)
                             .arg(textColor));
    // A layout must not stretch the capsule, or the radius would no longer be half its height.
    badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return badge;
}

QToolButton* makeBorderlessButton(const QString& text, const QString& symbolName, const QString& toolTip,
                                  QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setText(text);
    button->setToolTip(toolTip);
    if (!symbolName.isEmpty()) button->setIcon(systemIcon(symbolName));
    // Without text the button is icon-only, even when no symbol was given either.
    button->setToolButtonStyle(text.isEmpty() ? Qt::ToolButtonIconOnly
                                              : symbolName.isEmpty() ? Qt::ToolButtonTextOnly
                                                                     : Qt::ToolButtonTextBesideIcon);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

}  // namespace tessaly::WindowStyle
