// The regular-expression parser: tree shapes, position numbering, position sets, refused texts.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/state.h"
#include "pattern/regex_parse.h"

// Under the address sanitizer a failed malloc must return null, as it does in the program.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

// Recursively prints the tree in prefix form with each leaf shown by its position number alone, so
// one string comparison checks shape and numbering together. For example, "ab*" gives
// CAT(CAT(0,STAR(1)),END2). END and LEAF nodes are read through left.leaf, the operators through
// left.tree, and only ALT and CAT have a right operand.
std::string show(const re_tree *t) {
    switch (t->type) {
    case RE_END: return "END" + std::to_string(t->left.leaf->pos);
    case RE_LEAF: return std::to_string(t->left.leaf->pos);
    case RE_STAR: return "STAR(" + show(t->left.tree) + ")";
    case RE_OPT: return "OPT(" + show(t->left.tree) + ")";
    case RE_ALT: return "ALT(" + show(t->left.tree) + "," + show(t->right) + ")";
    case RE_CAT: return "CAT(" + show(t->left.tree) + "," + show(t->right) + ")";
    }
    return "?";
}

// Keeps the order of the links, so comparisons with the result check the order of a set as well as
// its members. A null set gives an empty vector.
std::vector<int> list(pset s) {
    std::vector<int> v;
    for (; s; s = s->next) v.push_back(s->pos);
    return v;
}

// Resets the counter so that each text is numbered from 0. The by-value parameter supplies the
// writable buffer that parse takes, and it is gone when this returns. For an empty text, &text[0]
// points at the terminating null.
re_tree *parse_text(std::string text) {
    pos_cnt = 0;
    return parse(&text[0]);
}

// pset_release_all takes no argument: it drops the sets of every tree, not just this one. With two
// trees alive, call this only when the sets of both are finished with.
void release(re_tree *t) {
    free_re(t);
    pset_release_all();
}

// The end marker takes the last number, so pos_cnt and final_pos both equal it: "ab*" numbers a 0,
// b 1 and END 2, and the expected count is 2, not 3. Concatenation groups to the left, alternation
// to the right, parentheses leave no node, and + is an ordinary character.
TEST(Parse, TreeShapesAndNumbering) {
    struct Case {
        const char *text;
        const char *tree;
        int positions;
    } cases[] = {
        {".*(.(ab|c).)", "CAT(CAT(STAR(0),CAT(CAT(1,ALT(CAT(2,3),4)),5)),END6)", 6},
        {".*(.(ab*c).)", "CAT(CAT(STAR(0),CAT(CAT(1,CAT(CAT(2,STAR(3)),4)),5)),END6)", 6},
        {"(ab)*", "CAT(STAR(CAT(0,1)),END2)", 2},
        {"ab*", "CAT(CAT(0,STAR(1)),END2)", 2},
        {"a**", "CAT(STAR(STAR(0)),END1)", 1},
        {"a*?", "CAT(OPT(STAR(0)),END1)", 1},
        {"a?", "CAT(OPT(0),END1)", 1},
        {"a|b|c", "CAT(ALT(0,ALT(1,2)),END3)", 3},
        {"ab|c", "CAT(ALT(CAT(0,1),2),END3)", 3},
        {"ab|cd*|e", "CAT(ALT(CAT(0,1),ALT(CAT(2,STAR(3)),4)),END5)", 5},
        {"a(b|c)*d", "CAT(CAT(CAT(0,STAR(ALT(1,2))),3),END4)", 4},
        {"((a))", "CAT(0,END1)", 1},
        {"a+", "CAT(CAT(0,1),END2)", 2},
        {"\\*{]-^$\n", "CAT(CAT(CAT(CAT(CAT(CAT(CAT(0,1),2),3),4),5),6),END7)", 7},
        {"[a-z0-9_]x", "CAT(CAT(0,1),END2)", 2},
    };
    for (const Case &c : cases) {
        re_tree *t = parse_text(c.text);
        ASSERT_NE(t, nullptr) << c.text;
        EXPECT_EQ(show(t), c.tree) << c.text;
        EXPECT_EQ(pos_cnt, c.positions) << c.text;
        EXPECT_EQ(default_search().pat.engines.final_pos, c.positions) << c.text;
        release(t);
    }
}

