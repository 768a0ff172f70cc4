#pragma once
// A window of the test on an X display, nearly the whole screen, that writes down what the X
// server delivers to it ("press a", "release Shift_L", "button 4 down"), read on a thread of
// its own as the events come so that remapped keys are named as they were when they arrived.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tf::testsupport {

class x_event_recorder_t {
public:
  // rgb: the window's colour, 0xRRGGBB.
  x_event_recorder_t(const std::string& display, int screen_width, int screen_height,
                     std::uint32_t rgb = 0xFFFFFF);
  ~x_event_recorder_t();
  x_event_recorder_t(const x_event_recorder_t&) = delete;
  x_event_recorder_t& operator=(const x_event_recorder_t&) = delete;

  bool ok() const { return display_ != nullptr; }
  unsigned long window() const { return window_; }

  // What arrived once `count` events did (or what came within `wait`), and forgets it.
  std::vector<std::string> take(std::size_t count,
                                std::chrono::milliseconds wait = std::chrono::seconds{30});
  // The text the window's key presses spelt as the server's keyboard state had them (what a
  // text field there would have received), once it is as long as `length` or after `wait`,
  // and forgets it.
  std::string take_text(std::size_t length,
                        std::chrono::milliseconds wait = std::chrono::seconds{30});

private:
  void record(void* event);
  // Returns once `enough` holds (looked at under the lock) or after `wait`, and a moment more.
  void wait_until(const std::function<bool()>& enough, std::chrono::milliseconds wait);

  void* display_ = nullptr; // Display*, kept out of this header
  unsigned long window_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> events_;
  std::string text_;
};

// The keys the X server holds down now on a display, by name ("Shift_L"; a code without a
// name as its number); {"?"} when the display cannot be opened.
std::vector<std::string> keys_down(const std::string& display);

} // namespace tf::testsupport
