// The host's answer to "which code page is the console using" (locale_codepage.cpp).
//
// Tested by tests/unit/codepage_test.cpp.
#pragma once

// 437 or 850 when the locale's character set names one of them, else 0 (not detected). The
// locale is the first of LC_ALL, LC_CTYPE and LANG that is set and not empty.
int codepage_from_locale();

// The same decision for one locale name (language[_territory][.charset][@modifier]); a name
// without a dot is taken as a bare charset name.
int codepage_from_locale_name(const char *name);

// True when the locale (the first of LC_ALL, LC_CTYPE and LANG that is set and not empty) names
// the UTF-8 character set: its charset, after "." and before any "@", is UTF-8 or utf8 in any case.
bool locale_is_utf8();

// True when the text of -CP names UTF-8: UTF8, UTF-8 or 65001, in any case.
bool codepage_name_is_utf8(const char *name);
