// A -d record with the delimiter at its tail whose closing delimiter is only the copy that an
// engine put behind the text: written with its own bytes alone, since the copy is not the text's.
//
// Kept apart from output.cpp so that a test that stands in its own output still links the engines.
// Tested by tests/cli/audit_coded.cases.
#include "output/output.h"

int output_text_tail(Search &q, unsigned char *buffer, int first, int last, int recno, long long base) {
    // As a record with the delimiter at its head, whose bounds output takes as they are: for this
    // record, the search's settings with the delimiter in front of records (at most one record
    // of an input, its last, comes this way).
    Settings head = q.set;
    head.OUTTAIL = 0;
    Search as_head{head, q.pat, q.run};
    return output(as_head, buffer, first, last, recno, base);
}
