// The fine points of qgrep's file filter, each checked once against git or grep when written
// (the random tests, ignore_random.py and grep_options_random.py, keep comparing them at large).
#include "qgrep/file_filter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// A fresh directory for one test, removed after it.
class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/qgrep-filter-XXXXXX";
    path_ = ::mkdtemp(name);
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string &path() const { return path_; }

  // Writes `text` to `relative`, making the directories on the way.
  void write(const std::string &relative, const std::string &text) const {
    make_dirs(relative.substr(0, relative.rfind('/') == std::string::npos ? 0 : relative.rfind('/')));
    std::ofstream(path_ + "/" + relative, std::ios::binary) << text;
  }
  void make_dirs(const std::string &relative) const {
    std::string so_far = path_;
    size_t start = 0;
    while (start < relative.size()) {
      const size_t slash = relative.find('/', start);
      const size_t end = slash == std::string::npos ? relative.size() : slash;
      so_far += "/" + relative.substr(start, end - start);
      ::mkdir(so_far.c_str(), 0755);
      start = end + 1;
    }
  }

 private:
  std::string path_;
};

// Whether a walk from `top` reaches `relative` (a file, or a directory when it ends in '/'):
// every directory on the way entered, then the entry itself taken or entered.
bool walk_reaches(const qgrep::FileFilter &filter, const std::string &top, const std::string &relative) {
  qgrep::DirState state = filter.start(top);
  std::string path = top;
  const bool is_dir = !relative.empty() && relative.back() == '/';
  const std::string trimmed = is_dir ? relative.substr(0, relative.size() - 1) : relative;
  size_t start = 0;
  for (;;) {
    const size_t slash = trimmed.find('/', start);
    const std::string name = trimmed.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (slash == std::string::npos) return is_dir ? filter.enter_dir(state, name) : filter.take_file(state, name);
    if (!filter.enter_dir(state, name)) return false;
    path += "/" + name;
    state = filter.descend(state, name, path);
    start = slash + 1;
  }
}

qgrep::FileFilter ignore_filter() {
  qgrep::FileFilter filter;
  filter.set_ignore_files(true);
  return filter;
}

// One .gitignore at the top and a path below it: does git ignore the path? Each row was checked
// with `git check-ignore` (and, for paths in ignored directories, `git ls-files -o`).
TEST(FileFilterTest, GitignorePatternsAsGitMatchesThem) {
  struct Case {
    const char *gitignore;
    const char *path;
    bool ignored;
  };
  const Case cases[] = {
      // Base names at any depth; a slash anchors to the file's directory.
      {"*.o\n", "a/b/x.o", true},
      {"x.o\n", "a/x.o", true},
      {"a/x.o\n", "b/a/x.o", false},
      {"a/x.o\n", "a/x.o", true},
      {"/x.o\n", "a/x.o", false},
      {"/x.o\n", "x.o", true},
      // A trailing slash: directories only; everything below an ignored directory is ignored,
      // and no negation brings it back.
      {"b/\n", "a/b", false},
      {"b/\n", "a/b/", true},
      {"b/\n", "a/b/q", true},
      {"a/\n!a/f\n", "a/f", true},
      {"*.o\n!a/f.o\n", "a/f.o", false},
      {"*.o\n!a/f.o\n", "f.o", true},
      // The later line wins.
      {"!f\nf\n", "f", true},
      {"f\n!f\n", "f", false},
      // `*`, `?` and brackets stay in one component; `**` crosses them.
      {"a/*\n", "a/b/c", true},  // a/b is a directory the pattern ignores
      {"a/*/c\n", "a/b/d/c", false},
      {"a?b\n", "a/b", false},
      {"a[/]b\n", "a/b", false},
      {"a[!x]b\n", "a/b", false},
      {"a/**/q\n", "a/q", true},
      {"a/**/q\n", "a/b/c/q", true},
      {"**/q\n", "b/q", true},
      {"a/**\n", "a/b/q", true},
      {"a/**\n", "a", false},
      {"a**\n", "ab/q", true},  // `**` not between slashes is `*`: matches the directory ab
      {"x/**y\n", "x/a/by", false},
      // Brackets.
      {"[ab]\n", "b", true},
      {"[!a]\n", "a", false},
      {"[^a]\n", "b", true},
      {"[a-c]x\n", "bx", true},
      {"[]a]\n", "]", true},
      {"[a-]\n", "-", true},
      {"[\\]]\n", "]", true},
      {"[[:digit:]]\n", "7", true},
      {"[[:bogus:]]\n", "b", false},
      {"[ab\n", "[ab", false},  // unterminated: matches nothing
      // Escapes, comments, spaces, line ends.
      {"\\#x\n", "#x", true},
      {"#x\n", "#x", false},
      {"\\!n\n", "!n", true},
      {"sp \n", "sp", true},
      {"sp\\ \n", "sp ", true},
      {"sp\\ \n", "sp", false},
      {"tr\\\n", "tr\\", false},  // a trailing backslash matches nothing
      {"crl\r\n", "crl", true},
      {"\xEF\xBB\xBFq\n", "q", true},
      {"q", "q", true},  // no final newline
  };
  for (const Case &c : cases) {
    TempDir dir;
    dir.write(".gitignore", c.gitignore);
    std::string path = c.path;
    if (path.back() == '/') dir.make_dirs(path);
    else dir.write(path, "x\n");
    EXPECT_EQ(!walk_reaches(ignore_filter(), dir.path(), path), c.ignored) << c.gitignore << " on " << c.path;
  }
}

