// Argument-vector expansion: default options first, list files replaced by their lines, and
// wildcards expanded only in words that no shell has seen.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/common/argexpand.h"

namespace {

using Words = std::vector<std::string>;

std::vector<ArgumentWord> argument(Words args, const char *defaults) {
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    return argument_words(static_cast<int>(argv.size()), argv.data(), defaults);
}

Words texts(const std::vector<ArgumentWord> &words) {
    Words out;
    for (const ArgumentWord &w : words) out.push_back(w.text);
    return out;
}

// The file names that the words from index `first` on stand for.
Words names(Words args, const char *defaults, size_t first, bool *empty_list = nullptr) {
    return expand_file_names(argument(std::move(args), defaults), first, empty_list);
}

void write_file(const std::string &name, const std::string &text) {
    FILE *fp = std::fopen(name.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    std::fwrite(text.data(), 1, text.size(), fp);
    std::fclose(fp);
}

class ArgExpand : public testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/quarn-argexpand-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ASSERT_EQ(chdir(dir.c_str()), 0);
        write_file("ab1c", "");
        write_file("ab2c", "");
    }
    void TearDown() override {
        std::system(("rm -rf " + dir).c_str());
    }
    std::string dir;
};

}  // namespace

// The words themselves are never expanded: which of them are file names is for option reading to
// say, and a pattern or an option's argument is taken as typed.
TEST_F(ArgExpand, DefaultOptionsGoAfterTheProgramNameAndNothingIsExpanded) {
    write_file("list", "one\n");
    EXPECT_EQ(texts(argument({"quarn", "-i0", "pat"}, "-i  -L \"5:2\"")), (Words{"quarn", "-i", "-L", "5:2", "-i0", "pat"}));
    EXPECT_EQ(texts(argument({"quarn", "pat"}, nullptr)), (Words{"quarn", "pat"}));
    std::vector<ArgumentWord> words = argument({"quarn", "@list", "ab?c"}, "-e ab*c");
    EXPECT_EQ(texts(words), (Words{"quarn", "-e", "ab*c", "@list", "ab?c"}));
    EXPECT_TRUE(words[2].from_defaults);
    EXPECT_FALSE(words[4].from_defaults);
    EXPECT_EQ(split_words("  'a b'  c\t"), (Words{"a b", "c"}));
}

TEST_F(ArgExpand, ListFilesGiveTheirLines) {
    write_file("list", "one\r\ntwo\n\nthree");
    EXPECT_EQ(names({"quarn", "pat", "@list", "x"}, nullptr, 2), (Words{"one", "two", "three", "x"}));
    EXPECT_EQ(names({"quarn", "pat", "@nolist"}, nullptr, 2), (Words{"@nolist"}));
    // Only from the index given: the words before it (the pattern) stay as typed.
    EXPECT_EQ(names({"quarn", "@list", "@list"}, nullptr, 2), (Words{"one", "two", "three"}));
    write_file("empty", "\n");
    bool empty_list = false;
    EXPECT_EQ(names({"quarn", "pat", "@empty"}, nullptr, 2, &empty_list), Words{});
    EXPECT_TRUE(empty_list);
    EXPECT_EQ(names({"quarn", "pat", "@list"}, nullptr, 2, &empty_list).size(), 3u);
    EXPECT_FALSE(empty_list);
}

TEST_F(ArgExpand, WildcardsOnlyInWordsNoShellHasSeen) {
    write_file("list", "ab*c\nzz?\n");
    // The command line's own words stay as typed: the shell has already expanded them.
    EXPECT_EQ(names({"quarn", "pat", "ab*c", "ab?c"}, nullptr, 2), (Words{"ab*c", "ab?c"}));
    // From a list file or the default options they are expanded, in glob's order; no match stays.
    EXPECT_EQ(names({"quarn", "pat", "@list"}, nullptr, 2), (Words{"ab1c", "ab2c", "zz?"}));
    EXPECT_EQ(names({"quarn"}, "pat ab?c", 2), (Words{"ab1c", "ab2c"}));
}