// In a class, a hyphen needs a byte on each side and ascending bounds, and a range from below 0x80
// to above it is refused even though it ascends. The null result still goes through release, so no
// set can carry over to the next text.
TEST(Parse, RefusedTexts) {
    const char *bad[] = {"*a", "a|*b", "(*a)", "a||b", "a|", "|a", "()", "(a", "a)", "", "(a|)",
                         "(|a)", "a(", ")", "[]", "[", "[a", "[-a]", "[a-]", "[a--]", "[z-a]",
                         "[a-\xE9]", "a\\", "x[ab"};
    for (const char *text : bad) {
        re_tree *t = parse_text(text);
        EXPECT_EQ(t, nullptr) << "'" << text << "'";
        release(t);
    }
}

TEST(Parse, PositionSetsOfTheWorkedExample) {
    re_tree *t = parse_text(".*(.(ab|c).)");
    ASSERT_NE(t, nullptr);
    const re_tree *alt = t->left.tree->right->left.tree->right;  // ALT(CAT(2,3),4)
    ASSERT_EQ(alt->type, RE_ALT);
    // Either alternative can begin the match, a at 2 or c at 4, and either can end it, b at 3 or c
    // at 4.
    EXPECT_EQ(list(alt->firstpos), (std::vector<int>{2, 4}));
    EXPECT_EQ(list(alt->lastpos), (std::vector<int>{3, 4}));
    EXPECT_EQ(alt->nullable, 0);
    // The star makes the whole expression begin at 0 or 1; nothing in it is nullable but the star.
    EXPECT_EQ(list(t->firstpos), (std::vector<int>{0, 1}));
    EXPECT_EQ(list(t->lastpos), (std::vector<int>{6}));
    EXPECT_EQ(t->left.tree->left.tree->nullable, 1);
    release(t);

    // A nullable right operand makes the concatenation end at both operands' last positions.
    t = parse_text("ab?");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(list(t->left.tree->lastpos), (std::vector<int>{0, 1}));
    release(t);
}

TEST(Parse, LeavesRecordTheirBytes) {
    re_tree *t = parse_text("[a-z0-9_]");
    ASSERT_NE(t, nullptr);
    const re_leaf *leaf = t->left.tree->left.leaf;
    ASSERT_EQ(leaf->kind, LEAF_SET);
    std::string ranges;
    for (char_range *r = leaf->value.ranges; r; r = r->next) {
        ranges += static_cast<char>(r->bounds[0]);
        ranges += static_cast<char>(r->bounds[1]);
    }
    // Each range contributes both of its bounds, in pattern order. A single byte is a range with
    // equal bounds, hence the doubled underscore.
    EXPECT_EQ(ranges, "az09__");
    release(t);

    // Inside a class only `-` and `]` are special: a leading `^` is a member.
    t = parse_text("[^a]");
    ASSERT_NE(t, nullptr);
    leaf = t->left.tree->left.leaf;
    ASSERT_NE(leaf->value.ranges->next, nullptr);
    EXPECT_EQ(leaf->value.ranges->bounds[0], '^');
    EXPECT_EQ(leaf->value.ranges->next->bounds[0], 'a');
    EXPECT_EQ(leaf->value.ranges->next->next, nullptr);
    release(t);

    // Ranges between two bytes of 0x80 and above are accepted in ascending order.
    t = parse_text("[\xE0-\xFF]");
    ASSERT_NE(t, nullptr);
    // The comparison holds only while the bounds are kept as unsigned values; a sign-extended byte
    // would be negative here.
    EXPECT_EQ(t->left.tree->left.leaf->value.ranges->bounds[0], 0xE0);
    EXPECT_EQ(t->left.tree->left.leaf->value.ranges->bounds[1], 0xFF);
    release(t);

    t = parse_text(".\\*");
    ASSERT_NE(t, nullptr);
    const re_leaf *dot = t->left.tree->left.tree->left.leaf;
    ASSERT_EQ(dot->kind, LEAF_SET);
    // A dot is stored as a set with one range, which leaves out byte 0.
    EXPECT_EQ(dot->value.ranges->bounds[0], 0x01);
    EXPECT_EQ(dot->value.ranges->bounds[1], 0xFF);
    const re_leaf *star = t->left.tree->right->left.leaf;
    ASSERT_EQ(star->kind, LEAF_CHAR);
    EXPECT_EQ(star->value.c, '*');
    release(t);
}

