// STUB: placeholder until the codepage work lands; replace this whole file.
#include "driver/codepage.h"
#include "driver/state.h"

void settle_codepage() {
    for (int i = 0; i < 256; i++) LUT[i] = static_cast<unsigned char>(i);
    const unsigned char codes[MAXSYM] = {0xB0, 0xB1, 0xB2, 0xB4, 0xC0, 0xC1, 0xC2, 0xC3,
                                         0xC4, 0xC5, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD};
    for (int k = 0; k < MAXSYM; k++) metasymb[k] = codes[k];
    CODEPAGE = 1;
}
