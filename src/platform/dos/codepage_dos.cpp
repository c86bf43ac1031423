// Code page query of the DOS program: interrupt 21h, function 6601h, answers with the active code
// page in BX. On the host the answer comes from the locale (platform/common/locale_codepage.cpp).
//
// Tested by tests/cli/codepage.cases, whose locale cases run against quarndos too (the unit tests
// link the OS/2 layer).
#include "platform/dos/codepage_dos.h"

#include "driver/codepage.h"
#include "platform/common/locale_codepage.h"

void dos_int21(const DosRegisters &in, DosRegisters &out) {
    DosRegisters r = in;   // in and out may be the same registers
    r.carry = false;
    int current = in.ax == DOS_GET_GLOBAL_CODEPAGE ? codepage_from_locale() : 0;
    if (current == 0) {
        r.ax = DOS_ERROR_INVALID_FUNCTION;
        r.carry = true;
    } else {
        r.bx = static_cast<uint16_t>(current);
        r.dx = static_cast<uint16_t>(current);
    }
    out = r;
}

int get_current_codepage() {
    DosRegisters regs;
    regs.ax = DOS_GET_GLOBAL_CODEPAGE;
    dos_int21(regs, regs);
    if (regs.carry) return -1;
    return regs.bx;
}
