// A -d record with the delimiter at its tail whose closing delimiter is only the copy that an
// engine put behind the text: written with its own bytes alone, since the copy is not the text's.
//
// Kept apart from output.cpp so that a test that stands in its own output still links the engines.
// Tested by tests/cli/audit_coded.cases.
#include "driver/state.h"
#include "output/output.h"

int output_text_tail(unsigned char *buffer, int first, int last, int recno) {
    // With the delimiter at the head, output takes the bounds as they are.
    const int saved = OUTTAIL;
    OUTTAIL = 0;
    const int rc = output(buffer, first, last, recno);
    OUTTAIL = saved;
    return rc;
}
