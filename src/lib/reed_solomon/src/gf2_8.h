#pragma once
// GF(2^8) with reduction polynomial x^8 + x^4 + x^3 + x^2 + 1 (0x11D) and generator 2.
// Every table is computed at compile time and read-only.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// EXP[i] = 2^i for i = 0..509 (two periods, so EXP[LOG a + LOG b] needs no reduction).
extern const uint8_t GF2_8_EXP[510];
// LOG[x] for x >= 1; LOG[0] = 255 (zero is special-cased by every user).
extern const uint8_t GF2_8_LOG[256];
// INV[x] = multiplicative inverse; INV[0] = 0.
extern const uint8_t GF2_8_INV[256];
// SHUF_LO[c][n] = c * n and SHUF_HI[c][n] = c * (16 n) for n = 0..15, so that
// c * x = SHUF_LO[c][x & 15] ^ SHUF_HI[c][x >> 4] (one 16-entry lookup per nibble).
extern const uint8_t GF2_8_SHUF_LO[256][16];
extern const uint8_t GF2_8_SHUF_HI[256][16];
// MUL[a][b] = a * b.
extern const uint8_t GF2_8_MUL[256][256];

#ifdef __cplusplus
}
#endif
