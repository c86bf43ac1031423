// Both programs run on hosts whose consoles have no code page of their own; the locale's
// character set stands in for it. Only the two pages quarn has tables for are recognised: a
// UTF-8 or plain C locale says nothing about 437 or 850, so it counts as not detected. A UTF-8
// locale selects quarn's own UTF-8 code page instead (locale_is_utf8).
//
// Tested by tests/unit/codepage_test.cpp (locale names to pages) and the locale cases of
// tests/cli/codepage.cases.
#include "platform/common/locale_codepage.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

struct CharsetName {
    const char *name;
    int codepage;
};
constexpr CharsetName CHARSETS[] = {
    {"ibm437", 437}, {"cp437", 437}, {"437", 437},
    {"ibm850", 850}, {"cp850", 850}, {"850", 850},
};

}  // namespace

int codepage_from_locale_name(const char *name) {
    if (name == nullptr) return 0;
    std::string_view s(name);
    size_t at = s.find('@');
    if (at != std::string_view::npos) s = s.substr(0, at);
    size_t dot = s.find('.');
    if (dot != std::string_view::npos) s = s.substr(dot + 1);
    for (const CharsetName &c : CHARSETS)
        if (same_ignoring_case(s, c.name)) return c.codepage;
    return 0;
}

namespace {

// The charset part of a locale name: after the first ".", before any "@".
std::string_view charset_of(const char *name) {
    std::string_view s(name);
    size_t at = s.find('@');
    if (at != std::string_view::npos) s = s.substr(0, at);
    size_t dot = s.find('.');
    return dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
}

const char *locale_name() {
    for (const char *var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char *value = std::getenv(var);
        if (value != nullptr && value[0] != '\0') return value;
    }
    return nullptr;
}

}  // namespace

bool locale_is_utf8() {
    const char *name = locale_name();
    if (name == nullptr) return false;
    std::string_view cs = charset_of(name);
    return same_ignoring_case(cs, "utf-8") || same_ignoring_case(cs, "utf8");
}

bool codepage_name_is_utf8(const char *name) {
    if (name == nullptr) return false;
    return same_ignoring_case(name, "utf8") || same_ignoring_case(name, "utf-8") ||
           same_ignoring_case(name, "65001");
}

int codepage_from_locale() {
    for (const char *var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char *value = std::getenv(var);
        if (value != nullptr && value[0] != '\0') return codepage_from_locale_name(value);
    }
    return 0;
}
