// A -d record with the delimiter at its tail whose closing delimiter is only the copy that an
// engine put behind the text: written with its own bytes alone, since the copy is not the text's.
//
// Kept apart from output.cpp so that a test that stands in its own output still links the engines.
// Tested by tests/cli/audit_coded.cases.
#include "output/output.h"

int output_text_tail(Search &q, unsigned char *buffer, int first, int last, int recno, long long base) {
    // As a record with the delimiter at its head: output takes the bounds as they are.
    return output(q, buffer, first, last, recno, base, false);
}
