// The OS/2 program's code page query (codepage_os2.cpp).
//
// Tested by tests/unit/codepage_test.cpp.
#pragma once

using ULONG = unsigned long;
using APIRET = unsigned long;

constexpr APIRET NO_ERROR = 0;
constexpr APIRET ERROR_CPLIST_TOO_SMALL = 473;

// Host version of the system's query of the process code pages: fills arCP (cb bytes of room)
// with the current code page followed by the prepared ones and sets *pcCP to the number of bytes
// written. A host whose locale names no supported page returns an empty list; the call as such
// does not fail on a host.
APIRET DosQueryCp(ULONG cb, ULONG *arCP, ULONG *pcCP);
