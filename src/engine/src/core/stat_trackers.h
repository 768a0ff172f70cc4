#pragma once
// Minimum, maximum and average of a measurement over fixed windows of time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

namespace stat_trackers {

// The number format of summary lines: two digits after the point.
std::string two_digits_after_decimal(double value);

template <class T> class min_max_avg_tracker {
public:
  using callback_t = std::function<void(T min, T max, double avg)>;

  // Folds value in. When the open window is older than interval, the callback first gets
  // that window's summary; value then opens the next window.
  void collect_and_callback_on_interval(T value, const callback_t& callback,
                                        std::chrono::seconds interval) {
    auto now = std::chrono::steady_clock::now();
    if (count_ == 0) {
      window_start_ = now;
    } else if (window_start_ + interval < now) {
      callback(min_, max_, sum_ / count_);
      reset();
      window_start_ = std::chrono::steady_clock::now();
    }
    if (value < min_) {
      min_ = value;
    }
    if (value > max_) {
      max_ = value;
    }
    sum_ += static_cast<double>(value);
    ++count_;
  }

  void reset() {
    min_ = std::numeric_limits<T>::max();
    max_ = std::numeric_limits<T>::lowest();
    sum_ = 0;
    count_ = 0;
  }

private:
  std::chrono::steady_clock::time_point window_start_ = std::chrono::steady_clock::now();
  T min_ = std::numeric_limits<T>::max();
  T max_ = std::numeric_limits<T>::lowest();
  double sum_ = 0;
  std::uint32_t count_ = 0;
};

} // namespace stat_trackers