TEST(FileFilterTest, DeeperIgnoreFilesAndDotIgnoreWinOverShallowerAndInfoExclude) {
  TempDir dir;
  dir.make_dirs(".git/info");
  dir.write(".git/info/exclude", "*.log\nkeep.tmp\n");
  dir.write(".gitignore", "*.tmp\n!keep.log\n");
  dir.write("sub/.gitignore", "!*.tmp\nx.c\n");
  dir.write("sub/.ignore", "!x.c\ny.c\n");
  for (const char *name : {"a.tmp", "keep.tmp", "a.log", "keep.log", "sub/a.tmp", "sub/x.c", "sub/y.c", "sub/z.log"})
    dir.write(name, "x\n");
  const qgrep::FileFilter filter = ignore_filter();
  EXPECT_FALSE(walk_reaches(filter, dir.path(), "a.tmp"));
  EXPECT_FALSE(walk_reaches(filter, dir.path(), "keep.tmp"));  // info/exclude and .gitignore agree
  EXPECT_FALSE(walk_reaches(filter, dir.path(), "a.log"));     // info/exclude
  EXPECT_TRUE(walk_reaches(filter, dir.path(), "keep.log"));   // .gitignore over info/exclude
  EXPECT_TRUE(walk_reaches(filter, dir.path(), "sub/a.tmp"));  // the deeper file over the top one
  EXPECT_TRUE(walk_reaches(filter, dir.path(), "sub/x.c"));    // .ignore over .gitignore
  EXPECT_FALSE(walk_reaches(filter, dir.path(), "sub/y.c"));
  EXPECT_FALSE(walk_reaches(filter, dir.path(), "sub/z.log"));
  EXPECT_FALSE(walk_reaches(filter, dir.path(), ".git/"));  // never walked
  EXPECT_TRUE(walk_reaches(filter, dir.path(), ".gitignore"));
}

TEST(FileFilterTest, RulesAboveTheStartApplyInsideARepositoryOnly) {
  TempDir dir;
  dir.write("repo/.gitignore", "*.o\n/src/gen/\nsrc/*.tmp\n");
  dir.make_dirs("repo/.git/info");
  dir.write("repo/.git/info/exclude", "*.bak\n");
  for (const char *name : {"repo/src/a.o", "repo/src/a.c", "repo/src/gen/g.c", "repo/src/x.tmp", "repo/src/x.bak"})
    dir.write(name, "x\n");
  const qgrep::FileFilter filter = ignore_filter();
  const std::string src = dir.path() + "/repo/src";
  EXPECT_FALSE(walk_reaches(filter, src, "a.o"));
  EXPECT_TRUE(walk_reaches(filter, src, "a.c"));
  EXPECT_FALSE(walk_reaches(filter, src, "gen/"));  // anchored at the repository's top
  EXPECT_FALSE(walk_reaches(filter, src, "x.tmp"));
  EXPECT_FALSE(walk_reaches(filter, src, "x.bak"));
  // Without a repository only the walk's own directories count.
  TempDir plain;
  plain.write(".gitignore", "*.o\n");
  plain.write("src/a.o", "x\n");
  EXPECT_TRUE(walk_reaches(filter, plain.path() + "/src", "a.o"));
  EXPECT_FALSE(walk_reaches(filter, plain.path(), "src/a.o"));
}

