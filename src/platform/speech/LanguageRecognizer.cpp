#include "platform/speech/LanguageRecognizer.h"

// CLD2's header uses NULL without including a header that defines it.
#include <cstdio>
#include <compact_lang_det.h>
#include <encodings.h>

namespace tessaly {

LanguageRecognition recognizeLanguage(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    CLD2::CLDHints hints{nullptr, "", CLD2::UNKNOWN_ENCODING, CLD2::UNKNOWN_LANGUAGE};
    CLD2::Language language3[3];
    int percent3[3] = {};
    double normalized3[3] = {};
    int textBytes = 0;
    int validPrefix = 0;
    bool reliable = false;
    const CLD2::Language top = CLD2::ExtDetectLanguageSummaryCheckUTF8(
        utf8.constData(), utf8.size(), true, &hints, CLD2::kCLDFlagBestEffort, language3, percent3, normalized3,
        nullptr, &textBytes, &reliable, &validPrefix);

    LanguageRecognition result;
    // CLD2 answers English when it cannot tell; only a reliable English counts.
    if (top != CLD2::UNKNOWN_LANGUAGE && !(top == CLD2::ENGLISH && !reliable)) {
        result.dominantLanguage = QString::fromLatin1(CLD2::LanguageCode(top));
    }
    for (int i = 0; i < 3; ++i) {
        if (language3[i] == CLD2::UNKNOWN_LANGUAGE || percent3[i] <= 0) continue;
        result.hypotheses.push_back({QString::fromLatin1(CLD2::LanguageCode(language3[i])), percent3[i] / 100.0});
    }
    return result;
}

}  // namespace tessaly
