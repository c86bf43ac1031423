// The DOS program's code page query (codepage_dos.cpp).
//
// Tested by tests/cli/codepage.cases (run against quarndos).
#pragma once

#include <cstdint>

// The registers of a DOS service call as the 32-bit extender passes them.
struct DosRegisters {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
    bool carry = false;   // set by the service on failure, with the error code in AX
};

constexpr uint16_t DOS_GET_GLOBAL_CODEPAGE = 0x6601;
constexpr uint16_t DOS_ERROR_INVALID_FUNCTION = 0x0001;

// Host version of the DOS service interrupt 21h. Function 6601h (get global code page table)
// returns the active code page in BX and the system's in DX, or sets the carry flag when the
// host's locale names no supported page. Other functions fail with "invalid function".
void dos_int21(const DosRegisters &in, DosRegisters &out);
