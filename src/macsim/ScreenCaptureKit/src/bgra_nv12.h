#pragma once
// BGRA into 8-bit 4:2:0 with interleaved CbCr (NV12) by any YCbCr matrix and range, in fixed
// point. libyuv converts only BT.601 from RGB, and swscale's path for the others took a
// seventh of a core at 1080p60 on the capture thread.

#include <cstdint>

namespace macsim::sck {

// The matrix's coefficients, with 15 fractional bits (16-bit integers, for the vector code):
// Y from a pixel's R, G, B; Cb and Cr from the sums of a 2x2 block's four.
struct nv12_coefficients_t {
  std::int32_t y_r, y_g, y_b;
  std::int32_t cb_r, cb_g, cb_b;
  std::int32_t cr_r, cr_g, cr_b;
  std::int32_t y_offset; // the range's black level and the rounding, scaled alike
  std::int32_t c_offset;
};

// kr and kb as the matrix gives them (BT.709: 0.2126 and 0.0722); video range puts Y in
// 16..235 and Cb, Cr in 16..240, full range each in 0..255.
nv12_coefficients_t nv12_coefficients(double kr, double kb, bool full_range);

// Y from each pixel, Cb and Cr from the mean of each 2x2 block; an odd last column or row
// counts twice in its block. Alpha is ignored.
void bgra_to_nv12(const std::uint8_t* bgra, int stride, int width, int height, std::uint8_t* y,
                  int y_stride, std::uint8_t* cbcr, int cbcr_stride, const nv12_coefficients_t& k);

} // namespace macsim::sck
