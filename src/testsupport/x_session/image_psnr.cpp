#include "image_psnr.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace tf::testsupport {
namespace {

double luma(std::uint32_t rgb) {
  return 0.299 * static_cast<double>((rgb >> 16) & 0xFF) +
         0.587 * static_cast<double>((rgb >> 8) & 0xFF) + 0.114 * static_cast<double>(rgb & 0xFF);
}

// Bilinear luma at a position in pixel centres, clamped to the rectangle.
double sample(const rgb_image_t& image, const rect_t& area, double x, double y) {
  x = std::clamp(x, 0.0, static_cast<double>(area.width - 1));
  y = std::clamp(y, 0.0, static_cast<double>(area.height - 1));
  const int x0 = static_cast<int>(x);
  const int y0 = static_cast<int>(y);
  const int x1 = std::min(x0 + 1, area.width - 1);
  const int y1 = std::min(y0 + 1, area.height - 1);
  const double fx = x - x0;
  const double fy = y - y0;
  const double top = luma(image.at(area.x + x0, area.y + y0)) * (1 - fx) +
                     luma(image.at(area.x + x1, area.y + y0)) * fx;
  const double bottom = luma(image.at(area.x + x0, area.y + y1)) * (1 - fx) +
                        luma(image.at(area.x + x1, area.y + y1)) * fx;
  return top * (1 - fy) + bottom * fy;
}

// Block colours of clearly different luma.
constexpr std::uint32_t block_colours[] = {0xF0F0F0, 0x101010, 0xE03020, 0x20C040,
                                             0x2040E0, 0xF0D020, 0x20D0D0, 0xC030C0,
                                             0x808080, 0x603010, 0xFF9060, 0x406080};

void fill(rgb_image_t& image, int x0, int y0, int width, int height, std::uint32_t rgb) {
  for (int y = std::max(y0, 0); y < std::min(y0 + height, image.height); y++) {
    for (int x = std::max(x0, 0); x < std::min(x0 + width, image.width); x++) {
      image.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) +
                   static_cast<std::size_t>(x)] = rgb;
    }
  }
}

} // namespace

rgb_image_t test_picture(int width, int height) {
  rgb_image_t image;
  if (width <= 0 || height <= 0) {
    return image;
  }
  image.width = width;
  image.height = height;
  image.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      const std::uint32_t r = static_cast<std::uint32_t>(255 * x / std::max(width - 1, 1));
      const std::uint32_t g = static_cast<std::uint32_t>(255 * y / std::max(height - 1, 1));
      const std::uint32_t b =
          static_cast<std::uint32_t>(255 - 255 * (x + y) / std::max(width + height - 2, 1));
      image.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                   static_cast<std::size_t>(x)] = (r << 16) | (g << 8) | b;
    }
  }
  // Blocks in the upper half, sized to the picture.
  const int block_w = width / 10;
  const int block_h = height / 9;
  int colour = 0;
  for (int row = 0; row < 3; row++) {
    for (int column = 0; column < 6; column++) {
      fill(image, width / 20 + column * (block_w * 3 / 2), height / 12 + row * (block_h * 3 / 2),
           block_w, block_h, block_colours[colour++ % std::size(block_colours)]);
    }
  }
  // A light band of dark strokes laid out like lines of text: in each cell a vertical stroke,
  // a horizontal one or both, chosen by a fixed hash of the cell.
  const int band_y = height * 5 / 8;
  const int band_h = height / 6;
  fill(image, width / 20, band_y, width * 9 / 10, band_h, 0xF4F0E8);
  const int cell = std::max(height / 45, 6);
  const int stroke = std::max(cell / 5, 2);
  for (int y = band_y + cell / 2; y + cell <= band_y + band_h; y += cell * 3 / 2) {
    for (int x = width / 20 + cell / 2; x + cell <= width * 19 / 20; x += cell) {
      const unsigned hash =
          (static_cast<unsigned>(x) * 2654435761u) ^ (static_cast<unsigned>(y) * 40503u);
      const unsigned shape = (hash >> 13) % 5;
      if (shape == 0) {
        continue; // a space between words
      }
      if (shape != 2) {
        fill(image, x + cell / 4, y, stroke, cell, 0x141414);
      }
      if (shape != 1) {
        fill(image, x, y + ((hash >> 7) % 2 == 0 ? 0 : cell - stroke), cell * 3 / 4, stroke,
             0x141414);
      }
    }
  }
  return image;
}

rect_t fit_rect(int source_width, int source_height, int area_width, int area_height) {
  if (source_width <= 0 || source_height <= 0 || area_width <= 0 || area_height <= 0) {
    return {};
  }
  const double scale = std::min(static_cast<double>(area_width) / source_width,
                                static_cast<double>(area_height) / source_height);
  const int width = static_cast<int>(std::lround(source_width * scale));
  const int height = static_cast<int>(std::lround(source_height * scale));
  return {(area_width - width) / 2, (area_height - height) / 2, width, height};
}

double luma_psnr(const rgb_image_t& reference, const rgb_image_t& shown, const rect_t& area) {
  if (reference.empty() || shown.empty() || area.width <= 0 || area.height <= 0 || area.x < 0 ||
      area.y < 0 || area.x + area.width > shown.width || area.y + area.height > shown.height) {
    return 0;
  }
  const double sx = static_cast<double>(area.width) / reference.width;
  const double sy = static_cast<double>(area.height) / reference.height;
  double sum = 0;
  for (int y = 0; y < reference.height; y++) {
    for (int x = 0; x < reference.width; x++) {
      const double d = luma(reference.at(x, y)) -
                       sample(shown, area, (x + 0.5) * sx - 0.5, (y + 0.5) * sy - 0.5);
      sum += d * d;
    }
  }
  const double mse = sum / (static_cast<double>(reference.width) * reference.height);
  return mse <= 1e-10 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

} // namespace tf::testsupport
