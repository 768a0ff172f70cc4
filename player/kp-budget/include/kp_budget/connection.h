#pragma once
// What the connection carries while auto-tuning: two congested statistics windows in a row cut
// a limit near the rate that got through; clean windows raise it again towards the rate it was
// cut from, and a while at that ceiling lifts the limit altogether. Times in milliseconds.

#include <array>
#include <cstdint>

namespace kestrove_player::budget {

struct ConnectionSample {
  double kbps = 0; // received in the window
  std::uint32_t frames_expected = 0;
  std::uint32_t frames_lost = 0;
  std::int32_t rtt_ms = 0; // 0 when unknown
};

class ConnectionTracker {
public:
  // True when the limit changed.
  bool add(const ConnectionSample& sample, std::int32_t sending_kbps, std::uint64_t now_ms);

  std::int32_t limit_kbps() const { return limit_kbps_; }
  std::int32_t ceiling_kbps() const { return ceiling_kbps_; }

private:
  struct CleanRate {
    double kbps = 0;
    std::uint64_t at_ms = 0;
  };
  std::array<CleanRate, 10> clean_{};
  std::size_t clean_next_ = 0;
  std::uint64_t start_ms_ = 0;
  std::uint64_t last_congested_ms_ = 0;
  std::uint64_t last_raise_ms_ = 0;
  std::uint64_t ceiling_reached_ms_ = 0;
  bool ceiling_reached_ = false;
  std::uint64_t last_cut_ms_ = 0;
  double previous_congested_kbps_ = 0;
  std::uint32_t congested_in_row_ = 0;
  std::int32_t ceiling_kbps_ = 0;
  std::int32_t limit_kbps_ = 0;
  bool started_ = false;
  bool cut_before_ = false;
};

} // namespace kestrove_player::budget