TEST(FileFilterTest, NestedRepositoriesAndWorktreesHaveTheirOwnRules) {
  TempDir dir;
  dir.make_dirs("outer/.git/info");
  dir.write("outer/.git/info/exclude", "*.x\n");
  dir.write("outer/.gitignore", "*.o\n");
  dir.make_dirs("outer/inner/.git/info");
  dir.write("outer/inner/.git/info/exclude", "*.y\n");
  for (const char *name : {"outer/a.o", "outer/inner/a.o", "outer/inner/a.x", "outer/inner/a.y"}) dir.write(name, "x\n");
  const qgrep::FileFilter filter = ignore_filter();
  const std::string outer = dir.path() + "/outer";
  EXPECT_FALSE(walk_reaches(filter, outer, "a.o"));
  EXPECT_TRUE(walk_reaches(filter, outer, "inner/a.o"));  // the outer rules stop at inner's .git
  EXPECT_TRUE(walk_reaches(filter, outer, "inner/a.x"));
  EXPECT_FALSE(walk_reaches(filter, outer, "inner/a.y"));
  // A linked worktree: `.git` is a file naming the worktree's metadata, whose "commondir" names
  // the repository that holds info/exclude.
  dir.make_dirs("main/.git/info");
  dir.make_dirs("main/.git/worktrees/wt");
  dir.write("main/.git/info/exclude", "*.z\n");
  dir.write("main/.git/worktrees/wt/commondir", "../..\n");
  dir.write("wt/.git", "gitdir: " + dir.path() + "/main/.git/worktrees/wt\n");
  dir.write("wt/sub/a.z", "x\n");
  dir.write("wt/sub/a.c", "x\n");
  EXPECT_FALSE(walk_reaches(filter, dir.path() + "/wt", "sub/a.z"));
  EXPECT_FALSE(walk_reaches(filter, dir.path() + "/wt/sub", "a.z"));
  EXPECT_TRUE(walk_reaches(filter, dir.path() + "/wt/sub", "a.c"));
}

TEST(FileFilterTest, HiddenNamesAndOddIgnoreFiles) {
  TempDir dir;
  dir.write(".hidden/a", "x\n");
  dir.write(".dot", "x\n");
  dir.make_dirs(".gitignore");  // a directory where an ignore file would be
  ::mkfifo((dir.path() + "/.ignore").c_str(), 0644);  // must not hold up the walk
  dir.write("a", "x\n");
  qgrep::FileFilter filter = ignore_filter();
  std::vector<std::string> messages;
  filter.start(dir.path(), &messages);
  EXPECT_TRUE(messages.empty());
  EXPECT_TRUE(walk_reaches(filter, dir.path(), ".hidden/a"));
  filter.set_skip_hidden(true);
  EXPECT_FALSE(walk_reaches(filter, dir.path(), ".hidden/"));
  EXPECT_FALSE(walk_reaches(filter, dir.path(), ".dot"));
  EXPECT_TRUE(walk_reaches(filter, dir.path(), "a"));
  // The hidden-name rule is for what the walk finds, not for a directory the user names.
  EXPECT_TRUE(walk_reaches(filter, dir.path() + "/.hidden", "a"));
}

