// The capture's conversion into the pixel buffers a stream asks for: each matrix and range gives
// the YCbCr its formulas give, on pictures of odd sizes and scaled ones as well, whichever
// library converts.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "converter.h"

namespace {

struct matrix_case_t {
  std::string name;
  CFStringRef matrix;
  double kr, kb;
  bool full_range;
};

// Two steps of 8 bits: libyuv's bilinear scaler makes 253 of white, and the formulas' doubles
// land a hair above a whole number.
constexpr double tolerance = 2.0 + 1e-9;

struct ycbcr_t {
  double y, cb, cr;
};

// What the matrix's formulas give for one colour (8 bits a sample).
ycbcr_t expected(const matrix_case_t& m, double r, double g, double b) {
  const double kg = 1.0 - m.kr - m.kb;
  const double luma = (m.kr * r + kg * g + m.kb * b) / 255.0;
  const double pb = (b / 255.0 - luma) / (2.0 * (1.0 - m.kb));
  const double pr = (r / 255.0 - luma) / (2.0 * (1.0 - m.kr));
  if (m.full_range) {
    return {255.0 * luma, 128.0 + 255.0 * pb, 128.0 + 255.0 * pr};
  }
  return {16.0 + 219.0 * luma, 128.0 + 224.0 * pb, 128.0 + 224.0 * pr};
}

// Every matrix a stream may ask for, in both ranges. Made when asked for: the matrices' names
// are another library's globals, which may not be made yet while this file's are.
std::vector<matrix_case_t> all_matrices() {
  return {
      {"601 video range", kCVImageBufferYCbCrMatrix_ITU_R_601_4, 0.299, 0.114, false},
      {"601 full range", kCVImageBufferYCbCrMatrix_ITU_R_601_4, 0.299, 0.114, true},
      {"709 video range", kCVImageBufferYCbCrMatrix_ITU_R_709_2, 0.2126, 0.0722, false},
      {"709 full range", kCVImageBufferYCbCrMatrix_ITU_R_709_2, 0.2126, 0.0722, true},
      {"2020 video range", kCVImageBufferYCbCrMatrix_ITU_R_2020, 0.2627, 0.0593, false},
      {"2020 full range", kCVImageBufferYCbCrMatrix_ITU_R_2020, 0.2627, 0.0593, true},
  };
}

TEST(CaptureConverter, EachMatrixAndRangeGivesItsYCbCrAtEverySize) {
  const std::vector<matrix_case_t> matrices = all_matrices();
  struct colour_t {
    std::uint8_t r, g, b;
  };
  const std::vector<colour_t> colours = {{255, 255, 255}, {0, 0, 0},   {255, 0, 0},
                                         {0, 255, 0},     {0, 0, 255}, {128, 64, 200}};
  // The captured picture's size and the one asked for.
  struct picture_size_t {
    int width, height, out_width, out_height;
  };
  const std::vector<picture_size_t> sizes = {{16, 8, 16, 8}, {15, 7, 15, 7}, {32, 16, 16, 8}, {20, 10, 15, 7}};

  macsim::sck::converter_t converter;
  for (const auto& m : matrices) {
    for (const auto& c : colours) {
      for (const auto& size : sizes) {
        std::vector<std::uint8_t> pixels;
        for (int i = 0; i < size.width * size.height; ++i) {
          pixels.insert(pixels.end(), {c.b, c.g, c.r, 255});
        }
        const macsim::sck::bgra_view_t view{pixels.data(), size.width, size.height, size.width * 4};
        const OSType format = m.full_range ? kCVPixelFormatType_420YpCbCr8BiPlanarFullRange
                                           : kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;
        CVPixelBufferRef buffer = converter.convert(view, static_cast<std::size_t>(size.out_width),
                                                    static_cast<std::size_t>(size.out_height), format,
                                                    m.matrix);
        ASSERT_NE(buffer, nullptr) << m.name;
        CVPixelBufferLockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
        const auto* luma = static_cast<const std::uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(buffer, 0));
        const auto* chroma = static_cast<const std::uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(buffer, 1));
        const std::size_t luma_row = CVPixelBufferGetBytesPerRowOfPlane(buffer, 0);
        const std::size_t chroma_row = CVPixelBufferGetBytesPerRowOfPlane(buffer, 1);
        const ycbcr_t want = expected(m, c.r, c.g, c.b);
        const std::string what = m.name + " of " + std::to_string(c.r) + "," + std::to_string(c.g) +
                                 "," + std::to_string(c.b) + " at " + std::to_string(size.width) +
                                 "x" + std::to_string(size.height) + " to " +
                                 std::to_string(size.out_width) + "x" + std::to_string(size.out_height);
        // The first sample and the last, whose chroma an odd size leaves a half block.
        const int last_x = size.out_width - 1;
        const int last_y = size.out_height - 1;
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{last_x, last_y}}) {
          const std::uint8_t* cbcr = chroma + static_cast<std::size_t>(y / 2) * chroma_row + (x / 2) * 2;
          EXPECT_NEAR(luma[static_cast<std::size_t>(y) * luma_row + x], want.y, tolerance) << what;
          EXPECT_NEAR(cbcr[0], want.cb, tolerance) << what;
          EXPECT_NEAR(cbcr[1], want.cr, tolerance) << what;
        }
        CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
        CVPixelBufferRelease(buffer);
      }
    }
  }
}

