#pragma once

#include <QString>
#include <optional>
#include <vector>

namespace tessaly {

// The languages a text is likely written in, by CLD2. Languages are
// ISO 639-1 codes where CLD2 has one ("en", "fr").
struct LanguageRecognition {
    struct Hypothesis {
        QString language;
        double probability = 0;  // 0...1
    };
    // None when undetermined.
    std::optional<QString> dominantLanguage;
    // Up to three, as CLD2 ranks them.
    std::vector<Hypothesis> hypotheses;
};

// Any thread.
LanguageRecognition recognizeLanguage(const QString& text);

}  // namespace tessaly
