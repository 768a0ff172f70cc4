#include "viewer/webrtc_bitrate.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace webrtc_bitrate {

namespace {

// A congestion record older than this no longer slows the climb and is not reported.
constexpr auto congestion_memory = std::chrono::seconds(60);
// Backing off more often than this would answer one burst of loss several times.
constexpr auto backoff_spacing = std::chrono::seconds(1);

constexpr int start_lan_kbps = 30000;
constexpr int start_internet_kbps = 15000;
constexpr int start_relay_kbps = 10000;
constexpr int tier_reference_max_kbps = 20000;

int to_int(std::int64_t v) {
  return static_cast<int>(std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(),
                                                   std::numeric_limits<int>::max()));
}

// round(kbps × 1.01), halves away from zero, in integers so that 5100.5 is never 5100.
std::int64_t one_percent_up(int kbps) {
  const std::int64_t scaled = std::int64_t{kbps} * 101;
  return scaled >= 0 ? (scaled + 50) / 100 : (scaled - 50) / 100;
}

bool at_least_old(steady_time_t since, steady_time_t now, int seconds) {
  return now - since >= std::chrono::seconds(seconds);
}

} // namespace

controller_t::controller_t(int floor, int ceiling)
    : floor_(std::max(std::min(floor, ceiling), 1)), ceiling_(std::max(ceiling, 1)),
      current_(ceiling_) {}

int controller_t::low() const {
  return std::min(floor_, ceiling_);
}

int controller_t::held(std::int64_t kbps) const {
  return to_int(std::clamp<std::int64_t>(kbps, low(), ceiling_));
}

std::optional<int> controller_t::update(const sample_t& s) {
  bool rtt_signal = false;
  // A round trip that is no number would poison the baseline for good.
  if (s.round_trip_time && std::isfinite(*s.round_trip_time)) {
    const double rtt = *s.round_trip_time;
    if (!rtt_baseline_ || rtt < *rtt_baseline_) {
      rtt_baseline_ = rtt;
    } else {
      rtt_signal = rtt > *rtt_baseline_ * 1.5 + 20;
      *rtt_baseline_ += (rtt - *rtt_baseline_) * 0.01;
    }
  }

  bool remb_signal = false;
  if (s.remb_bps) {
    // Below 2^64 / 1000, so it fits; kept as 64 bits for the comparisons.
    const auto estimate = static_cast<std::int64_t>(*s.remb_bps / 1000);
    if (s.sent_kbps) {
      const std::int64_t sent = std::max(*s.sent_kbps, 0);
      remb_signal = last_remb_kbps_ && estimate < *last_remb_kbps_ && estimate < sent;
    } else {
      remb_signal = true;
    }
    last_remb_kbps_ = to_int(estimate);
  }

  congested_ = rtt_signal || (s.loss > 0.02 && s.loss_reported) || s.drops > 0 ||
               (remb_signal && s.sent_kbps);

  int cap = ceiling_;
  if (remb_signal) {
    const double capped = static_cast<double>(*s.remb_bps) * 0.95 / 1000;
    cap = held(static_cast<std::int64_t>(
        std::min(capped, static_cast<double>(std::numeric_limits<int>::max()))));
  }

  std::int64_t candidate = current_;
  if (congested_) {
    quiet_since_.reset();
    congestion_kbps_ = current_;
    congestion_at_ = s.at;
    if (!last_backoff_ || s.at - *last_backoff_ >= backoff_spacing) {
      candidate = static_cast<std::int64_t>(current_ * 0.75);
      last_backoff_ = s.at;
    }
  } else {
    if (!quiet_since_) {
      quiet_since_ = s.at;
    }
    if (congestion_at_ && s.at - *congestion_at_ >= congestion_memory) {
      congestion_kbps_.reset();
      congestion_at_.reset();
    }
    std::int64_t step = std::max(one_percent_up(current_), std::int64_t{current_} + 1);
    if (s.target_kbps) {
      step = std::min<std::int64_t>(step, std::max(current_, *s.target_kbps));
    }
    const int hold = congestion_kbps_ && 0.95 * *congestion_kbps_ < static_cast<double>(step)
                         ? CAUTIOUS_HOLD
                         : INCREASE_HOLD;
    if (at_least_old(*quiet_since_, s.at, hold) &&
        (!last_change_ || at_least_old(*last_change_, s.at, hold))) {
      candidate = step;
    }
  }

  const int next = held(std::min<std::int64_t>(cap, candidate));
  if (next == current_) {
    return std::nullopt;
  }
  current_ = next;
  last_change_ = s.at;
  return next;
}

int controller_t::start_at(int kbps) {
  current_ = held(kbps);
  return current_;
}

std::optional<int> controller_t::set_ceiling(int kbps) {
  ceiling_ = std::max(kbps, 1);
  if (current_ <= ceiling_) {
    return std::nullopt;
  }
  current_ = ceiling_;
  return current_;
}

std::optional<int> controller_t::congestion_kbps(steady_time_t now) const {
  if (!congestion_kbps_ || !congestion_at_ || now - *congestion_at_ > congestion_memory) {
    return std::nullopt;
  }
  return congestion_kbps_;
}

int start_kbps(path_e path, int floor, int ceiling) {
  int kbps = start_relay_kbps;
  if (path == path_e::lan) {
    kbps = start_lan_kbps;
  } else if (path == path_e::internet) {
    kbps = start_internet_kbps;
  }
  return std::min(std::max(kbps, floor), ceiling);
}

int tier_reference_kbps(int kbps) {
  return std::min(kbps, tier_reference_max_kbps);
}

} // namespace webrtc_bitrate
