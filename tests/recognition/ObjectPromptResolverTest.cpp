/*
 * Checks which detector classes a typed prompt resolves to and how a prompt is split into words.
 * Results are indices into objectDetectorLabels and are compared as labels, in groups that must
 * come in order of score. Blank and unknown prompts must give an empty result and no error.
 */
#include "recognition/ObjectPromptResolver.h"

#include "recognition/ObjectScanner.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tessaly {
namespace {

// The labels of resolved classes, as groups of equal score: the order
// inside a group is not fixed, so each group is compared as a sorted list.
std::vector<std::vector<QString>> resolvedGroups(const QString& prompt, const std::vector<int>& groupSizes) {
    const std::vector<int> indices = resolveObjectPrompt(prompt);
    std::vector<std::vector<QString>> groups;
    // `next` runs on across the groups, so each group starts where the last one ended. If the
    // results run out, the later groups come out short and the caller's comparison fails, with no
    // read past the end.
    std::size_t next = 0;
    for (int size : groupSizes) {
        std::vector<QString> group;
        for (int i = 0; i < size && next < indices.size(); ++i, ++next) group.push_back(objectDetectorLabels[indices[next]]);
        std::sort(group.begin(), group.end());
        groups.push_back(group);
    }
    // The groups take only as many results as were asked for, so without this check surplus
    // results would go unnoticed.
    EXPECT_EQ(next, indices.size()) << prompt.toStdString() << ": more results than expected";
    return groups;
}

TEST(ResolveObjectPrompt, GivesTheLabelsThatScoreNearTheBest) {
    const struct {
        const char* prompt;
        std::vector<std::vector<QString>> groups;  // best first; equal scores together
    } cases[] = {
        {"gun", {{"gun"}}},
        {"Guitar", {{"guitar"}}},
        {"my dog", {{"dog"}}},
        {"fire truck", {{"truck"}}},
        {"phone", {{"cell phone"}}},
        {"computer", {{"monitor"}, {"laptop"}}},
        {"weapon", {{"knife blade"}, {"pistol"}, {"knife", "rifle", "sword"}, {"gun"}}},
        {"light", {{"traffic light"}, {"candle"}, {"lamp"}, {"can"}}},
        {"ball", {{"soccer ball", "sports ball"}, {"basketball", "volleyball"}, {"football"}, {"foot"}}},
        {"scar", {{"car"}}},
        {"hot-dog", {{"dog"}}},
        {"wine", {{"wine glass"}}},
        {"ab", {{"dining table", "rabbit", "tablet"}}},
        {"  GUN \n", {{"gun"}}},
        {"4k tv", {{"tv"}}},
    };
    for (const auto& c : cases) {
        std::vector<int> sizes;
        for (const auto& g : c.groups) sizes.push_back(int(g.size()));
        std::vector<std::vector<QString>> expected = c.groups;
        for (auto& g : expected) std::sort(g.begin(), g.end());
        EXPECT_EQ(resolvedGroups(QString::fromUtf8(c.prompt), sizes), expected) << c.prompt;
    }
}

TEST(ResolveObjectPrompt, FindsNothingForBlankOrUnknownPrompts) {
    for (const char* prompt : {"", "   \t\n", "bagpipe", "zeppelin"})
        EXPECT_TRUE(resolveObjectPrompt(QString::fromUtf8(prompt)).empty()) << prompt;
}

TEST(ResolveObjectPrompt, ALetterReturnsEveryLongerLabelThatHoldsIt) {
    const std::vector<int> found = resolveObjectPrompt("a");
    std::vector<int> expected;
    for (int i = 0; i < kObjectDetectorLabelCount; ++i) {
        const QString label = objectDetectorLabels[i];
        if (label.size() > 2 && label.contains('a')) expected.push_back(i);
    }
    // `expected` is in index order, while the result is ordered by score.
    std::vector<int> sorted = found;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, expected);
    // Keeps the comparison above from passing on two short or empty lists.
    EXPECT_GT(found.size(), 50u);
}

TEST(ObjectPromptTokens, SplitsOnAnythingButLettersAndNumbers) {
    // Words of one character are dropped: "hot-dog's a" loses "s" and "a", and "日本 猫" keeps only
    // the first word. Case is kept, as "Łódź" shows.
    const std::pair<const char*, QSet<QString>> cases[] = {
        {"4k tv", {"4k", "tv"}},
        {"hot-dog's a", {"hot", "dog"}},
        {"Łódź café№12", {"Łódź", "café", "12"}},
        {"x", {}},
        {"日本 猫", {"日本"}},
    };
    for (const auto& [text, words] : cases) EXPECT_EQ(objectPromptTokens(QString::fromUtf8(text)), words) << text;
}

}  // namespace
}  // namespace tessaly
