#include "gs_session/tallowfen.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "kp_types/clock.h"

namespace gs_session::tallowfen {

namespace {

constexpr std::uint64_t fast_probe_interval_us = 100'000;
constexpr std::uint64_t slow_probe_interval_us = 500'000;
constexpr std::uint32_t fast_probes = 10;
constexpr std::uint32_t unanswered_probe_limit = 20;

bool coach_type(std::uint16_t type) {
  return type == message_type::coach_roster || type == message_type::coach_pointers ||
         type == message_type::coach_ink_relay || type == message_type::coach_clear;
}

} // namespace

std::uint64_t SystemTimingClock::now_us() {
  return kp_types::clock::now_us();
}

void SystemTimingClock::sleep_ms(std::uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds{ms});
}

std::uint32_t TallowfenSession::effective_capabilities() const {
  std::lock_guard lock{mutex_};
  return TallowfenConfig{host_capabilities_, client_capabilities_, 0, 0, mode_}
      .effective_capabilities();
}

void TallowfenSession::initialize_session() {
  std::lock_guard lock{mutex_};
  budget_.reset();
  host_timing_.reset();
  samples_ = {};
  sample_count_ = 0;
  next_sample_ = 0;
  pong_count_ = 0;
  clock_offset_.reset();
}

void TallowfenSession::handle_control_message(std::uint16_t type,
                                              std::span<const std::uint8_t> payload,
                                              std::uint64_t now_us, TallowfenSink* sink) {
  std::uint32_t caps = 0;
  std::uint8_t mode = 0;
  {
    std::lock_guard lock{mutex_};
    mode = mode_;
    if (mode == 0) {
      return;
    }
    caps = TallowfenConfig{host_capabilities_, client_capabilities_, 0, 0, mode_}
               .effective_capabilities();
    switch (type) {
    case message_type::budget:
      if (caps & capability::budget) {
        if (auto b = parse_budget(payload, now_us)) {
          budget_ = *b;
        }
      }
      return;
    case message_type::frame_stats:
      if (caps & capability::timing) {
        if (auto t = parse_frame_stats(payload, now_us)) {
          host_timing_ = *t;
        }
      }
      return;
    case message_type::clock_pong: {
      if (!(caps & capability::timing)) {
        return;
      }
      const auto pong = parse_clock_pong(payload);
      if (!pong) {
        return;
      }
      // An answer counts for the probe thread even when its sample is unusable.
      ++pong_count_;
      const auto sample = clock_sample(*pong, now_us);
      if (!sample) {
        return;
      }
      samples_[next_sample_] = *sample;
      next_sample_ = (next_sample_ + 1) % samples_.size();
      sample_count_ = std::min(sample_count_ + 1, samples_.size());
      std::size_t best = 0;
      for (std::size_t i = 1; i < sample_count_; ++i) {
        if (samples_[i].round_trip_us < samples_[best].round_trip_us) {
          best = i;
        }
      }
      clock_offset_ = ClockOffset{samples_[best].offset_us,
                                  static_cast<std::uint32_t>((samples_[best].round_trip_us + 1ull) / 2)};
      return;
    }
    default:
      break;
    }
  }
  if (sink == nullptr) {
    return;
  }
  if (coach_type(type)) {
    if (mode != 2 || !(caps & capability::coach)) {
      return;
    }
    switch (type) {
    case message_type::coach_roster:
      if (auto r = parse_coach_roster(payload)) {
        sink->coach_roster(*r);
      }
      break;
    case message_type::coach_pointers:
      if (auto r = parse_coach_pointers(payload)) {
        sink->coach_pointers(*r);
      }
      break;
    case message_type::coach_ink_relay:
      if (auto r = parse_coach_ink_relay(payload)) {
        sink->coach_ink(*r);
      }
      break;
    default:
      if (auto r = parse_coach_clear(payload)) {
        sink->coach_clear(*r);
      }
      break;
    }
    return;
  }
  sink->message(type, payload);
}

std::optional<Budget> TallowfenSession::budget() const {
  std::lock_guard lock{mutex_};
  return budget_;
}

std::optional<HostTiming> TallowfenSession::host_timing() const {
  std::lock_guard lock{mutex_};
  return host_timing_;
}

std::optional<ClockOffset> TallowfenSession::clock_offset() const {
  std::lock_guard lock{mutex_};
  return clock_offset_;
}

std::uint32_t TallowfenSession::pong_count() const {
  std::lock_guard lock{mutex_};
  return pong_count_;
}

void TallowfenSession::run_timing(const std::atomic<bool>& stop, TimingClock& clock,
                                  const std::function<void(std::span<const std::uint8_t>)>& send) {
  std::uint64_t next_probe_us = 0;
  std::uint32_t sent = 0;
  std::uint16_t probe = 0;
  while (!stop.load()) {
    std::uint8_t mode = 0;
    std::uint32_t answers = 0;
    {
      std::lock_guard lock{mutex_};
      mode = mode_;
      answers = pong_count_;
    }
    const std::uint64_t now = clock.now_us();
    if (now >= next_probe_us) {
      // Mode 1 hosts may not know the probes at all: give up when 20 go unanswered.
      const bool probing =
          mode == 2 || (mode == 1 && (sent < unanswered_probe_limit || answers > 0));
      if (!probing) {
        return;
      }
      const auto payload = clock_ping_payload(probe++, clock.now_us());
      send(payload);
      ++sent;
      next_probe_us = now + (sent < fast_probes ? fast_probe_interval_us : slow_probe_interval_us);
    }
    if (!stop.load()) {
      clock.sleep_ms(20);
    }
  }
}

} // namespace gs_session::tallowfen