// grep's options, each row checked with `grep -rl ''` (walk) or `grep -l ''` (operands) in the
// C.UTF-8 locale.
TEST(FileFilterTest, GrepOptionsAsGrepAppliesThem) {
  struct Option {
    char kind;  // 'i' --include, 'e' --exclude, 'd' --exclude-dir
    const char *glob;
  };
  struct Case {
    std::vector<Option> options;
    const char *name;
    char where;  // 'f' a file of the walk, 'd' a directory of the walk, 'F'/'D' operands
    bool taken;
  };
  const Case cases[] = {
      {{{'i', "*.c"}}, "a.c", 'f', true},
      {{{'i', "*.c"}}, "b.h", 'f', false},
      {{{'i', "*.c"}}, "sub", 'd', true},  // --include never keeps a directory out
      // The last matching option wins; with none matching, the first one's kind decides.
      {{{'i', "*.c"}, {'e', "a*"}}, "a.c", 'f', false},
      {{{'e', "a*"}, {'i', "*.c"}}, "a.c", 'f', true},
      {{{'e', "a*"}, {'i', "*.c"}}, "b.h", 'f', true},
      {{{'i', "zz"}, {'e', "*.c"}}, "b.h", 'f', false},
      // The walk matches base names; operands their whole name or a tail after a slash.
      {{{'e', "sub/a.c"}}, "a.c", 'f', true},
      {{{'e', "a.c"}}, "./d/sub/a.c", 'F', false},
      {{{'e', "sub/a.c"}}, "./d/sub/a.c", 'F', false},
      {{{'e', "d*"}}, "d/a.c", 'F', false},  // `*` crosses `/`
      {{{'i', "*.c"}}, "d/b.h", 'F', false},
      {{{'d', "d"}}, "d", 'D', false},
      {{{'d', "d"}}, "d/", 'D', true},
      {{{'d', "sub"}}, "d//sub", 'D', false},
      {{{'d', "sub/"}}, "sub", 'd', false},
      {{{'d', "d/sub"}}, "sub", 'd', true},
      {{{'d', "."}}, ".", 'D', false},
      // Globs: UTF-8 characters or bytes, brackets, escapes, plain strings.
      {{{'i', "?"}}, "\xC3\xA9", 'f', true},
      {{{'i', "??"}}, "\xC3\xA9", 'f', true},
      {{{'i', "??"}}, "\xFF\xC3\xA9", 'f', false},
      {{{'i', "[[:alpha:]]*"}}, "\xC3\xA9.c", 'f', true},
      {{{'i', "[[:lower:]]"}}, "\xC7\x85", 'f', true},  // U+01C5, a titlecase letter
      {{{'i', "[[:punct:]]"}}, "\xE2\x82\xAC", 'f', true},  // the euro sign
      {{{'i', "[[:space:]]"}}, "\xC2\xA0", 'f', false},  // no-break space
      {{{'i', "[!a]*"}}, "ab", 'f', false},
      {{{'i', "[^a]*"}}, "b", 'f', true},
      {{{'i', "[[:foo:]].c"}}, "a.c", 'f', false},
      {{{'i', "[a[:foo:]]"}}, "a", 'f', true},  // the bad class is never reached
      {{{'i', "[a.c"}}, "[a.c", 'f', true},      // unterminated: a plain `[`
      {{{'i', "[1["}}, "[1[", 'f', true},
      {{{'i', "[a-"}}, "[a-", 'f', false},       // a range without its end loses
      {{{'i', "[x\\]]"}}, "x", 'f', true},
      {{{'i', "a.c\\"}}, "a.c\\", 'f', true},    // no wildcard: a plain string, the backslash kept
      {{{'i', "a]\\"}}, "a]\\", 'f', true},
      {{{'i', "a*\\"}}, "ab\\", 'f', false},     // with a wildcard the backslash loses
      {{{'i', "a\\*c"}}, "a*c", 'f', true},
      {{{'i', "[[.a.]].c"}}, "a.c", 'f', true},
      {{{'i', "[[=a=]].c"}}, "a.c", 'f', true},
  };
  for (const Case &c : cases) {
    qgrep::FileFilter filter;
    std::string description;
    for (const Option &option : c.options) {
      if (option.kind == 'i') filter.add_include(option.glob);
      if (option.kind == 'e') filter.add_exclude(option.glob);
      if (option.kind == 'd') filter.add_exclude_dir(option.glob);
      description += std::string(" -") + option.kind + " " + option.glob;
    }
    const qgrep::DirState top;
    bool taken = false;
    switch (c.where) {
      case 'f': taken = filter.take_file(top, c.name); break;
      case 'd': taken = filter.enter_dir(top, c.name); break;
      case 'F': taken = filter.take_operand_file(c.name); break;
      case 'D': taken = filter.enter_operand_dir(c.name); break;
    }
    EXPECT_EQ(taken, c.taken) << description << " on " << c.name << " (" << c.where << ")";
  }
}

TEST(FileFilterTest, ExcludeFromReadsGlobsAndReportsUnreadableFiles) {
  TempDir dir;
  dir.write("list", "  a.c\n\n*.h  \r\n\t\nb*");
  qgrep::FileFilter filter;
  std::string error;
  ASSERT_TRUE(filter.add_exclude_from(dir.path() + "/list", error));
  const qgrep::DirState top;
  EXPECT_TRUE(filter.take_file(top, "a.c"));  // leading spaces are part of the glob
  EXPECT_FALSE(filter.take_file(top, "x.h"));
  EXPECT_FALSE(filter.take_file(top, "bc"));
  EXPECT_TRUE(filter.take_file(top, "c"));
  EXPECT_FALSE(filter.add_exclude_from(dir.path() + "/missing", error));
  EXPECT_EQ(error, dir.path() + "/missing: No such file or directory");
  EXPECT_FALSE(filter.add_exclude_from(dir.path(), error));
  EXPECT_EQ(error, dir.path() + ": Is a directory");
}

}  // namespace
