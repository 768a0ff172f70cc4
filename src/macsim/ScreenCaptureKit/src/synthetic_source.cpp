#include "synthetic_source.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <ctime>
#include <vector>

namespace macsim::sck {
namespace {

constexpr int sweep_width = 32;
constexpr int digit_size = 60;
constexpr int stride = synthetic_width * 4;
// The clock's rows: its digits are twice as tall as they are wide.
constexpr int clock_top = synthetic_height - 3 * digit_size;
constexpr int clock_rows = 2 * digit_size;

struct box_t {
  int x;
  int y;
  int width;
  int height;
};

// Seven-segment digits for the clock.
void draw_digit(std::uint8_t* pixels, int x, int y, int digit) {
  static constexpr std::uint8_t segments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66,
                                                0x6D, 0x7D, 0x07, 0x7F, 0x6F};
  constexpr int t = std::max(2, digit_size / 5); // stroke
  constexpr int w = digit_size;
  constexpr int h = digit_size * 2;
  const box_t parts[7] = {
      {x, y, w, t},                     // a: top
      {x + w - t, y, t, h / 2},         // b: upper right
      {x + w - t, y + h / 2, t, h / 2}, // c: lower right
      {x, y + h - t, w, t},             // d: bottom
      {x, y + h / 2, t, h / 2},         // e: lower left
      {x, y, t, h / 2},                 // f: upper left
      {x, y + h / 2 - t / 2, w, t},     // g: middle
  };
  for (int s = 0; s < 7; ++s) {
    if ((segments[digit] & (1 << s)) == 0) {
      continue;
    }
    const auto& r = parts[s];
    for (int row = r.y; row < r.y + r.height; ++row) {
      std::memset(pixels + static_cast<std::size_t>(row) * stride + static_cast<std::size_t>(r.x) * 4,
                  0xFF, static_cast<std::size_t>(r.width) * 4);
    }
  }
}

// Every row is the same row of bars, with the clock drawn over the rows near the bottom. Only
// what changed since the last picture is drawn again: the columns the sweep left and those it
// reached, and the clock's rows when its time changed. A whole picture is 8 MB to write sixty
// times a second; the sweep's columns are a thirtieth of it.
class synthetic_source_t final : public frame_source_t {
public:
  synthetic_source_t()
      : m_pixels(static_cast<std::size_t>(stride) * synthetic_height), m_row(stride) {}

  grab_e grab(bgra_view_t& out, bool /*draw_cursor*/) override {
    const auto now = std::chrono::system_clock::now();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const int sweep = static_cast<int>((ms % 2000) * synthetic_width / 2000);
    draw_row(sweep);
    if (m_sweep < 0) {
      copy_columns(0, synthetic_width, 0, synthetic_height);
    } else {
      copy_columns(m_sweep, m_sweep + sweep_width, 0, synthetic_height);
      copy_columns(sweep, sweep + sweep_width, 0, synthetic_height);
    }
    m_sweep = sweep;

    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    const std::array<int, 6> digits{local.tm_hour / 10, local.tm_hour % 10, local.tm_min / 10,
                                    local.tm_min % 10,  local.tm_sec / 10,  local.tm_sec % 10};
    if (digits != m_digits) {
      // The old time's segments go before the new one is drawn.
      copy_columns(0, synthetic_width, clock_top, clock_top + clock_rows);
      m_digits = digits;
    }
    // Drawn every time: the sweep's columns were just drawn over it.
    int x = (synthetic_width - 6 * (digit_size + 20) - 2 * 30) / 2;
    for (int i = 0; i < 6; ++i) {
      draw_digit(m_pixels.data(), x, clock_top, digits[static_cast<std::size_t>(i)]);
      x += digit_size + 20 + ((i % 2 == 1) ? 30 : 0);
    }
    out = {m_pixels.data(), synthetic_width, synthetic_height, stride};
    return grab_e::frame;
  }

private:
  void draw_row(int sweep) {
    static constexpr std::uint32_t bars[8] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00,
                                              0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};
    for (int x = 0; x < synthetic_width; ++x) {
      std::uint32_t rgb = bars[x * 8 / synthetic_width];
      if (x >= sweep && x < sweep + sweep_width) {
        rgb = 0x808080;
      }
      auto* p = m_row.data() + static_cast<std::size_t>(x) * 4;
      p[0] = static_cast<std::uint8_t>(rgb);
      p[1] = static_cast<std::uint8_t>(rgb >> 8);
      p[2] = static_cast<std::uint8_t>(rgb >> 16);
      p[3] = 0xFF;
    }
  }

  // Columns [left, right) of rows [top, bottom) from the row of bars.
  void copy_columns(int left, int right, int top, int bottom) {
    left = std::clamp(left, 0, synthetic_width);
    right = std::clamp(right, 0, synthetic_width);
    if (right <= left) {
      return;
    }
    const auto offset = static_cast<std::size_t>(left) * 4;
    const auto bytes = static_cast<std::size_t>(right - left) * 4;
    for (int y = top; y < bottom; ++y) {
      std::memcpy(m_pixels.data() + static_cast<std::size_t>(y) * stride + offset,
                  m_row.data() + offset, bytes);
    }
  }

  std::vector<std::uint8_t> m_pixels;
  std::vector<std::uint8_t> m_row;
  int m_sweep = -1; // none drawn yet
  std::array<int, 6> m_digits{-1, -1, -1, -1, -1, -1};
};

} // namespace

std::unique_ptr<frame_source_t> make_synthetic_source() {
  return std::make_unique<synthetic_source_t>();
}

} // namespace macsim::sck
