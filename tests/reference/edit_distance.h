// Brute-force approximate matching: the smallest number of insertions, deletions and
// substitutions that turn the pattern into some substring of a record (a record never crosses a
// newline), by the column-wise dynamic program over the record, each column O(M).
#pragma once

#include <algorithm>
#include <string_view>
#include <vector>

namespace ref {

// Calls f(index, distance) for every character of rec, where distance is the smallest edit
// distance of the pattern to a substring of rec that ends at that character.
template <typename F>
inline void each_end_distance(std::string_view pat, std::string_view rec, F f) {
    const size_t m = pat.size();
    std::vector<int> col(m + 1), next(m + 1);
    for (size_t i = 0; i <= m; ++i) col[i] = static_cast<int>(i);
    for (size_t j = 0; j < rec.size(); ++j) {
        next[0] = 0;
        for (size_t i = 1; i <= m; ++i)
            next[i] = std::min({col[i - 1] + (pat[i - 1] != rec[j] ? 1 : 0), col[i] + 1, next[i - 1] + 1});
        col.swap(next);
        f(j, col[m]);
    }
}

// The smallest edit distance of the pattern to any substring of rec (the empty one included).
inline int min_distance(std::string_view pat, std::string_view rec) {
    int best = static_cast<int>(pat.size());
    each_end_distance(pat, rec, [&](size_t, int d) { best = std::min(best, d); });
    return best;
}

// The index of the first character of rec at which a substring within k errors of the pattern
// ends, or -1 when there is none.
inline long first_end(std::string_view pat, std::string_view rec, int k) {
    long first = -1;
    each_end_distance(pat, rec, [&](size_t j, int d) {
        if (first < 0 && d <= k) first = static_cast<long>(j);
    });
    return first;
}

}  // namespace ref
