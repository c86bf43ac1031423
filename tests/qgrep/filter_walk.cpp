// A tree walk as qgrep makes it, for the random tests: prints every file that the FileFilter lets
// the walk take, one a line, so that tests/qgrep/ignore_random.py can compare it with git and
// tests/qgrep/grep_options_random.py with `grep -rl ''`.
//
// Usage: qgrep_filter_walk [--include=G] [--exclude=G] [--exclude-from=F] [--exclude-dir=G]
//                          [--gitignore] [--skip-hidden] [--] [operand...]
// Operands as grep -r takes them: a file is taken or not by its name, a directory walked; no
// operand walks "." and prints names without "./". Symbolic links met in the walk are not followed.
// Exit status 0, or 2 after a message on standard error.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qgrep/file_filter.h"

namespace {

void print_messages(const std::vector<std::string> &messages) {
  for (const std::string &message : messages) std::fprintf(stderr, "qgrep: %s\n", message.c_str());
}

// `prefix` is what goes before an entry's name when it is printed ("" for the implicit ".").
void walk(const qgrep::FileFilter &filter, const std::string &path, const std::string &prefix,
          const qgrep::DirState &state) {
  DIR *dir = ::opendir(path.c_str());
  if (!dir) {
    std::fprintf(stderr, "qgrep: %s: %s\n", path.c_str(), std::strerror(errno));
    return;
  }
  std::vector<std::string> names;
  while (const dirent *entry = ::readdir(dir))
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
  ::closedir(dir);
  for (const std::string &name : names) {
    const std::string child = path + "/" + name;
    struct stat st;
    if (::lstat(child.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (!filter.enter_dir(state, name)) continue;
      std::vector<std::string> messages;
      const qgrep::DirState child_state = filter.descend(state, name, child, &messages);
      print_messages(messages);
      walk(filter, child, prefix + name + "/", child_state);
    } else if (S_ISREG(st.st_mode) && filter.take_file(state, name)) {
      std::printf("%s%s\n", prefix.c_str(), name.c_str());
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  qgrep::FileFilter filter;
  std::vector<std::string> operands;
  bool options_done = false;
  for (int i = 1; i < argc; i++) {
    const std::string arg = argv[i];
    auto value = [&](const char *option) -> const char * {
      const size_t length = std::strlen(option);
      return arg.compare(0, length, option) == 0 ? argv[i] + length : nullptr;
    };
    if (options_done || arg.empty() || arg[0] != '-') {
      operands.push_back(arg);
    } else if (arg == "--") {
      options_done = true;
    } else if (const char *glob = value("--include=")) {
      filter.add_include(glob);
    } else if (const char *glob = value("--exclude=")) {
      filter.add_exclude(glob);
    } else if (const char *glob = value("--exclude-dir=")) {
      filter.add_exclude_dir(glob);
    } else if (const char *file = value("--exclude-from=")) {
      std::string error;
      if (!filter.add_exclude_from(file, error)) {
        std::fprintf(stderr, "qgrep: %s\n", error.c_str());
        return 2;
      }
    } else if (arg == "--gitignore") {
      filter.set_ignore_files(true);
    } else if (arg == "--skip-hidden") {
      filter.set_skip_hidden(true);
    } else {
      std::fprintf(stderr, "qgrep_filter_walk: unknown option %s\n", arg.c_str());
      return 2;
    }
  }
  if (operands.empty()) {
    std::vector<std::string> messages;
    const qgrep::DirState state = filter.start(".", &messages);
    print_messages(messages);
    walk(filter, ".", "", state);
  }
  for (const std::string &operand : operands) {
    struct stat st;
    if (::stat(operand.c_str(), &st) != 0) {
      std::fprintf(stderr, "qgrep: %s: %s\n", operand.c_str(), std::strerror(errno));
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      if (!filter.enter_operand_dir(operand)) continue;
      std::vector<std::string> messages;
      const qgrep::DirState state = filter.start(operand, &messages);
      print_messages(messages);
      walk(filter, operand, operand.back() == '/' ? operand : operand + "/", state);
    } else if (filter.take_operand_file(operand)) {
      std::printf("%s\n", operand.c_str());
    }
  }
  return 0;
}
