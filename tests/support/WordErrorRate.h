#pragma once

#include <algorithm>
#include <vector>

namespace tessaly::testing {

// Word errors (substitutions, insertions, deletions) of `hypothesis` against
// `reference`, per reference word. Any two indexable lists of comparable words.
template <typename Words, typename Reference>
double wordErrorRate(const Words& hypothesis, const Reference& reference) {
    const size_t n = static_cast<size_t>(hypothesis.size());
    std::vector<size_t> row(n + 1);
    for (size_t j = 0; j <= n; ++j) row[j] = j;
    for (size_t i = 1; i <= static_cast<size_t>(reference.size()); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= n; ++j) {
            const size_t above = row[j];
            const bool same = reference[i - 1] == hypothesis[j - 1];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = above;
        }
    }
    return reference.size() == 0 ? 0.0 : double(row[n]) / double(reference.size());
}

}  // namespace tessaly::testing
