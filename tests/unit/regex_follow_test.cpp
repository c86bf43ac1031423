// Follow-position tables: the rows `build_follow_table` writes for small skeletons, the position
// limit, refusals, and running out of memory at every allocation in turn.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/state.h"
#include "pattern/regex_follow.h"
#include "pattern/regex_parse.h"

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

// An allocator that fails from its n-th call on.
long allocations_left = 0;
void *failing_allocate(std::size_t size) {
    if (allocations_left-- <= 0) return nullptr;
    return std::malloc(size);
}

// Running out of memory anywhere in the parse or the follow sets is told apart from an illegal
// expression: one message, errno 123 for a library caller, nothing kept (the leak checker of the
// sanitizer build sees every record), and the next compile with memory enough succeeds. The
// skeleton has a class, a group, an alternation, a star and an optional part, and enough positions
// that the set cells take more than one chunk.
TEST(Follow, EveryAllocationMayFail) {
    const std::string skeleton = ".(([a-c]x|y.)*z?(ab|cd|ef|gh|ij|kl)*mn).";
    EXITONERROR = 0;
    regex_allocate = std::malloc;
    const int positions = run_init(skeleton);
    ASSERT_GT(positions, 20);
    bool succeeded = false;
    for (long k = 0; k < 2000 && !succeeded; ++k) {
        allocations_left = k;
        regex_allocate = failing_allocate;
        errno = 0;
        testing::internal::CaptureStderr();
        const int r = run_init(skeleton);
        const std::string err = testing::internal::GetCapturedStderr();
        regex_allocate = std::malloc;
        if (r == positions) {
            succeeded = true;
            EXPECT_EQ(err, "") << k;
            continue;
        }
        ASSERT_EQ(r, FOLLOW_OUT_OF_MEMORY) << k;
        EXPECT_EQ(err, "malloc failure in new_node\n") << k;
        EXPECT_EQ(errno, 123) << k;
    }
    EXPECT_TRUE(succeeded);
    EXPECT_EQ(run_init(skeleton), positions);
}

TEST(Follow, ExtendRe) {
    char *t = extend_re("ab");
    EXPECT_STREQ(t, ".*(ab)");
    std::free(t);
}

}  // namespace
