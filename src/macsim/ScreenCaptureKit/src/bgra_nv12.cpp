#include "bgra_nv12.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace macsim::sck {
namespace {

// 0xAARRGGBB: a BGRA pixel read little-endian.
std::uint32_t pixel_at(const std::uint8_t* row, int x) {
  std::uint32_t p;
  std::memcpy(&p, row + static_cast<std::size_t>(x) * 4, sizeof p);
  return p;
}

std::uint8_t to_sample(std::int32_t scaled, int bits) {
  return static_cast<std::uint8_t>(std::clamp(scaled >> bits, 0, 255));
}

std::uint8_t luma_of(std::uint32_t p, const nv12_coefficients_t& k) {
  const auto b = static_cast<std::int32_t>(p & 255), g = static_cast<std::int32_t>((p >> 8) & 255);
  const auto r = static_cast<std::int32_t>((p >> 16) & 255);
  return to_sample(k.y_r * r + k.y_g * g + k.y_b * b + k.y_offset, 15);
}

// Cb and Cr of a block from its samples' sums (four samples each).
void chroma_of(std::int32_t r, std::int32_t g, std::int32_t b, std::uint8_t* out,
               const nv12_coefficients_t& k) {
  out[0] = to_sample(k.cb_r * r + k.cb_g * g + k.cb_b * b + k.c_offset, 17);
  out[1] = to_sample(k.cr_r * r + k.cr_g * g + k.cr_b * b + k.c_offset, 17);
}

void chroma_block(const std::uint8_t* top, const std::uint8_t* bottom, int x0, int x1,
                  std::uint8_t* out, const nv12_coefficients_t& k) {
  std::int32_t sums[3] = {};
  for (const std::uint32_t p :
       {pixel_at(top, x0), pixel_at(top, x1), pixel_at(bottom, x0), pixel_at(bottom, x1)}) {
    sums[0] += static_cast<std::int32_t>((p >> 16) & 255);
    sums[1] += static_cast<std::int32_t>((p >> 8) & 255);
    sums[2] += static_cast<std::int32_t>(p & 255);
  }
  chroma_of(sums[0], sums[1], sums[2], out, k);
}

#if defined(__SSE2__)
// Two 16-bit coefficients in each 32-bit lane, for _mm_madd_epi16 over the lanes' two halves.
__m128i pair(std::int32_t low, std::int32_t high) {
  return _mm_set1_epi32(static_cast<std::int32_t>((static_cast<std::uint32_t>(high) << 16) |
                                                  (static_cast<std::uint32_t>(low) & 0xffff)));
}

// Sixteen pixels a step, in 32-bit lanes: blue and red in a lane's two halves, green alone, so
// one multiply-add gives the blue and red terms of four pixels.
int luma_row_sse2(const std::uint8_t* bgra, int width, std::uint8_t* out,
                  const nv12_coefficients_t& k) {
  const __m128i low_bytes = _mm_set1_epi32(0x00ff00ff);
  const __m128i byte = _mm_set1_epi32(0xff);
  const __m128i k_br = pair(k.y_b, k.y_r), k_g = pair(k.y_g, 0),
                offset = _mm_set1_epi32(k.y_offset);
  const auto four = [&](const std::uint8_t* p) {
    const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i br = _mm_madd_epi16(_mm_and_si128(px, low_bytes), k_br);
    const __m128i g = _mm_madd_epi16(_mm_and_si128(_mm_srli_epi32(px, 8), byte), k_g);
    return _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(br, g), offset), 15);
  };
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const std::uint8_t* p = bgra + static_cast<std::size_t>(x) * 4;
    const __m128i a = _mm_packs_epi32(four(p), four(p + 16));
    const __m128i b = _mm_packs_epi32(four(p + 32), four(p + 48));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(a, b));
  }
  return x;
}

