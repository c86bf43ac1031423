// The spans of the records a run shows with their matches (record_spans.cpp).
#pragma once

#include <functional>

// Runs search() with a sink in front of the current one that gives every record its spans (and
// with_edits, the edits of each, for colour).
int run_with_spans(bool with_edits, const std::function<int()> &search);

// The compiled pattern changed: the next record builds its span finder anew.
void record_spans_new_pattern();

// --sort=errors: runs search() with a sink in front of the print sink that keeps every record as
// it would be written, and then writes them all, the fewest errors first (then in the order of the
// inputs and of the records in each; a record without a span last). 0, or -1 after a failure.
int run_sorted_by_errors(const std::function<int()> &search);

// A library caller receives every record with its spans, whatever the options say (the handle
// calls of include/quarn.h turn this on for their searches).
void request_spans(bool on);
bool spans_requested();
