// Mask generation for the bit-parallel engines (masks.cpp).
//
// Tested by tests/unit/masks_test.cpp and tests/unit/wide_bitap_test.cpp.
#pragma once

#include <cstdint>
#include <vector>

#include "pattern/coded_pattern.h"
#include "pattern/required_literals.h"

// Reads the coded pattern and fills Mask, Init, Init1, endposition, D_endpos, NO_ERR_MASK,
// wildmask and AND, and the compiled pattern's `coded_pattern` (its engine tables,
// core/engine_state.h). Returns the number of positions M, or -1 after an
// error. A pattern of more positions than one word holds leaves the one-word words at 0: only
// `coded_pattern` describes it, and the wide engines search it.
int build_masks(unsigned char *Pattern, int errors);

// Positions one 32-bit word holds: one bit stays outside the pattern.
constexpr int ONE_WORD_POSITIONS = 31;

// Test switch: the wide engines search every coded pattern and regular expression, also those
// that fit one word, so that the tests can hold them against the one-word engines.
extern bool force_wide_engines;