// Each 2x2 block's chroma is that of its mean colour, and each pixel keeps its own luma: a
// picture of four colours in every block, at an odd size whose last column and row are blocks
// of their own.
TEST(CaptureConverter, ChromaIsTheMeanOfEachBlockAndLumaEachPixelsOwn) {
  const std::vector<matrix_case_t> matrices = all_matrices();
  // Red, green, blue and a grey, by position in the block.
  const std::uint8_t colours[4][3] = {{250, 10, 20}, {30, 240, 60}, {5, 40, 230}, {128, 128, 128}};
  // Widths that leave each of the wide, the narrow and the one-pixel steps a part of a row.
  for (const int width : {37, 45, 53}) {
    constexpr int height = 9;
    std::vector<std::uint8_t> pixels;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const auto* c = colours[(y % 2) * 2 + x % 2];
        pixels.insert(pixels.end(), {c[2], c[1], c[0], 255});
      }
    }
    const macsim::sck::bgra_view_t view{pixels.data(), width, height, width * 4};
    macsim::sck::converter_t converter;
    for (const auto& m : matrices) {
      const OSType format = m.full_range ? kCVPixelFormatType_420YpCbCr8BiPlanarFullRange
                                         : kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;
      CVPixelBufferRef buffer = converter.convert(view, width, height, format, m.matrix);
      ASSERT_NE(buffer, nullptr) << m.name;
      CVPixelBufferLockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
      const auto* luma =
          static_cast<const std::uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(buffer, 0));
      const auto* chroma =
          static_cast<const std::uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(buffer, 1));
      const std::size_t luma_row = CVPixelBufferGetBytesPerRowOfPlane(buffer, 0);
      const std::size_t chroma_row = CVPixelBufferGetBytesPerRowOfPlane(buffer, 1);
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          const auto* c = colours[(y % 2) * 2 + x % 2];
          const double want = expected(m, c[0], c[1], c[2]).y;
          ASSERT_NEAR(luma[static_cast<std::size_t>(y) * luma_row + x], want, tolerance)
              << m.name << " at width " << width << ": luma at " << x << "," << y;
        }
      }
      for (int by = 0; by < (height + 1) / 2; ++by) {
        for (int bx = 0; bx < (width + 1) / 2; ++bx) {
          // The block's pixels; one past the edge stands for the edge's own again.
          double sum[3] = {};
          for (int dy = 0; dy < 2; ++dy) {
            for (int dx = 0; dx < 2; ++dx) {
              const int x = std::min(2 * bx + dx, width - 1);
              const int y = std::min(2 * by + dy, height - 1);
              const auto* c = colours[(y % 2) * 2 + x % 2];
              for (int i = 0; i < 3; ++i)
                sum[i] += c[i];
            }
          }
          const ycbcr_t want = expected(m, sum[0] / 4, sum[1] / 4, sum[2] / 4);
          const std::uint8_t* cbcr = chroma + static_cast<std::size_t>(by) * chroma_row + bx * 2;
          ASSERT_NEAR(cbcr[0], want.cb, tolerance)
              << m.name << " at width " << width << ": Cb of block " << bx << "," << by;
          ASSERT_NEAR(cbcr[1], want.cr, tolerance)
              << m.name << " at width " << width << ": Cr of block " << bx << "," << by;
        }
      }
      CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
      CVPixelBufferRelease(buffer);
    }
  }
}

} // namespace
