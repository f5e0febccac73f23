/*
 * Splits text at every hyphen, even inside a word, and rejoins the trimmed, non-empty pieces.
 */
#include "core/WindowTitle.h"

#include <QStringList>

namespace tessaly {

QString joinTitleParts(const QString& text) {
    QStringList parts;
    for (const QString& piece : text.split(u'-', Qt::SkipEmptyParts)) {
        QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty()) parts << trimmed;
    }
    // With only hyphens and whitespace no piece is left, so "--" stays "--" instead of becoming
    // empty.
    if (parts.isEmpty()) return text.trimmed();
    return parts.join(QStringLiteral(" - "));
}

}  // namespace tessaly
