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

Words expand(Words args, const char *defaults) {
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    return expand_arguments(static_cast<int>(argv.size()), argv.data(), defaults);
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

TEST_F(ArgExpand, DefaultOptionsGoAfterTheProgramName) {
    EXPECT_EQ(expand({"quarn", "-i0", "pat"}, "-i  -L \"5:2\""), (Words{"quarn", "-i", "-L", "5:2", "-i0", "pat"}));
    EXPECT_EQ(expand({"quarn", "pat"}, nullptr), (Words{"quarn", "pat"}));
    EXPECT_EQ(split_words("  'a b'  c\t"), (Words{"a b", "c"}));
}

TEST_F(ArgExpand, ListFilesGiveTheirLines) {
    write_file("list", "one\r\ntwo\n\nthree");
    EXPECT_EQ(expand({"quarn", "pat", "@list", "x"}, nullptr), (Words{"quarn", "pat", "one", "two", "three", "x"}));
    EXPECT_EQ(expand({"quarn", "pat", "@nolist"}, nullptr), (Words{"quarn", "pat", "@nolist"}));
}

TEST_F(ArgExpand, WildcardsOnlyInWordsNoShellHasSeen) {
    write_file("list", "ab*c\nzz?\n");
    // The command line's own words stay as typed: the shell has already expanded them.
    EXPECT_EQ(expand({"quarn", "ab*c", "ab?c"}, nullptr), (Words{"quarn", "ab*c", "ab?c"}));
    // From a list file or the default options they are expanded, in glob's order; no match stays.
    EXPECT_EQ(expand({"quarn", "pat", "@list"}, nullptr), (Words{"quarn", "pat", "ab1c", "ab2c", "zz?"}));
    EXPECT_EQ(expand({"quarn", "pat"}, "ab?c"), (Words{"quarn", "ab1c", "ab2c", "pat"}));
}