TEST(Parse, NumberingContinuesWithoutReinitialisation) {
    re_tree *t = parse_text("ab");
    ASSERT_NE(t, nullptr);
    std::string second = "c";
    // Calls parse directly because parse_text would reset the counter. After "ab" the counter
    // stands at 2, the number of its end marker, so c takes 2 again and the new end marker takes
    // 3.
    re_tree *u = parse(&second[0]);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(show(u), "CAT(2,END3)");
    EXPECT_EQ(default_search().pat.engines.final_pos, 3);
    // Only the nodes of the first tree go here; the sets of both trees go together in release.
    free_re(t);
    release(u);
}

TEST(PositionSets, UnionListsNewNumbersFirstAndSharesTheSecondSet) {
    pset s1 = pset_union(create_pos(1), pset_union(create_pos(2), create_pos(3)));
    pset s2 = pset_union(create_pos(3), create_pos(4));
    EXPECT_EQ(list(s1), (std::vector<int>{1, 2, 3}));
    // Of s1, 1 and 2 are new and go in front in their old order, while 3 is already in s2 and is
    // dropped. Since the result shares the cells of s2, freeing the lists one by one would free
    // those cells twice.
    pset u = pset_union(s1, s2);
    EXPECT_EQ(list(u), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(u->next->next, s2);  // s2 itself is the tail
    EXPECT_EQ(pset_union(create_pos(3), s2), s2);
    EXPECT_EQ(pset_union(nullptr, s2), s2);
    EXPECT_EQ(list(pset_union(s2, nullptr)), (std::vector<int>{3, 4}));
    EXPECT_EQ(occurs_in(4, s2), 1);
    EXPECT_EQ(occurs_in(1, s2), 0);
    pset_release_all();
}

// An empty stack is a null pointer, which Size, Pop and Top accept. The trees live in the test's
// own frame, so nothing here may free them.
TEST(OperandStack, PushPopTopSize) {
    re_stack *st = nullptr;
    EXPECT_EQ(Size(st), 0);
    EXPECT_EQ(Pop(&st), nullptr);
    EXPECT_EQ(Top(st), nullptr);
    EXPECT_EQ(Push(nullptr, nullptr), nullptr);
    re_tree a{}, b{};
    Push(&st, &a);
    Push(&st, &b);
    EXPECT_EQ(Size(st), 2);
    EXPECT_EQ(Top(st), &b);
    EXPECT_EQ(Pop(&st), &b);
    EXPECT_EQ(Pop(&st), &a);
    EXPECT_EQ(Size(st), 0);
}

// A failed allocation ends the program with status 2 when it asked for that (EXITONERROR);
// a library caller gets null and errno 123 instead, and the failure is remembered.
TEST(ParseDeathTest, AllocationFailureFollowsTheFatalErrorConvention) {
    EXITONERROR = 1;
    // The request is far larger than malloc can satisfy. The statement runs in a child process, so
    // neither its exit nor its failure state reaches the test itself.
    EXPECT_EXIT(new_node(~0ul >> 2), ::testing::ExitedWithCode(2), "malloc failure in new_node\n");
    EXITONERROR = 0;
    // A remembered failure silences later messages, as the second call below shows, so the state
    // must be clear before the output is captured.
    regex_clear_allocation_failure();
    regex_allocate = [](std::size_t) -> void * { return nullptr; };
    errno = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(new_node(16), nullptr);
    EXPECT_EQ(new_node(16), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "malloc failure in new_node\n");
    // The allocator is global, so it must be put back before other tests parse anything.
    regex_allocate = std::malloc;
    EXPECT_EQ(errno, 123);
    EXPECT_TRUE(regex_allocation_failed());
    regex_clear_allocation_failure();
    EXPECT_FALSE(regex_allocation_failed());
}

}  // namespace
