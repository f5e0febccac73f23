#pragma once

#include <QSet>
#include <QString>
#include <vector>

namespace tessaly {

// The detector classes a free-text prompt most plausibly means, best first:
// a fixed synonym table widens the prompt, each label is scored by
// substring containment both ways and by shared words, and the labels that
// score close to the best are returned. Empty when nothing matches. Pure;
// any thread.
std::vector<int> resolveObjectPrompt(const QString& prompt);

// The words of a text: maximal runs of Unicode letters and numbers of at
// least two characters; everything else separates words.
QSet<QString> objectPromptTokens(const QString& text);

}  // namespace tessaly
