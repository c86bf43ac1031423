// Which files a qgrep tree walk takes: grep's --include/--exclude/--exclude-dir globs and the
// ignore files (.gitignore, .ignore, info/exclude) of the tree, as the two tools apply them.
//
// Two glob dialects live here, each matched as its own tool matches it:
// - grep's globs: `*` crosses `/`, brackets follow the C library's rules (an unterminated `[` is
//   a plain character, an unknown class makes the glob lose), and a name matches when it
//   matches byte by byte or, both sides being valid UTF-8, code point by code point. A glob
//   without wildcards is a plain string (its escapes removed, a trailing backslash kept).
// - ignore patterns: bytes; `*`, `?` and brackets never cross `/`; `**` in a directory position
//   crosses it (and `**/` may match no directory at all); a malformed bracket or a trailing
//   backslash makes a pattern match nothing.
//
// Why it is cheap: every pattern is compiled once (grep's when the option is read, a directory's
// ignore files when the walk descends into it). The common shapes have a fast path: a plain name
// is one comparison, `*.ext` one tail comparison. An entry is tested against the ignore rules
// from the deepest directory up, the last line first, and the first pattern that matches decides,
// so the usual entry costs one pass over short patterns and the whole path is joined only when a
// pattern with a slash needs it. Directories without ignore files share their parent's rules.
//
// Invariants: nothing here changes after it is made (FileFilter after its options, a rule set
// once read), so threads share them freely; every index into a pattern or a name is bounds
// checked (a pattern is read through `at`, which gives 0 past the end, like a NUL terminator).
//
// Tested by tests/qgrep/file_filter_test.cpp, tests/qgrep/ignore_random.py (against git) and
// tests/qgrep/grep_options_random.py (against grep).
#include "qgrep/file_filter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bitset>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>

#include <utf8proc.h>