// Four blocks a step: the two rows' samples summed in 16-bit halves (blue and red, green and
// alpha), then each pixel pair's, then both matrices' rows.
int chroma_row_sse2(const std::uint8_t* top, const std::uint8_t* bottom, int pairs,
                    std::uint8_t* out, const nv12_coefficients_t& k) {
  const __m128i low_bytes = _mm_set1_epi32(0x00ff00ff);
  const __m128i cb_br = pair(k.cb_b, k.cb_r), cb_g = pair(k.cb_g, 0);
  const __m128i cr_br = pair(k.cr_b, k.cr_r), cr_g = pair(k.cr_g, 0);
  const __m128i offset = _mm_set1_epi32(k.c_offset);
  // Cb, Cr of two blocks (lanes 0 and 2 of the result) from four pixels of each row.
  const auto two = [&](const std::uint8_t* t, const std::uint8_t* b, __m128i& cb, __m128i& cr) {
    const __m128i pt = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
    const __m128i pb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    __m128i br = _mm_add_epi16(_mm_and_si128(pt, low_bytes), _mm_and_si128(pb, low_bytes));
    __m128i ga = _mm_add_epi16(_mm_and_si128(_mm_srli_epi32(pt, 8), low_bytes),
                               _mm_and_si128(_mm_srli_epi32(pb, 8), low_bytes));
    br = _mm_add_epi16(br, _mm_shuffle_epi32(br, _MM_SHUFFLE(2, 3, 0, 1)));
    ga = _mm_add_epi16(ga, _mm_shuffle_epi32(ga, _MM_SHUFFLE(2, 3, 0, 1)));
    cb = _mm_srai_epi32(
        _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(br, cb_br), _mm_madd_epi16(ga, cb_g)), offset),
        17);
    cr = _mm_srai_epi32(
        _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(br, cr_br), _mm_madd_epi16(ga, cr_g)), offset),
        17);
  };
  int i = 0;
  for (; i + 4 <= pairs; i += 4) {
    const std::size_t at = static_cast<std::size_t>(i) * 8;
    __m128i cb0, cr0, cb1, cr1;
    two(top + at, bottom + at, cb0, cr0);
    two(top + at + 16, bottom + at + 16, cb1, cr1);
    // Lanes 0 and 2 of each hold a block: Cb and Cr of the four blocks, in order.
    const __m128i cb = _mm_unpacklo_epi64(_mm_shuffle_epi32(cb0, _MM_SHUFFLE(3, 1, 2, 0)),
                                          _mm_shuffle_epi32(cb1, _MM_SHUFFLE(3, 1, 2, 0)));
    const __m128i cr = _mm_unpacklo_epi64(_mm_shuffle_epi32(cr0, _MM_SHUFFLE(3, 1, 2, 0)),
                                          _mm_shuffle_epi32(cr1, _MM_SHUFFLE(3, 1, 2, 0)));
    const __m128i words = _mm_packs_epi32(_mm_unpacklo_epi32(cb, cr), _mm_unpackhi_epi32(cb, cr));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 2 * i), _mm_packus_epi16(words, words));
  }
  return i;
}

// The same with AVX2, twice as wide: eight pixels a load. Its packs and 64-bit unpacks work in
// each 128-bit half, so a final permute puts the samples back in order.
__attribute__((target("avx2"))) __m256i pair256(std::int32_t low, std::int32_t high) {
  return _mm256_set1_epi32(static_cast<std::int32_t>((static_cast<std::uint32_t>(high) << 16) |
                                                     (static_cast<std::uint32_t>(low) & 0xffff)));
}

#define TF_AVX2 __attribute__((target("avx2"), always_inline)) inline

// The constants of a row travel as values: through a lambda's captures, the test build's
// address checks would load and check each of them for every pixel.
struct avx2_luma_t {
  __m256i low_bytes, byte, k_br, k_g, offset;
};

TF_AVX2 __m256i luma8(const std::uint8_t* p, const avx2_luma_t& c) {
  const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i br = _mm256_madd_epi16(_mm256_and_si256(px, c.low_bytes), c.k_br);
  const __m256i g = _mm256_madd_epi16(_mm256_and_si256(_mm256_srli_epi32(px, 8), c.byte), c.k_g);
  return _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(br, g), c.offset), 15);
}

