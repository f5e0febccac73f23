/*
 * Maps a free-text prompt to detector class indices, keeping no state between calls. The
 * lowercased prompt is widened with synonym expansions, then every label is scored against the
 * widened text and its word set, and a cutoff relative to the best score decides which indices are
 * returned. Prompt, widened text and labels are cut into words by the same tokenizer, so their
 * words stay comparable.
 */
#include "recognition/ObjectPromptResolver.h"

#include "recognition/ObjectScanner.h"

#include <algorithm>

namespace tessaly {

namespace {

// Aliases are compared with lowercased words of at least two characters, so a new row needs a
// lowercase, single-word alias; a phrase would not fire.
struct Synonym {
    const char* alias;
    const char* expansion;
};

// Read in this order; an alias fires when it is a whole word of the prompt
// and appends its expansion once.
constexpr Synonym kObjectPromptSynonyms[] = {
    {"phone", "cell phone"},
    {"cellphone", "cell phone"},
    {"mobile", "cell phone"},
    {"iphone", "cell phone"},
    {"smartphone", "cell phone"},
    {"tv", "tv"},
    {"television", "tv monitor"},
    {"screen", "tv monitor"},
    {"display", "tv monitor"},
    {"automobile", "car"},
    {"auto", "car"},
    {"vehicle", "car truck bus"},
    {"bike", "bicycle motorcycle"},
    {"motorbike", "motorcycle"},
    {"laptop", "laptop"},
    {"notebook", "laptop"},
    {"computer", "laptop monitor"},
    {"pc", "laptop monitor"},
    {"mac", "laptop monitor"},
    {"weapon", "gun rifle pistol sword knife blade"},
    {"firearm", "gun rifle pistol"},
    {"handgun", "pistol gun"},
    {"shotgun", "rifle gun"},
    {"blade", "knife blade sword"},
    {"dagger", "knife blade"},
    {"kitty", "cat"},
    {"puppy", "dog"},
    {"pup", "dog"},
    {"kitten", "cat"},
    {"hound", "dog"},
    {"pony", "horse"},
    {"bunny", "rabbit"},
    {"bug", "insect"},
    {"food", "pizza sandwich cake bread"},
    {"drink", "bottle cup mug can"},
    {"beverage", "bottle cup mug can"},
    {"fruit", "banana apple orange"},
    {"veggie", "broccoli carrot"},
    {"vegetable", "broccoli carrot"},
    {"man", "person"},
    {"woman", "person"},
    {"child", "person"},
    {"kid", "person"},
    {"baby", "person stroller"},
    {"ball", "sports ball football basketball soccer ball volleyball"},
    {"racket", "tennis racket"},
    {"bat", "baseball bat"},
    {"instrument", "guitar piano drum violin trumpet flute"},
    {"bag", "backpack handbag suitcase"},
    {"luggage", "suitcase backpack"},
    {"purse", "handbag wallet"},
    {"light", "lamp candle traffic light"},
    {"cloth", "towel blanket curtain"},
    {"tool", "hammer screwdriver wrench saw drill"},
};

// The score bands: a label inside the widened prompt, the prompt inside a
// longer label, and shared words. The threshold keeps the labels near the
// best one, and never fewer than one shared word's worth.
constexpr int kContainedLabelScore = 1000;
constexpr int kContainingLabelScore = 400;
constexpr int kSharedWordScore = 100;
constexpr double kThresholdShareOfBest = 0.65;

// Counts code points, since QString::size() counts a character outside the basic plane twice.
qsizetype characterCount(const QString& text) { return text.toUcs4().size(); }

int score(const QString& label, const QString& widened, const QSet<QString>& widenedWords) {
    int s = 0;
    // Longer contained labels rank higher: with "cell phone" in the text, a label "cell phone"
    // gets 1010 and a label "phone" 1005.
    if (widened.contains(label)) s = int(characterCount(label)) + kContainedLabelScore;
    // A prompt such as "traffic" inside a label "traffic light" gets 7 + 400 = 407, more than the
    // 100 of its one shared word.
    if (characterCount(label) > 2 && label.contains(widened))
        s = std::max(s, int(characterCount(widened)) + kContainingLabelScore);
    const qsizetype shared = objectPromptTokens(label).intersect(widenedWords).size();
    if (shared > 0) s = std::max(s, int(shared) * kSharedWordScore);
    return s;
}

}  // namespace

QSet<QString> objectPromptTokens(const QString& text) {
    QSet<QString> words;
    QString run;
    qsizetype runLength = 0;
    auto close = [&] {
        // "t-shirt" yields only "shirt", as the lone "t" is too short.
        if (runLength >= 2) words.insert(run);
        run.clear();
        runLength = 0;
    };
    for (const uint code : text.toUcs4()) {
        const auto c = char32_t(code);
        if (QChar::isLetterOrNumber(c)) {
            run += QString::fromUcs4(&c, 1);
            ++runLength;
        } else {
            close();
        }
    }
    // Ends a word that runs to the end of the text, which no separator has closed.
    close();
    return words;
}

std::vector<int> resolveObjectPrompt(const QString& prompt) {
    const QString query = prompt.toLower().trimmed();
    if (query.isEmpty()) return {};
    const QSet<QString> queryWords = objectPromptTokens(query);
    QString widened = query;
    // Looks only at the prompt's own words, so expansions do not chain: "weapon" adds "blade", but
    // the "blade" row stays silent.
    for (const Synonym& row : kObjectPromptSynonyms) {
        if (queryWords.contains(QString::fromLatin1(row.alias)))
            widened += QLatin1Char(' ') + QString::fromLatin1(row.expansion);
    }
    const QSet<QString> widenedWords = objectPromptTokens(widened);

    std::vector<std::pair<int, int>> scored;  // class index, score
    for (int i = 0; i < kObjectDetectorLabelCount; ++i) {
        const int s = score(QString(objectDetectorLabels[i]).toLower(), widened, widenedWords);
        if (s > 0) scored.emplace_back(i, s);
    }
    if (scored.empty()) return {};
    // Stability keeps equal scores in class-index order.
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    // A best score of 1010 puts the cutoff at 656, which drops labels with 407 or 100; a best of
    // 100 would give 65, and the floor lifts it to 100.
    const int threshold = std::max(kSharedWordScore, int(kThresholdShareOfBest * scored.front().second));
    std::vector<int> indices;
    for (const auto& [index, s] : scored) {
        if (s >= threshold) indices.push_back(index);
    }
    return indices;
}

}  // namespace tessaly
