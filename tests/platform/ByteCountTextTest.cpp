/*
 * Checks byteCountText against a table of sizes and expected texts.
 */
#include "platform/system/ByteCountText.h"

#include <gtest/gtest.h>

using namespace tessaly;

TEST(ByteCountText, DecimalUnitsInFileStyle) {
    // Units step by 1000 after rounding: 999'500 would round to 1000 KB, so it reads 1 MB. KB
    // shows no decimals, MB up to one and GB up to two.
    const std::pair<int64_t, const char*> rows[] = {
        {0, "Zero KB"},           {1, "1 byte"},           {532, "532 bytes"},        {999, "999 bytes"},
        {1000, "1 KB"},           {1499, "1 KB"},          {12'345, "12 KB"},         {999'499, "999 KB"},
        {999'500, "1 MB"},        {1'000'000, "1 MB"},     {1'250'000, "1.3 MB"},     {183'600'000, "183.6 MB"},
        {999'960'000, "1 GB"},    {1'230'000'000, "1.23 GB"}, {2'000'000'000, "2 GB"}, {1'500'000'000'000, "1.5 TB"},
    };
    for (const auto& [bytes, text] : rows) EXPECT_EQ(byteCountText(bytes), QString(text)) << bytes;
}
