// The best-match passes of -B (bestmatch.cpp).
//
// Tested by tests/cli/bestmatch.cases.
#pragma once

// Runs the counting passes, the question and the final pass over files (Numfiles names), as the
// last stage of exec when nothing matched. Returns 0, or -1 when an engine failed.
int best_match(char **files);
