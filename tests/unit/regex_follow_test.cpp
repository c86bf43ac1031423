// Follow-position tables: the rows `build_follow_table` writes for small skeletons, the position limit, refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/state.h"
#include "pattern/regex_follow.h"

namespace {

int run_init(std::string skeleton) {
    std::memset(table, 0, sizeof table);
    pos_cnt = 0;
    return build_follow_table(&skeleton[0], table);
}

// The entries of a row up to its end; row 0 begins with position 0 itself.
std::vector<int> row(int p) {
    std::vector<int> v;
    int k = 0;
    if (p == 0 && table[0][1] > 0) v.push_back(table[0][k++]);
    for (; k < MAXREG && table[p][k] > 0; ++k) v.push_back(table[p][k]);
    return v;
}

TEST(Follow, RowsOfSmallSkeletons) {
    using Rows = std::vector<std::vector<int>>;
    struct Case {
        const char *skeleton;
        int result;
        Rows rows;
    } cases[] = {
        {".(ab|c).", 6, Rows{{0, 1}, {2, 4}, {3}, {5}, {5}, {6}, {}}},
        {".(a).", 4, Rows{{0, 1}, {2}, {3}, {4}, {}}},
        // b's own loop, added after c, stands first.
        {".(ab*c).", 6, Rows{{0, 1}, {2}, {3, 4}, {3, 4}, {5}, {6}, {}}},
        {".(a|b|c).", 6, Rows{{0, 1}, {2, 3, 4}, {5}, {5}, {5}, {6}, {}}},
        // An optional and a nullable body: the trailing position follows the leading one.
        {".(a?b).", 5, Rows{{0, 1}, {2, 3}, {3}, {4}, {5}, {}}},
        {".(a*).", 4, Rows{{0, 1}, {2, 3}, {2, 3}, {4}, {}}},
        {".((ab)*c).", 6, Rows{{0, 1}, {2, 4}, {3}, {2, 4}, {5}, {6}, {}}},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(run_init(c.skeleton), c.result) << c.skeleton;
        for (std::size_t p = 0; p < c.rows.size(); ++p)
            EXPECT_EQ(row(static_cast<int>(p)), c.rows[p]) << c.skeleton << " row " << p;
        for (int p = static_cast<int>(c.rows.size()); p < MAXREG; ++p)
            EXPECT_EQ(table[p][0], 0) << c.skeleton << " row " << p;
    }
}

TEST(Follow, LongRowsKeepEveryPosition) {
    // x is followed by a to k, eleven positions, the last-added first.
    ASSERT_EQ(run_init(".(x(a|b|c|d|e|f|g|h|i|j|k))."), 15);
    EXPECT_EQ(row(2), (std::vector<int>{3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
}

TEST(Follow, PositionLimit) {
    for (int body = 26; body <= 30; ++body) {
        std::memset(table, 0, sizeof table);
        std::string skel = ".(" + std::string(static_cast<std::size_t>(body), 'a') + ").";
        pos_cnt = 0;
        EXPECT_EQ(build_follow_table(&skel[0], table), body + 3) << body;
        bool written = false;
        for (auto &r : table)
            for (int e : r) written |= e != 0;
        // Up to 31 the rows fit; beyond that nothing is written.
        EXPECT_EQ(written, body + 3 <= 31) << body;
        if (body + 3 <= 31) {
            EXPECT_EQ(table[body + 2][0], body + 3);
        }
    }
}

TEST(Follow, IllegalSkeletonLeavesTheTable) {
    EXPECT_EQ(run_init(".(a|)."), -1);
    for (auto &r : table)
        for (int e : r) EXPECT_EQ(e, 0);
    EXPECT_EQ(run_init(".(a[z-b])."), -1);
}

TEST(Follow, WholeLineBindsToEveryAlternative) {
    WHOLELINE = 1;
    // N (the line start) is followed by both alternatives, and both are followed by the line end.
    for (const char *skel : {".(Nab|c\n).", ".(N(ab|c)\n)."}) {
        ASSERT_EQ(run_init(skel), 8) << skel;
        EXPECT_EQ(row(2), (std::vector<int>{3, 5})) << skel;
        EXPECT_EQ(row(4), (std::vector<int>{6})) << skel;
        EXPECT_EQ(row(5), (std::vector<int>{6})) << skel;
    }
    WHOLELINE = 0;
    ASSERT_EQ(run_init(".(Nab|c\n)."), 8);
    EXPECT_EQ(row(2), (std::vector<int>{3}));
}

TEST(Follow, ExtendRe) {
    char *t = extend_re("ab");
    EXPECT_STREQ(t, ".*(ab)");
    std::free(t);
}

}  // namespace
