// --json: the run's records as JSON Lines, one object per event, in the shape other search tools'
// JSON output has, so that editors and scripts read it without a parser of their own:
//   {"type":"begin","data":{"path":{"text":NAME}}}                     before an input's first record
//   {"type":"match","data":{"path":...,"lines":{"text":RECORD},"line_number":N,"absolute_offset":A,
//     "submatches":[{"match":{"text":T},"start":S,"end":E,"errors":K},...]}}
//   {"type":"end","data":{"path":...,"binary_offset":null,"stats":{...}}}  after an input with records
//   {"data":{"stats":{...}},"type":"summary"}                           at the end of the run
// Text that is not valid UTF-8 is given as {"bytes":BASE64} instead of {"text":...}; start and end
// are byte offsets in the record; "errors" is the span's errors (the cost with -I/-D/-S), and under
// a pattern set each submatch also names its "pattern" (from 1). A line number is null where the
// engine of the pattern numbers no records (the pattern sets). No time is written, so the output of
// a run is the same whatever the machine does, and the same with workers as without. The grand
// total and the information lines of -V stay out of it.
//
// Tested by tests/cli/match_display.py (every event parsed by Python's json module and checked
// field by field against the plain output).
#pragma once

#include <cstddef>
#include <string>

#include "output/record.h"

// One selected record: its input's begin event first when it is the input's first.
int json_record(Search &q, const Record &r);
// The current input is done (its end event, when it had records).
int json_input_end(Search &q);
// The end of the run: the summary, from the run's counters.
int json_summary(Search &q, long long inputs_with_records, long long records);
// A new search.
void json_reset(Search &q);
// Appends {"text":"..."} with JSON's escapes, or {"bytes":"..."} (base64) for bytes that are not
// valid UTF-8: the form of every piece of text in the events (qgrep's --json writes it too).
void json_append_data(std::string &out, const unsigned char *p, size_t n);
