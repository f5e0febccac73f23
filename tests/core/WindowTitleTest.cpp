#include "core/WindowTitle.h"

#include <gtest/gtest.h>

using namespace tessaly;

TEST(joinTitleParts, TidiesTheDashes) {
    const std::pair<QString, QString> cases[] = {
        {"a-b", "a - b"},
        {"a--b", "a - b"},
        {"clip  -  take 2", "clip - take 2"},
        {"--", "--"},
        {"  - \n - ", "- \n -"},  // nothing remains: the trimmed text
        {"a\u2013b", "a\u2013b"},  // an en dash does not split
        {"  holiday \n", "holiday"},
        {"-intro-", "intro"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(joinTitleParts(text), want) << text.toStdString();
}