__attribute__((target("avx2"))) int luma_row_avx2(const std::uint8_t* bgra, int width,
                                                  std::uint8_t* out, const nv12_coefficients_t& k) {
  const avx2_luma_t c{_mm256_set1_epi32(0x00ff00ff), _mm256_set1_epi32(0xff), pair256(k.y_b, k.y_r),
                      pair256(k.y_g, 0), _mm256_set1_epi32(k.y_offset)};
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    const std::uint8_t* p = bgra + static_cast<std::size_t>(x) * 4;
    const __m256i low = _mm256_packs_epi32(luma8(p, c), luma8(p + 32, c));
    const __m256i high = _mm256_packs_epi32(luma8(p + 64, c), luma8(p + 96, c));
    const __m256i bytes = _mm256_packus_epi16(low, high);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                        _mm256_permutevar8x32_epi32(bytes, order));
  }
  return x;
}

struct avx2_chroma_t {
  __m256i low_bytes, cb_br, cb_g, cr_br, cr_g, offset;
};

struct avx2_cbcr_t {
  __m256i cb, cr;
};

// Cb, Cr of four blocks (lanes 0, 1, 4, 5 after the shuffle) from eight pixels of each row.
TF_AVX2 avx2_cbcr_t chroma4(const std::uint8_t* t, const std::uint8_t* b, const avx2_chroma_t& c) {
  const __m256i pt = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t));
  const __m256i pb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
  __m256i br =
      _mm256_add_epi16(_mm256_and_si256(pt, c.low_bytes), _mm256_and_si256(pb, c.low_bytes));
  __m256i ga = _mm256_add_epi16(_mm256_and_si256(_mm256_srli_epi32(pt, 8), c.low_bytes),
                                _mm256_and_si256(_mm256_srli_epi32(pb, 8), c.low_bytes));
  br = _mm256_add_epi16(br, _mm256_shuffle_epi32(br, _MM_SHUFFLE(2, 3, 0, 1)));
  ga = _mm256_add_epi16(ga, _mm256_shuffle_epi32(ga, _MM_SHUFFLE(2, 3, 0, 1)));
  const __m256i u = _mm256_add_epi32(_mm256_madd_epi16(br, c.cb_br), _mm256_madd_epi16(ga, c.cb_g));
  const __m256i v = _mm256_add_epi32(_mm256_madd_epi16(br, c.cr_br), _mm256_madd_epi16(ga, c.cr_g));
  return {_mm256_shuffle_epi32(_mm256_srai_epi32(_mm256_add_epi32(u, c.offset), 17),
                               _MM_SHUFFLE(3, 1, 2, 0)),
          _mm256_shuffle_epi32(_mm256_srai_epi32(_mm256_add_epi32(v, c.offset), 17),
                               _MM_SHUFFLE(3, 1, 2, 0))};
}

__attribute__((target("avx2"))) int chroma_row_avx2(const std::uint8_t* top,
                                                    const std::uint8_t* bottom, int pairs,
                                                    std::uint8_t* out,
                                                    const nv12_coefficients_t& k) {
  const avx2_chroma_t c{
      _mm256_set1_epi32(0x00ff00ff), pair256(k.cb_b, k.cb_r), pair256(k.cb_g, 0),
      pair256(k.cr_b, k.cr_r),       pair256(k.cr_g, 0),      _mm256_set1_epi32(k.c_offset)};
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int i = 0;
  for (; i + 8 <= pairs; i += 8) {
    const std::size_t at = static_cast<std::size_t>(i) * 8;
    const avx2_cbcr_t first = chroma4(top + at, bottom + at, c);
    const avx2_cbcr_t second = chroma4(top + at + 32, bottom + at + 32, c);
    const __m256i u = _mm256_unpacklo_epi64(first.cb, second.cb);
    const __m256i v = _mm256_unpacklo_epi64(first.cr, second.cr);
    const __m256i words =
        _mm256_packs_epi32(_mm256_unpacklo_epi32(u, v), _mm256_unpackhi_epi32(u, v));
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words, words), order);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm256_castsi256_si128(bytes));
  }
  return i;
}

