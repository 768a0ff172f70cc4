#pragma once
// A desktop that shows its own stream time: a window over the whole screen, grey, with a white
// bar sweeping across its lower left and, in its upper left, the tenths of a second since the
// clock started as sixteen big black or white squares (a Gray code, so a picture caught while
// the code changes reads one tenth off at most). Any picture of that desktop, captured,
// encoded, streamed and scaled, tells the time it shows through x_clock_read.
//
//   tf::testsupport::x_clock_t clock{x.display(), 1920, 1080};
//   ...
//   auto tenths = tf::testsupport::x_clock_read(
//       [&](double fx, double fy) { return luma_at(fx * width, fy * height); });

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace tf::testsupport {

class x_clock_t {
public:
  // On the X display named `display`, whose screen is width × height (override-redirect, above
  // the rest).
  x_clock_t(const std::string& display, int width, int height);
  ~x_clock_t();
  x_clock_t(const x_clock_t&) = delete;
  x_clock_t& operator=(const x_clock_t&) = delete;
  bool ok() const { return m_ok; }

  // The tenths of a second shown now.
  std::uint32_t tenths_now() const;

private:
  std::atomic<bool> m_stop{false};
  bool m_ok = false;
  std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
  std::thread m_thread;
};

// The code of a picture of the clock's desktop. `luma` gives the brightness (0..255) at a point
// given as fractions of the desktop's width and height. None when a square is neither clearly
// black nor clearly white: no clock in the picture.
std::optional<std::uint32_t> x_clock_read(const std::function<int(double fx, double fy)>& luma);

} // namespace tf::testsupport
