// Mask generation for the bit-parallel engines (masks.cpp).
//
// Tested by tests/unit/masks_test.cpp.
#pragma once
// Reads the coded pattern and fills Mask, Init, Init1, endposition, D_endpos, NO_ERR_MASK,
// wildmask and AND. Returns the number of positions M, or -1 after an error.
int build_masks(unsigned char *Pattern, int D);