// Called first: this may run before the runtime's own start-up has filled in what the processor
// has.
const bool has_avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
#endif

std::int32_t fixed(double value) {
  return static_cast<std::int32_t>(std::lround(std::ldexp(value, 15)));
}

} // namespace

nv12_coefficients_t nv12_coefficients(double kr, double kb, bool full_range) {
  const double kg = 1.0 - kr - kb;
  const double luma_scale = full_range ? 1.0 : 219.0 / 255.0;
  const double chroma_scale = full_range ? 1.0 : 224.0 / 255.0;
  nv12_coefficients_t k{};
  k.y_r = fixed(kr * luma_scale);
  k.y_b = fixed(kb * luma_scale);
  // Green takes what rounding left, so white is exactly the range's top.
  k.y_g = fixed(luma_scale) - k.y_r - k.y_b;
  // Cb = (B - Y) / (2 (1 - kb)) and Cr = (R - Y) / (2 (1 - kr)); each row sums to zero, so grey
  // has no colour.
  const double u = chroma_scale / (2.0 * (1.0 - kb));
  const double v = chroma_scale / (2.0 * (1.0 - kr));
  k.cb_r = fixed(-kr * u);
  k.cb_g = fixed(-kg * u);
  k.cb_b = -k.cb_r - k.cb_g;
  k.cr_g = fixed(-kg * v);
  k.cr_b = fixed(-kb * v);
  k.cr_r = -k.cr_g - k.cr_b;
  k.y_offset = ((full_range ? 0 : 16) << 15) + (1 << 14);
  // A block's four samples are summed: two more fractional bits.
  k.c_offset = (128 << 17) + (1 << 16);
  return k;
}

void bgra_to_nv12(const std::uint8_t* bgra, int stride, int width, int height, std::uint8_t* y,
                  int y_stride, std::uint8_t* cbcr, int cbcr_stride, const nv12_coefficients_t& k) {
  if (width <= 0 || height <= 0) {
    return;
  }
  const int pairs = width / 2;
  const auto luma_row = [&](const std::uint8_t* row, std::uint8_t* out) {
    int x = 0;
#if defined(__SSE2__)
    x = has_avx2 ? luma_row_avx2(row, width, out, k) : 0;
    x += luma_row_sse2(row + static_cast<std::size_t>(x) * 4, width - x, out + x, k);
#endif
    for (; x < width; ++x) {
      out[x] = luma_of(pixel_at(row, x), k);
    }
  };
  for (int row = 0; row < height; row += 2) {
    const std::uint8_t* top = bgra + static_cast<std::ptrdiff_t>(row) * stride;
    const bool has_bottom = row + 1 < height;
    // The last row of an odd height counts twice in its blocks.
    const std::uint8_t* bottom = has_bottom ? top + stride : top;
    luma_row(top, y + static_cast<std::ptrdiff_t>(row) * y_stride);
    if (has_bottom) {
      luma_row(bottom, y + static_cast<std::ptrdiff_t>(row + 1) * y_stride);
    }
    std::uint8_t* out = cbcr + static_cast<std::ptrdiff_t>(row / 2) * cbcr_stride;
    int i = 0;
#if defined(__SSE2__)
    i = has_avx2 ? chroma_row_avx2(top, bottom, pairs, out, k) : 0;
    i += chroma_row_sse2(top + static_cast<std::size_t>(i) * 8,
                         bottom + static_cast<std::size_t>(i) * 8, pairs - i, out + 2 * i, k);
#endif
    for (; i < pairs; ++i) {
      chroma_block(top, bottom, 2 * i, 2 * i + 1, out + 2 * i, k);
    }
    // So does the last column of an odd width.
    if (width & 1) {
      chroma_block(top, bottom, width - 1, width - 1, out + 2 * pairs, k);
    }
  }
}

} // namespace macsim::sck
