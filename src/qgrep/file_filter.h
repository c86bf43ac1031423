// Which files a qgrep tree walk takes: grep's selection options and the ignore files of a tree.
//
// The walk (one function that lists a directory and recurses, on one thread or several) asks the
// filter once per entry and keeps a DirState per directory it is in: the state of a directory is
// made once, when the walk descends into it, and holds the compiled rules of that directory's
// ignore files and of every directory above it. A FileFilter and its DirStates are immutable once
// made, so any number of threads may ask them at once; a state may outlive the walk that made it.
//
// Typical use:
//
//   FileFilter filter;                        // then the options, in command-line order
//   filter.add_include("*.c");  filter.set_ignore_files(true);
//   // a file operand:       if (filter.take_operand_file(name)) search(name);
//   // a directory operand:  if (filter.enter_operand_dir(name)) walk(name, filter.start(name));
//   void walk(const std::string &path, const DirState &dir) {
//     for (each entry `name` of path) {
//       if (is a directory) {
//         if (filter.enter_dir(dir, name)) walk(path + "/" + name, filter.descend(dir, name, path + "/" + name));
//       } else if (filter.take_file(dir, name)) search(path + "/" + name);
//     }
//   }
//
// Messages (a --exclude-from file that cannot be read, an ignore file that exists but cannot be
// read) come back as "NAME: reason"; the caller writes them after "qgrep: ".
//
// Tested by tests/qgrep/file_filter_test.cpp (the fine points of both glob dialects and of the
// ignore files, operands, repositories and worktrees), tests/qgrep/ignore_random.py (random trees
// with random ignore files against `git ls-files --others --exclude-standard`) and
// tests/qgrep/grep_options_random.py (random trees and options against `grep -r`).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qgrep {

class FileFilter;

namespace file_filter_detail {
struct GrepRuleList;
struct IgnoreRuleSet;
}  // namespace file_filter_detail

// Where the walk is: the ignore rules that apply in one directory. Cheap to copy (the rules are
// shared, never copied); the default state applies no ignore rules.
class DirState {
 public:
  DirState() = default;

 private:
  friend class FileFilter;
  // The rule sets of this directory and the ones above it, the deepest first.
  std::shared_ptr<const file_filter_detail::IgnoreRuleSet> rules_;
  // This directory's path from the top of its repository (or of the walk, outside a repository),
  // "" at the top, else ending in '/'. Anchored ignore patterns are matched against it.
  std::string path_from_top_;
};

class FileFilter {
 public:
  FileFilter();
  ~FileFilter();
  FileFilter(FileFilter &&) noexcept;
  FileFilter &operator=(FileFilter &&) noexcept;

  // ---- grep's options, called in the order of the command line ----
  //
  // A glob has grep's wildcards: `*` (any text, `/` included), `?` (one character), `[...]`
  // (a bracket expression: ranges, `!` or `^` to negate, [:class:], [=c=], [.c.]), `\` to quote.
  // A name matches when it matches byte by byte or, both being valid UTF-8, character by
  // character (as the C library's matcher does in a UTF-8 locale: `??` takes "é"). A file
  // found by the walk is matched by its base name; a file or directory named on the command
  // line by its whole name or by any tail of it that starts right after a `/`.
  //
  // --include, --exclude and --exclude-from make one list: the last glob that matches a file
  // decides (taken for --include, skipped for the others); a file that none matches is skipped
  // when the first of them was an --include, else taken.
  void add_include(std::string_view glob);
  void add_exclude(std::string_view glob);
  // The lines of `file` as --exclude globs: trailing white space dropped, blank lines skipped.
  // False when the file cannot be read, with `error` set to "FILE: reason".
  bool add_exclude_from(const std::string &file, std::string &error);
  // Directories whose (base or whole, as above) name matches are neither walked nor entered.
  // Trailing slashes of the glob do not count.
  void add_exclude_dir(std::string_view glob);

  // ---- the tree's own rules ----
  //
  // Ignore files as git applies them: .gitignore and .ignore (same syntax, .ignore winning over
  // .gitignore of the same directory) in every directory of the walk and, inside a repository,
  // in the directories from the top of the repository down to where the walk starts; the
  // repository's info/exclude below them all. A deeper file wins over the files above it, a later
  // line over the lines before it. A directory holding `.git` starts a repository of its own, with
  // none of the rules from above it. Anything named `.git` is skipped.
  void set_ignore_files(bool on);
  // Names that begin with a dot (files and directories) are skipped.
  void set_skip_hidden(bool on);

  // ---- operands ----
  //
  // A name given on the command line: only grep's options apply to it (the ignore rules and the
  // hidden-name rule act on what the walk finds, never on what the user named).
  bool take_operand_file(std::string_view name) const;
  // A directory given on the command line. The current directory that -r walks when no operand
  // is given is walked without asking.
  bool enter_operand_dir(std::string_view name) const;

  // ---- the walk ----
  //
  // The state of a directory that the walk starts from (an operand, or "."), given by its path.
  // Reads its ignore files and, inside a repository, those of the directories above it.
  // Unreadable ignore files are skipped, with a message added to `messages` when it is not null.
  DirState start(const std::string &dir_path, std::vector<std::string> *messages = nullptr) const;
  // Whether the walk takes file `name` (a base name) of the directory of state `dir`.
  bool take_file(const DirState &dir, std::string_view name) const;
  // Whether the walk enters directory `name` (a base name) of the directory of state `dir`.
  bool enter_dir(const DirState &dir, std::string_view name) const;
  // The state of directory `name` of `dir`, whose path (to open its ignore files) is `dir_path`.
  DirState descend(const DirState &dir, std::string_view name, const std::string &dir_path,
                   std::vector<std::string> *messages = nullptr) const;

 private:
  bool ignored(const DirState &dir, std::string_view name, bool is_dir) const;

  std::unique_ptr<file_filter_detail::GrepRuleList> file_rules_;  // --include, --exclude(-from)
  std::unique_ptr<file_filter_detail::GrepRuleList> dir_rules_;   // --exclude-dir
  bool use_ignore_files_ = false;
  bool skip_hidden_ = false;
};

}  // namespace qgrep