namespace qgrep {
namespace file_filter_detail {
namespace {

// ---------------------------------------------------------------------------------------------
// Small helpers

// The byte at `i` of `s`, 0 past its end: pattern parsers read ahead as C parsers read a
// terminated string, never out of bounds.
unsigned char at(std::string_view s, size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0; }

// Decodes the UTF-8 character at `pos`: its code point and length, or length 0 when the bytes
// there are no valid character (overlong forms, surrogates and values past U+10FFFF are invalid).
std::pair<uint32_t, size_t> decode_utf8(std::string_view s, size_t pos) {
  const unsigned char b0 = at(s, pos);
  if (b0 < 0x80) return {b0, 1};
  size_t len;
  uint32_t cp, min;
  if ((b0 & 0xE0) == 0xC0) len = 2, cp = b0 & 0x1F, min = 0x80;
  else if ((b0 & 0xF0) == 0xE0) len = 3, cp = b0 & 0x0F, min = 0x800;
  else if ((b0 & 0xF8) == 0xF0) len = 4, cp = b0 & 0x07, min = 0x10000;
  else return {0, 0};
  if (pos + len > s.size()) return {0, 0};
  for (size_t k = 1; k < len; k++) {
    const unsigned char b = at(s, pos + k);
    if ((b & 0xC0) != 0x80) return {0, 0};
    cp = cp << 6 | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
  return {cp, len};
}

bool valid_utf8(std::string_view s) {
  for (size_t pos = 0; pos < s.size();) {
    if (static_cast<unsigned char>(s[pos]) < 0x80) { pos++; continue; }
    const size_t len = decode_utf8(s, pos).second;
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

// Reads a whole small file (an ignore file, an --exclude-from list, a .git file). Returns nullopt
// with errno set when it cannot be opened or read. With `regular_only` anything but a regular
// file is refused with EISDIR, and the file is opened without blocking, so a FIFO in the place of
// an ignore file cannot hold up the walk. Otherwise "-" is standard input.
std::optional<std::string> read_small_file(const std::string &path, bool regular_only) {
  const bool standard_input = path == "-" && !regular_only;
  const int fd = standard_input ? 0 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (regular_only ? O_NONBLOCK : 0));
  if (fd < 0) return std::nullopt;
  std::string text;
  bool ok = true;
  struct stat st;
  if (regular_only && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    errno = EISDIR;
    ok = false;
  }
  char buffer[65536];
  while (ok) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = false;
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  const int saved = errno;
  if (!standard_input) ::close(fd);
  errno = saved;
  if (!ok) return std::nullopt;
  return text;
}

// "NAME: reason" for errno, in the C library's words (through its thread-safe form).
std::string errno_message(const std::string &name) { return name + ": " + std::generic_category().message(errno); }

// ---------------------------------------------------------------------------------------------
// grep's globs

enum class CharClass { none, alnum, alpha, blank, cntrl, digit, graph, lower, print, punct, space, upper, xdigit };

CharClass char_class_named(std::string_view name) {
  static constexpr std::pair<std::string_view, CharClass> names[] = {
      {"alnum", CharClass::alnum}, {"alpha", CharClass::alpha}, {"blank", CharClass::blank},
      {"cntrl", CharClass::cntrl}, {"digit", CharClass::digit}, {"graph", CharClass::graph},
      {"lower", CharClass::lower}, {"print", CharClass::print}, {"punct", CharClass::punct},
      {"space", CharClass::space}, {"upper", CharClass::upper}, {"xdigit", CharClass::xdigit}};
  for (const auto &[text, cls] : names)
    if (text == name) return cls;
  return CharClass::none;
}

// Class membership as the C library's UTF-8 locale has it: the ASCII characters by their C
// definitions, the others by their Unicode category. In byte mode (`wide` false) a byte past
// ASCII is in no class, as it is no character of a UTF-8 locale.
bool in_char_class(uint32_t c, CharClass cls, bool wide) {
  if (c < 0x80) {
    const bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z', digit = c >= '0' && c <= '9';
    const bool space = c == ' ' || (c >= '\t' && c <= '\r');
    const bool print = c >= 0x20 && c < 0x7F;
    switch (cls) {
      case CharClass::alnum: return upper || lower || digit;
      case CharClass::alpha: return upper || lower;
      case CharClass::blank: return c == ' ' || c == '\t';
      case CharClass::cntrl: return c < 0x20 || c == 0x7F;
      case CharClass::digit: return digit;
      case CharClass::graph: return print && c != ' ';
      case CharClass::lower: return lower;
      case CharClass::print: return print;
      case CharClass::punct: return print && c != ' ' && !upper && !lower && !digit;
      case CharClass::space: return space;
      case CharClass::upper: return upper;
      case CharClass::xdigit: return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      case CharClass::none: return false;
    }
    return false;
  }
  if (!wide) return false;
  const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  const bool letter = category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_LO;
  const bool separator = category >= UTF8PROC_CATEGORY_ZS && category <= UTF8PROC_CATEGORY_ZP;
  const bool control = category == UTF8PROC_CATEGORY_CC;
  const bool unassigned = category == UTF8PROC_CATEGORY_CN || category == UTF8PROC_CATEGORY_CS;
  const bool printable = !control && !unassigned && category != UTF8PROC_CATEGORY_ZL && category != UTF8PROC_CATEGORY_ZP;
  const bool space = separator && c != 0xA0 && c != 0x2007 && c != 0x202F;  // no-break spaces are not space
  switch (cls) {
    case CharClass::alnum:
    case CharClass::alpha: return letter || (category >= UTF8PROC_CATEGORY_ND && category <= UTF8PROC_CATEGORY_NL);
    case CharClass::blank: return space && category == UTF8PROC_CATEGORY_ZS;
    case CharClass::cntrl: return control || category == UTF8PROC_CATEGORY_ZL || category == UTF8PROC_CATEGORY_ZP;
    case CharClass::digit: return false;
    case CharClass::graph: return printable && !space;
    case CharClass::lower: return category == UTF8PROC_CATEGORY_LL || category == UTF8PROC_CATEGORY_LT;
    case CharClass::print: return printable;
    case CharClass::punct:
      return printable && !space && !letter && !(category >= UTF8PROC_CATEGORY_ND && category <= UTF8PROC_CATEGORY_NL);
    case CharClass::space: return space;
    case CharClass::upper: return category == UTF8PROC_CATEGORY_LU || category == UTF8PROC_CATEGORY_LT;
    case CharClass::xdigit: return false;
    case CharClass::none: return false;
  }
  return false;
}

// A pattern as a row of characters (code points or bytes) ending in 0, so the bracket parser
// reads it as the C library's matcher reads its terminated string.
using CharRow = std::vector<uint32_t>;

// Longest class name the parser looks for before it gives the bracket up as ill-formed.
constexpr size_t CHAR_CLASS_MAX_LENGTH = 256;

enum class BracketResult { matched, no_match, unterminated };

// The end of a range whose start is `low`, at index `p` (right after the `-`): sets `matched`
// when `fc` lies in the range. False when the range has no end, which makes the glob lose.
bool match_range_end(const CharRow &pat, size_t &p, uint32_t low, uint32_t fc, bool &matched) {
  auto ch = [&](size_t i) { return i < pat.size() ? pat[i] : 0u; };
  uint32_t end = ch(p++);
  if (end == '\\') end = ch(p++);
  if (end == 0) return false;
  if (end == '[' && ch(p) == '.') {
    size_t q = p, length = 0;
    for (;;) {
      const uint32_t d = ch(++q);
      if (d == '.' && ch(q + 1) == ']') { q += 2; break; }
      if (d == 0) return false;
      length++;
    }
    if (length != 1) return false;
    end = ch(p + 1);
    p = q;
  }
  if (low <= fc && fc <= end) matched = true;
  return true;
}

// One bracket expression of a grep glob against character `fc`. `p` indexes the character after
// the `[`; on a match, `next` is the index after the closing `]`. The order of the tests and
// their outcomes (an unknown class or a dangling range loses, an unterminated bracket is a plain
// `[`) are those of the C library's matcher.
BracketResult match_bracket(const CharRow &pat, size_t p, uint32_t fc, bool wide, size_t &next) {
  auto ch = [&](size_t i) { return i < pat.size() ? pat[i] : 0u; };
  const bool negate = ch(p) == '!' || ch(p) == '^';
  if (negate) p++;
  uint32_t c = ch(p++);
  bool matched = false;
  for (;;) {
    bool normal = false;
    if (c == '\\') {
      if (ch(p) == 0) return BracketResult::no_match;
      c = ch(p++);
      normal = true;
    } else if (c == '[' && ch(p) == ':') {
      const size_t start = p;
      std::string name;
      bool is_class = true;
      for (;;) {
        if (name.size() == CHAR_CLASS_MAX_LENGTH) return BracketResult::no_match;
        c = ch(++p);
        if (c == ':' && ch(p + 1) == ']') { p += 2; break; }
        if (c < 'a' || c >= 'z') { is_class = false; break; }
        name.push_back(static_cast<char>(c));
      }
      if (!is_class) {
        p = start;
        c = '[';
        normal = true;
      } else {
        const CharClass cls = char_class_named(name);
        if (cls == CharClass::none) return BracketResult::no_match;
        if (in_char_class(fc, cls, wide)) { matched = true; break; }
        c = ch(p++);
      }
    } else if (c == 0) {
      return BracketResult::unterminated;
    } else if (c == '[' && ch(p) == '=') {
      // [=c=]: an equivalence class of one character is that character.
      if (ch(p + 1) != 0 && ch(p + 2) == '=' && ch(p + 3) == ']') {
        if (fc == ch(p + 1)) { p += 4; matched = true; break; }
        p += 4;
        c = ch(p++);
      } else {
        c = '[';
        normal = true;
      }
    } else if (c == '[' && ch(p) == '.') {
      // [.c.]: a collating symbol of one character; longer names lose.
      size_t q = p, length = 0;
      for (;;) {
        const uint32_t d = ch(++q);
        if (d == '.' && ch(q + 1) == ']') { q += 2; break; }
        if (d == 0) return BracketResult::no_match;
        length++;
      }
      if (length != 1) return BracketResult::no_match;
      const uint32_t symbol = ch(p + 1);
      p = q;
      const bool is_range = ch(p) == '-' && ch(p + 1) != 0;
      if (!is_range && fc == symbol) { matched = true; break; }
      const uint32_t low = symbol;
      c = ch(p++);
      if (c == '-' && ch(p) != ']') {
        if (!match_range_end(pat, p, low, fc, matched)) return BracketResult::no_match;
        if (matched) break;
        c = ch(p++);
      }
    } else {
      normal = true;
    }
    if (normal) {
      const bool is_range = ch(p) == '-' && ch(p + 1) != 0 && ch(p + 1) != ']';
      if (!is_range && c == fc) { matched = true; break; }
      const uint32_t low = c;
      c = ch(p++);
      if (c == '-' && ch(p) != ']') {
        if (!match_range_end(pat, p, low, fc, matched)) return BracketResult::no_match;
        if (matched) break;
        c = ch(p++);
      }
    }
    if (c == ']') break;
  }
  if (!matched) {
    if (!negate) return BracketResult::no_match;
    next = p;
    return BracketResult::matched;
  }
  // Skip the rest of a bracket that matched; running off its end makes the `[` a plain one.
  for (;;) {
    c = ch(p++);
    if (c == 0) return BracketResult::unterminated;
    if (c == '\\') {
      if (ch(p) == 0) return BracketResult::no_match;
      p++;
    } else if (c == '[' && ch(p) == ':') {
      size_t q = p, length = 0;
      bool closed = false;
      for (;;) {
        if (length == CHAR_CLASS_MAX_LENGTH) return BracketResult::no_match;
        const uint32_t d = ch(++q);
        if (d == ':' && ch(q + 1) == ']') { closed = true; q += 2; break; }
        if (d < 'a' || d >= 'z') break;
        length++;
      }
      if (closed) p = q;
    } else if (c == '[' && ch(p) == '=') {
      if (ch(p + 1) != 0 && ch(p + 2) == '=' && ch(p + 3) == ']') p += 4;
    } else if (c == '[' && ch(p) == '.') {
      size_t q = p;
      for (;;) {
        const uint32_t d = ch(++q);
        if (d == '.' && ch(q + 1) == ']') { q += 2; break; }
        if (d == 0) return BracketResult::no_match;
      }
      p = q;
    } else if (c == ']') {
      break;
    }
  }
  if (negate) return BracketResult::no_match;
  next = p;
  return BracketResult::matched;
}

}  // namespace

// Whether a grep glob has wildcards, as grep's option reader decides it: one without them is
// looked up as a plain string rather than matched.
static bool grep_glob_has_wildcards(std::string_view glob) {
  for (size_t i = 0; i < glob.size(); i++) {
    const char c = glob[i];
    if (c == '\\') i += i + 1 < glob.size();
    else if (c == '?' || c == '*' || c == '[') return true;
  }
  return false;
}

// A glob of --include, --exclude, --exclude-from or --exclude-dir, compiled.
class GrepGlob {
 public:
  explicit GrepGlob(std::string_view glob) {
    has_wildcards_ = grep_glob_has_wildcards(glob);
    if (!has_wildcards_) {
      // The escapes are removed; a trailing backslash stays.
      for (size_t i = 0; i < glob.size(); i++) {
        if (glob[i] == '\\' && i + 1 < glob.size()) i++;
        literal_.push_back(glob[i]);
      }
      return;
    }
    for (unsigned char b : glob) bytes_.push_back(b);
    bytes_.push_back(0);
    for (unsigned char b : glob) glob_ascii_ &= b < 0x80;
    if (valid_utf8(glob)) {
      for (size_t pos = 0; pos < glob.size();) {
        const auto [cp, len] = decode_utf8(glob, pos);
        wide_.push_back(cp);
        pos += len;
      }
      wide_.push_back(0);
    }
    // `*` and then plain characters: a tail comparison.
    if (glob.size() > 1 && glob[0] == '*' && !grep_glob_has_wildcards(glob.substr(1)) &&
        glob.find('\\') == std::string_view::npos) {
      tail_only_ = true;
      literal_ = std::string(glob.substr(1));
    }
  }

  // Matches a name found by the walk (`anchored`: the whole base name) or one from the command
  // line (the whole name or a tail of it that starts right after a slash).
  bool matches(std::string_view name, bool anchored) const {
    if (!has_wildcards_) {
      for (std::string_view rest = name;;) {
        if (rest == literal_) return true;
        if (anchored) return false;
        const size_t slash = rest.find('/');
        if (slash == std::string_view::npos) return false;
        rest.remove_prefix(slash + 1);
      }
    }
    if (match_whole(name)) return true;
    if (anchored) return false;
    for (size_t i = 0; i < name.size(); i++)
      if (name[i] == '/' && at(name, i + 1) != '/' && match_whole(name.substr(i + 1))) return true;
    return false;
  }

 private:
  // The C library's matcher in a UTF-8 locale takes a name that its glob matches either byte by
  // byte or character by character (so `??` takes "é", and so does `?`).
  bool match_whole(std::string_view text) const {
    if (tail_only_)
      return text.size() >= literal_.size() && text.compare(text.size() - literal_.size(), literal_.size(), literal_) == 0;
    if (match_chars(bytes_, text, false)) return true;
    if (wide_.empty()) return false;
    bool ascii = true;
    for (unsigned char b : text) ascii &= b < 0x80;
    return !(ascii && glob_ascii_) && valid_utf8(text) && match_chars(wide_, text, true);
  }

  // The C library's matching of one glob against one text: the classic loop that remembers the last
  // `*` and retries it one character further, since every other item takes exactly one character.
  static bool match_chars(const CharRow &pat, std::string_view text, bool wide) {
    auto char_at = [&](size_t pos) -> std::pair<uint32_t, size_t> {
      if (!wide) return {static_cast<unsigned char>(text[pos]), 1};
      return decode_utf8(text, pos);
    };
    size_t p = 0, t = 0;
    bool have_star = false;
    size_t star_p = 0, star_t = 0;
    for (;;) {
      const uint32_t pc = pat[p];
      if (pc == '*') {
        while (pat[p] == '*') p++;
        have_star = true;
        star_p = p;
        star_t = t;
        continue;
      }
      bool step = false;
      if (t < text.size() && pc != 0) {
        const auto [fc, len] = char_at(t);
        if (pc == '?') {
          step = true, p++;
        } else if (pc == '\\') {
          if (pat[p + 1] != 0 && pat[p + 1] == fc) step = true, p += 2;
        } else if (pc == '[') {
          size_t next = 0;
          switch (match_bracket(pat, p + 1, fc, wide, next)) {
            case BracketResult::matched: step = true, p = next; break;
            case BracketResult::no_match: break;
            case BracketResult::unterminated:
              if (fc == '[') step = true, p++;
              break;
          }
        } else if (pc == fc) {
          step = true, p++;
        }
        if (step) {
          t += len;
          continue;
        }
      } else if (t == text.size() && pc == 0) {
        return true;
      }
      if (!have_star || star_t >= text.size()) return false;
      star_t += char_at(star_t).second;
      t = star_t;
      p = star_p;
    }
  }

  bool has_wildcards_ = false;
  bool tail_only_ = false;
  bool glob_ascii_ = true;
  std::string literal_;  // the plain string, or the tail of a `*tail` glob
  CharRow bytes_;        // the glob's bytes
  CharRow wide_;         // its code points, when it is valid UTF-8
};

// One list of grep's options: --include and --exclude(-from) globs, or --exclude-dir globs.
struct GrepRuleList {
  struct Rule {
    GrepGlob glob;
    bool include;
  };
  std::vector<Rule> rules;  // in command-line order

  // The last glob that matches decides; with none matching, a list that began with an
  // --include leaves the name out.
  bool excluded(std::string_view name, bool anchored) const {
    for (auto rule = rules.rbegin(); rule != rules.rend(); ++rule)
      if (rule->glob.matches(name, anchored)) return !rule->include;
    return !rules.empty() && rules.front().include;
  }
};

// ---------------------------------------------------------------------------------------------
// Ignore patterns

// One line of an ignore file, compiled into items that each take one byte, or any run of bytes.
class IgnorePattern {
 public:
  // `line` is a line without its newline, its carriage return or its trailing spaces.
  explicit IgnorePattern(std::string_view line) {
    if (at(line, 0) == '!') negated_ = true, line.remove_prefix(1);
    if (!line.empty() && line.back() == '/') dir_only_ = true, line.remove_suffix(1);
    basename_only_ = line.find('/') == std::string_view::npos;
    if (!basename_only_ && at(line, 0) == '/') line.remove_prefix(1);
    compile(line);
    if (basename_only_ && !never_) {
      // The common shapes: a plain name, `*` and a plain tail.
      bool all_literal = true;
      for (size_t i = 0; i < items_.size(); i++)
        if (items_[i].op != Op::byte && !(i == 0 && items_[i].op == Op::star)) all_literal = false;
      if (all_literal) {
        fast_ = items_.empty() || items_[0].op != Op::star ? Fast::whole : Fast::tail;
        for (const Item &item : items_)
          if (item.op == Op::byte) fast_text_.push_back(static_cast<char>(item.byte));
      }
    }
  }

  bool negated() const { return negated_; }
  bool dir_only() const { return dir_only_; }
  bool basename_only() const { return basename_only_; }

  // Matches a base name (basename_only) or a path relative to the ignore file's directory.
  bool matches(std::string_view text) const {
    if (never_) return false;
    switch (fast_) {
      case Fast::whole: return text == fast_text_;
      case Fast::tail:
        return text.size() >= fast_text_.size() &&
               text.compare(text.size() - fast_text_.size(), fast_text_.size(), fast_text_) == 0;
      case Fast::none: break;
    }
    return match_from(0, text, 0) == Result::match;
  }

 private:
  enum class Op : uint8_t { byte, any, star, globstar, set };
  struct Item {
    Op op;
    unsigned char byte = 0;  // Op::byte
    bool zero_dirs = false;  // Op::globstar written `**/`: may also match nothing, `/` included
    uint16_t set = 0;        // Op::set: index into sets_
  };
  enum class Fast { none, whole, tail };
  // As the reference matcher reports: besides match and no match, "no match from here on for any
  // choice of an earlier `*`" and "no match unless an earlier `**` takes more", which keep the
  // backtracking polynomial.
  enum class Result { match, no_match, abort_all, abort_to_globstar };

  void compile(std::string_view p) {
    for (size_t i = 0; i < p.size();) {
      const unsigned char c = at(p, i);
      if (c == '\\') {
        if (i + 1 >= p.size()) { never_ = true; return; }  // a trailing backslash matches nothing
        items_.push_back({Op::byte, at(p, i + 1)});
        i += 2;
      } else if (c == '?') {
        items_.push_back({Op::any});
        i++;
      } else if (c == '*') {
        size_t run = i;
        while (at(p, run) == '*') run++;
        const bool after_slash = i == 0 || p[i - 1] == '/';
        const unsigned char next = at(p, run);
        if (run - i >= 2 && after_slash && (next == 0 || next == '/' || (next == '\\' && at(p, run + 1) == '/'))) {
          Item item{Op::globstar};
          item.zero_dirs = next == '/';
          items_.push_back(item);
        } else {
          items_.push_back({Op::star});
        }
        i = run;
      } else if (c == '[') {
        if (!compile_set(p, i)) { never_ = true; return; }
      } else {
        items_.push_back({Op::byte, c});
        i++;
      }
    }
  }

  // A bracket expression at `i` (the `[`): the set of bytes it takes; `i` moves past its `]`.
  // False for a malformed one (unterminated, or an unknown class), which matches nothing.
  bool compile_set(std::string_view p, size_t &i) {
    std::bitset<256> set;
    size_t k = i + 1;
    unsigned char c = at(p, k);
    if (c == '^') c = '!';
    const bool negated = c == '!';
    if (negated) c = at(p, ++k);
    unsigned char prev = 0;
    do {
      if (c == 0) return false;
      if (c == '\\') {
        c = at(p, ++k);
        if (c == 0) return false;
        set.set(c);
      } else if (c == '-' && prev != 0 && at(p, k + 1) != 0 && at(p, k + 1) != ']') {
        c = at(p, ++k);
        if (c == '\\') {
          c = at(p, ++k);
          if (c == 0) return false;
        }
        for (unsigned v = prev; v <= c; v++) set.set(v);
        c = 0;
      } else if (c == '[' && at(p, k + 1) == ':') {
        const size_t name_start = k + 2;
        size_t end = name_start;
        while (at(p, end) != 0 && at(p, end) != ']') end++;
        if (at(p, end) == 0) return false;
        if (end == name_start || at(p, end - 1) != ':') {
          // No ":]": the `[` is a member like any other.
          set.set('[');
          c = '[';
          continue;
        }
        const std::string_view name = p.substr(name_start, end - 1 - name_start);
        const CharClass cls = char_class_named(name);
        if (cls == CharClass::none) return false;
        for (unsigned v = 0; v < 128; v++)
          if (in_char_class(v, cls, false)) set.set(v);
        k = end;
        c = 0;
      } else {
        set.set(c);
      }
    } while (prev = c, (c = at(p, ++k)) != ']');
    if (negated) set.flip();
    set.reset('/');
    sets_.push_back(set);
    Item item{Op::set};
    item.set = static_cast<uint16_t>(sets_.size() - 1);
    items_.push_back(item);
    i = k + 1;
    return sets_.size() < UINT16_MAX;
  }

  Result match_from(size_t item_index, std::string_view text, size_t t) const {
    for (; item_index < items_.size(); item_index++, t++) {
      const Item &item = items_[item_index];
      const bool stars = item.op == Op::star || item.op == Op::globstar;
      if (t == text.size() && !stars) return Result::abort_all;
      switch (item.op) {
        case Op::byte:
          if (static_cast<unsigned char>(text[t]) != item.byte) return Result::no_match;
          continue;
        case Op::any:
          if (text[t] == '/') return Result::no_match;
          continue;
        case Op::set:
          if (!sets_[item.set].test(static_cast<unsigned char>(text[t]))) return Result::no_match;
          continue;
        case Op::star:
        case Op::globstar: break;
      }
      const bool cross_slash = item.op == Op::globstar;
      // `**/` matching no directory: the rest after its slash, here.
      if (item.zero_dirs && match_from(item_index + 2, text, t) == Result::match) return Result::match;
      if (item_index + 1 == items_.size()) {
        if (!cross_slash && text.find('/', t) != std::string_view::npos) return Result::no_match;
        return Result::match;
      }
      const Item &after = items_[item_index + 1];
      if (!cross_slash && after.op == Op::byte && after.byte == '/') {
        // One `*` before a slash takes the rest of this path component.
        const size_t slash = text.find('/', t);
        if (slash == std::string_view::npos) return Result::no_match;
        t = slash;
        item_index++;
        continue;
      }
      for (; t < text.size(); t++) {
        const Result result = match_from(item_index + 1, text, t);
        if (result != Result::no_match) {
          if (!cross_slash || result != Result::abort_to_globstar) return result;
        } else if (!cross_slash && text[t] == '/') {
          return Result::abort_to_globstar;
        }
      }
      return Result::abort_all;
    }
    return t == text.size() ? Result::match : Result::no_match;
  }

  std::vector<Item> items_;
  std::vector<std::bitset<256>> sets_;
  bool negated_ = false;
  bool dir_only_ = false;       // written with a trailing slash
  bool basename_only_ = false;  // no slash but a trailing one: matched against the base name
  bool never_ = false;          // malformed: matches nothing
  Fast fast_ = Fast::none;
  std::string fast_text_;
};

namespace {

// The patterns of one ignore file's text, in line order. Lines as git reads them: a UTF-8 byte
// order mark at the start skipped, `#` lines and empty lines skipped, a carriage return before
// the newline dropped, trailing spaces dropped unless quoted with a backslash.
void parse_ignore_text(std::string_view text, std::vector<IgnorePattern> &patterns) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  while (!text.empty()) {
    const size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    if (line.empty() || line[0] == '#') continue;
    if (line.back() == '\r') line.remove_suffix(1);
    size_t keep = 0;  // the end of the line's last byte that is no unquoted trailing space
    for (size_t i = 0; i < line.size(); i++) {
      if (line[i] == ' ') continue;
      if (line[i] == '\\' && i + 1 < line.size()) i++;
      keep = i + 1;
    }
    line = line.substr(0, keep);
    if (!line.empty()) patterns.emplace_back(line);
  }
}

}  // namespace

// The ignore rules of one directory (or a repository's info/exclude), over those of the
// directories above it.
struct IgnoreRuleSet {
  std::shared_ptr<const IgnoreRuleSet> parent;  // less binding than these
  std::vector<IgnorePattern> patterns;          // the most binding first
  size_t base_length = 0;                       // length of the directory's path from the top
};

}  // namespace file_filter_detail

using file_filter_detail::GrepRuleList;
using file_filter_detail::IgnorePattern;
using file_filter_detail::IgnoreRuleSet;

namespace {

bool hidden_name(std::string_view name) { return !name.empty() && name[0] == '.'; }

// The patterns of the ignore files of directory `dir_path` (".ignore" over ".gitignore"), the
// most binding first. Missing files, and directories or other non-files in their place, are no
// ignore files; one that exists and cannot be read is reported.
std::vector<IgnorePattern> read_dir_ignore_files(const std::string &dir_path, std::vector<std::string> *messages) {
  std::vector<IgnorePattern> patterns;
  for (const char *file_name : {".ignore", ".gitignore"}) {
    const std::string path = dir_path + "/" + file_name;
    const auto text = file_filter_detail::read_small_file(path, true);
    if (!text) {
      if (errno != ENOENT && errno != ENOTDIR && errno != EISDIR && messages)
        messages->push_back(file_filter_detail::errno_message(path));
      continue;
    }
    std::vector<IgnorePattern> in_order;
    file_filter_detail::parse_ignore_text(*text, in_order);
    patterns.insert(patterns.end(), std::make_move_iterator(in_order.rbegin()), std::make_move_iterator(in_order.rend()));
  }
  return patterns;
}

// The directory's repository metadata when it holds `.git` (a directory, or a file that names
// one as in worktrees and submodules): the path of its info/exclude. nullopt when there is no
// `.git` there; "" when it has none to read.
std::optional<std::string> repository_exclude_path(const std::string &dir_path) {
  const std::string dot_git = dir_path + "/.git";
  struct stat st;
  if (::stat(dot_git.c_str(), &st) != 0) return std::nullopt;
  std::string git_dir = dot_git;
  if (!S_ISDIR(st.st_mode)) {
    const auto text = file_filter_detail::read_small_file(dot_git, true);
    if (!text || text->compare(0, 8, "gitdir: ") != 0) return std::string();
    std::string target = text->substr(8);
    while (!target.empty() && (target.back() == '\n' || target.back() == '\r')) target.pop_back();
    git_dir = !target.empty() && target[0] == '/' ? target : dir_path + "/" + target;
  }
  // A linked worktree keeps its excludes in the repository it shares (named by "commondir").
  if (const auto common = file_filter_detail::read_small_file(git_dir + "/commondir", true)) {
    std::string target = *common;
    while (!target.empty() && (target.back() == '\n' || target.back() == '\r')) target.pop_back();
    if (!target.empty()) git_dir = target[0] == '/' ? target : git_dir + "/" + target;
  }
  return git_dir + "/info/exclude";
}

}  // namespace

FileFilter::FileFilter()
    : file_rules_(std::make_unique<GrepRuleList>()), dir_rules_(std::make_unique<GrepRuleList>()) {}
FileFilter::~FileFilter() = default;
FileFilter::FileFilter(FileFilter &&) noexcept = default;
FileFilter &FileFilter::operator=(FileFilter &&) noexcept = default;

void FileFilter::add_include(std::string_view glob) {
  file_rules_->rules.push_back({file_filter_detail::GrepGlob(glob), true});
}

void FileFilter::add_exclude(std::string_view glob) {
  file_rules_->rules.push_back({file_filter_detail::GrepGlob(glob), false});
}

bool FileFilter::add_exclude_from(const std::string &file, std::string &error) {
  const auto text = file_filter_detail::read_small_file(file, false);
  if (!text) {
    error = file_filter_detail::errno_message(file);
    return false;
  }
  std::string_view rest = *text;
  while (!rest.empty()) {
    const size_t newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
    while (!line.empty() && (line.back() == ' ' || (line.back() >= '\t' && line.back() <= '\r'))) line.remove_suffix(1);
    if (!line.empty()) add_exclude(line);
  }
  return true;
}

void FileFilter::add_exclude_dir(std::string_view glob) {
  while (glob.size() > 1 && glob.back() == '/') glob.remove_suffix(1);
  dir_rules_->rules.push_back({file_filter_detail::GrepGlob(glob), false});
}

void FileFilter::set_ignore_files(bool on) { use_ignore_files_ = on; }
void FileFilter::set_skip_hidden(bool on) { skip_hidden_ = on; }

bool FileFilter::take_operand_file(std::string_view name) const { return !file_rules_->excluded(name, false); }
bool FileFilter::enter_operand_dir(std::string_view name) const { return !dir_rules_->excluded(name, false); }

bool FileFilter::ignored(const DirState &dir, std::string_view name, bool is_dir) const {
  std::string path;  // joined only when a pattern with a slash asks for it
  for (const IgnoreRuleSet *set = dir.rules_.get(); set; set = set->parent.get()) {
    for (const IgnorePattern &pattern : set->patterns) {
      if (pattern.dir_only() && !is_dir) continue;
      bool match;
      if (pattern.basename_only()) {
        match = pattern.matches(name);
      } else {
        if (path.empty()) path.append(dir.path_from_top_).append(name);
        match = pattern.matches(std::string_view(path).substr(set->base_length));
      }
      if (match) return !pattern.negated();
    }
  }
  return false;
}

bool FileFilter::take_file(const DirState &dir, std::string_view name) const {
  if (skip_hidden_ && hidden_name(name)) return false;
  if (use_ignore_files_ && (name == ".git" || ignored(dir, name, false))) return false;
  return !file_rules_->excluded(name, true);
}

bool FileFilter::enter_dir(const DirState &dir, std::string_view name) const {
  if (skip_hidden_ && hidden_name(name)) return false;
  if (use_ignore_files_ && (name == ".git" || ignored(dir, name, true))) return false;
  return !dir_rules_->excluded(name, true);
}

DirState FileFilter::descend(const DirState &dir, std::string_view name, const std::string &dir_path,
                             std::vector<std::string> *messages) const {
  DirState state;
  if (!use_ignore_files_) return state;
  std::shared_ptr<const IgnoreRuleSet> below = dir.rules_;
  if (const auto exclude_path = repository_exclude_path(dir_path)) {
    // A repository of its own: none of the rules from above apply in it.
    below = nullptr;
    if (!exclude_path->empty()) {
      if (const auto text = file_filter_detail::read_small_file(*exclude_path, true)) {
        auto set = std::make_shared<IgnoreRuleSet>();
        std::vector<IgnorePattern> in_order;
        file_filter_detail::parse_ignore_text(*text, in_order);
        set->patterns.assign(std::make_move_iterator(in_order.rbegin()), std::make_move_iterator(in_order.rend()));
        if (!set->patterns.empty()) below = std::move(set);
      }
    }
  } else {
    state.path_from_top_ = dir.path_from_top_;
    state.path_from_top_.append(name).push_back('/');
  }
  std::vector<IgnorePattern> patterns = read_dir_ignore_files(dir_path, messages);
  if (patterns.empty()) {
    state.rules_ = std::move(below);
  } else {
    auto set = std::make_shared<IgnoreRuleSet>();
    set->parent = std::move(below);
    set->patterns = std::move(patterns);
    set->base_length = state.path_from_top_.size();
    state.rules_ = std::move(set);
  }
  return state;
}

DirState FileFilter::start(const std::string &dir_path, std::vector<std::string> *messages) const {
  if (!use_ignore_files_) return DirState();
  // Inside a repository the ignore files from its top down to here apply too: find the nearest
  // directory at or above this one that holds `.git`.
  char *resolved = ::realpath(dir_path.c_str(), nullptr);
  if (resolved) {
    std::vector<std::string> ancestors;  // the directory itself, then each one above it
    for (std::string path = resolved;;) {
      ancestors.push_back(path);
      if (path == "/") break;
      const size_t slash = path.rfind('/');
      path = slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
    }
    std::free(resolved);
    for (size_t top = 0; top < ancestors.size(); top++) {
      if (!repository_exclude_path(ancestors[top])) continue;
      DirState state = descend(DirState(), "", ancestors[top], messages);
      for (size_t j = top; j-- > 0;) {
        const std::string &path = ancestors[j];
        state = descend(state, std::string_view(path).substr(path.rfind('/') + 1), path, messages);
      }
      return state;
    }
  }
  // Outside a repository: the walk's own directories only, from this one on.
  DirState top;
  std::vector<IgnorePattern> patterns = read_dir_ignore_files(dir_path, messages);
  if (!patterns.empty()) {
    auto set = std::make_shared<IgnoreRuleSet>();
    set->patterns = std::move(patterns);
    top.rules_ = std::move(set);
  }
  return top;
}

}  // namespace qgrep
