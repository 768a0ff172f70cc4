#include "audio/mic_jitter_buffer.h"

#include <algorithm>
#include <cmath>

namespace mic_jitter {

std::optional<std::uint32_t> packet_samples_48k(std::span<const std::uint8_t> packet) {
  if (packet.empty()) {
    return std::nullopt;
  }
  std::uint32_t count = 0;
  switch (packet[0] & 0x03) {
  case 0:
    count = 1;
    break;
  case 1:
  case 2:
    count = 2;
    break;
  default:
    if (packet.size() < 2) {
      return std::nullopt;
    }
    count = packet[1] & 0x3F;
    if (count == 0) {
      return std::nullopt;
    }
  }
  const std::uint32_t samples = count * FRAME_SAMPLES_48K[packet[0] >> 3];
  if (samples > 5760) {
    return std::nullopt;
  }
  return samples;
}

std::uint32_t unit_samples(const unit_t& unit) {
  return std::visit([](const auto& u) { return u.samples; }, unit);
}

config_t config_t::standard() {
  return config_t{60, 40, 200, 10, 1000000, 5000};
}

config_t config_t::low_latency() {
  return config_t{30, 20, 200, 10, 1000000, 5000};
}

config_t config_t::with_initial_target(std::uint32_t target) const {
  config_t c = *this;
  target = std::min(target, max_target);
  if (target == 0) {
    target = 1;
  }
  c.initial_target = target;
  c.min_target = std::min(c.min_target, target);
  return c;
}

double stats_t::loss_pct() const {
  const std::uint64_t lost = rebuilt + concealed;
  const std::uint64_t all = played + lost;
  if (all == 0) {
    return 0.0;
  }
  return double(lost) * 100.0 / double(all);
}

buffer_t::buffer_t(config_t settings) : settings_{settings}, target_{settings.initial_target} {}

std::uint32_t buffer_t::desired_frames() const {
  const std::uint32_t fs = std::max<std::uint32_t>(frame_samples_, 1);
  if (target_ == 0) {
    return 1;
  }
  const std::uint32_t samples = target_ * 48;
  return (samples + fs - 1) / fs;
}

std::uint64_t buffer_t::frames_in_us(std::uint64_t us) const {
  const std::uint64_t frames = (us * 48 / 1000) / std::max<std::uint32_t>(frame_samples_, 1);
  return frames == 0 ? 1 : frames;
}

std::uint64_t buffer_t::current_span() const {
  if (!highest_ || !span_first_) {
    return 0;
  }
  return *highest_ - *span_first_ + 1;
}

std::uint64_t buffer_t::depth_frames(std::uint64_t seq) const {
  if (!highest_ || *highest_ < seq) {
    return 0;
  }
  return std::min<std::uint64_t>(*highest_ - seq + 1, 0xFFFFFFFFu);
}

std::uint64_t buffer_t::depth_ms() const {
  std::uint64_t depth = 0;
  if (next_) {
    depth = depth_frames(*next_);
  } else if (!slots_.empty()) {
    depth = depth_frames(slots_.begin()->first);
  }
  return depth * frame_samples_ / 48;
}

std::optional<std::uint16_t> buffer_t::highest_seq() const {
  if (!highest_) {
    return std::nullopt;
  }
  return std::uint16_t(*highest_ & 0xFFFF);
}

stats_t buffer_t::stats() const {
  stats_t s = stats_;
  s.expected = span_total_ + current_span();
  s.tail_underruns += pending_underruns_;
  s.target = target_;
  return s;
}

void buffer_t::clear_window_counters() {
  window_received_ = 0;
  window_late_ = 0;
  window_underruns_ = 0;
  window_max_depth_ = 0;
  window_min_wait_ = NO_WAIT;
}

void buffer_t::restart_calm() {
  calm_windows_ = 0;
  calm_min_wait_ = NO_WAIT;
}

void buffer_t::reset_window(std::optional<std::uint64_t> start) {
  window_start_ = start;
  clear_window_counters();
}

void buffer_t::advance(bool played) {
  history_ = (history_ << 1) | (played ? 1u : 0u);
  if (next_) {
    ++*next_;
  }
}

int buffer_t::insert(std::uint16_t seq, slot_t slot) {
  bool restart = false;
  if (last_arrival_ && slot.arrival > *last_arrival_ &&
      slot.arrival - *last_arrival_ > settings_.gap_limit && state_ != state_e::idle) {
    reset();
    restart = true;
  }
  last_arrival_ = last_arrival_ ? std::max(*last_arrival_, slot.arrival) : slot.arrival;

  std::uint64_t ext = 0;
  if (!highest_) {
    ext = seq + SEQ_BASE;
  } else {
    const auto d = std::int16_t(std::uint16_t(seq - std::uint16_t(*highest_ & 0xFFFF)));
    if (d > 0 && std::uint64_t(d) > frames_in_us(settings_.gap_limit)) {
      reset();
      ext = seq + SEQ_BASE;
      restart = true;
    } else {
      ext = std::uint64_t(std::int64_t(*highest_) + d);
    }
  }

  if (!restart) {
    // Audio came after these underruns, so they were real gaps rather than the stream's end.
    stats_.underruns += pending_underruns_;
    window_underruns_ += pending_underruns_;
    stats_.rebuffers += pending_rebuffers_;
    pending_underruns_ = 0;
    pending_rebuffers_ = 0;
  }

  if (next_ && ext < *next_) {
    const std::uint64_t k = *next_ - 1 - ext;
    if (k < 64 && ((history_ >> k) & 1)) {
      ++stats_.duplicates;
      return INSERT_DUPLICATE;
    }
    ++stats_.late;
    ++window_late_;
    return INSERT_LATE;
  }
  if (slots_.contains(ext)) {
    ++stats_.duplicates;
    return INSERT_DUPLICATE;
  }
  if (state_ == state_e::idle) {
    frame_samples_ = slot.samples;
    state_ = state_e::buffering;
  }
  slots_.emplace(ext, std::move(slot));
  ++stats_.received;
  ++window_received_;
  highest_ = highest_ ? std::max(*highest_, ext) : ext;
  span_first_ = span_first_ ? std::min(*span_first_, ext) : ext;
  if (slots_.size() > MAX_SLOTS) {
    slots_.erase(slots_.begin());
    ++stats_.discarded;
  }
  if (state_ == state_e::buffering) {
    try_start();
  }
  return restart ? INSERT_RESTARTED : INSERT_STORED;
}

void buffer_t::try_start() {
  if (!highest_ || slots_.empty()) {
    return;
  }
  const std::uint64_t start = next_ ? *next_ : slots_.begin()->first;
  const std::uint64_t desired = desired_frames();
  if (*highest_ + 1 < start + desired) {
    return;
  }
  const std::uint64_t fresh = *highest_ + 1 - desired;
  const std::uint64_t new_next = std::max(start, fresh);
  if (next_) {
    skip_to(new_next);
  } else {
    next_ = new_next;
    while (!slots_.empty() && slots_.begin()->first < new_next) {
      slots_.erase(slots_.begin());
      ++stats_.discarded;
    }
  }
  state_ = state_e::playing;
  underrun_run_ = 0;
}

void buffer_t::skip_to(std::uint64_t seq) {
  if (next_ && seq > *next_) {
    const std::uint64_t shift = seq - *next_;
    history_ = shift >= 64 ? 0 : history_ << shift;
    while (!slots_.empty() && slots_.begin()->first < seq) {
      slots_.erase(slots_.begin());
      ++stats_.discarded;
    }
  }
  next_ = seq;
}

void buffer_t::window_tick(std::uint64_t now) {
  if (!window_start_) {
    window_start_ = now;
  } else if (now >= *window_start_ && now - *window_start_ >= WINDOW_US) {
    adapt();
    window_start_ = now;
    clear_window_counters();
  }
}

unit_t buffer_t::pull(std::uint64_t now) {
  const std::uint32_t unit = frame_samples_;
  if (state_ != state_e::playing) {
    return silence_t{unit};
  }
  window_tick(now);

  std::uint64_t depth = depth_frames(*next_);
  if (depth * frame_samples_ > std::uint64_t(settings_.max_target) * 48 + 4800) {
    // Far too much queued (a burst after a stall): keep only the target's worth.
    skip_to(*highest_ + 1 - desired_frames());
    depth = depth_frames(*next_);
  }

  const std::uint32_t adjust = adjust_;
  adjust_ = ADJUST_NONE;
  if (adjust == ADJUST_STRETCH) {
    ++stats_.stretched;
    return stretch_t{unit};
  }
  if (adjust == ADJUST_DROP && depth >= 2) {
    const bool removed = slots_.erase(*next_) > 0;
    history_ = (history_ << 1) | (removed ? 1u : 0u);
    ++*next_;
    ++stats_.dropped;
    window_max_depth_ = std::max<std::uint32_t>(window_max_depth_, std::uint32_t(depth - 1));
  } else {
    window_max_depth_ = std::max<std::uint32_t>(window_max_depth_, std::uint32_t(depth));
    if (depth == 0) {
      ++pending_underruns_;
      ++underrun_run_;
      const bool conceal = underrun_run_ < 3;
      if (underrun_run_ >= 5) {
        underrun_run_ = 0;
        state_ = state_e::buffering;
        ++pending_rebuffers_;
      }
      return underrun_t{unit, conceal};
    }
  }

  underrun_run_ = 0;
  if (auto it = slots_.find(*next_); it != slots_.end()) {
    slot_t slot = std::move(it->second);
    slots_.erase(it);
    history_ = (history_ << 1) | 1u;
    ++*next_;
    frame_samples_ = slot.samples;
    const std::uint64_t wait = now >= slot.arrival ? now - slot.arrival : 0;
    window_min_wait_ = std::min(window_min_wait_, wait);
    ++stats_.played;
    return decode_t{std::move(slot.payload), slot.arrival, slot.samples};
  }

  history_ <<= 1;
  const std::uint64_t missing = *next_;
  ++*next_;
  if (auto it = slots_.find(missing + 1); it != slots_.end() && it->second.fec) {
    ++stats_.rebuilt;
    return fec_t{it->second.payload, unit};
  }
  ++stats_.concealed;
  return plc_t{unit};
}

void buffer_t::adapt() {
  const bool trouble =
      window_underruns_ > 0 || window_late_ * 100 > std::max<std::uint64_t>(window_received_, 1);
  if (trouble) {
    target_ = std::min(target_ + settings_.step, settings_.max_target);
    restart_calm();
  } else {
    ++calm_windows_;
    calm_min_wait_ = std::min(calm_min_wait_, window_min_wait_);
    if (calm_windows_ >= 5) {
      const std::uint64_t frame_us = std::uint64_t(frame_samples_) * 1000 / 48;
      if (calm_min_wait_ >= frame_us + 10000 && target_ > settings_.min_target) {
        const std::uint32_t lowered = target_ > settings_.step ? target_ - settings_.step : 0;
        target_ = std::max(lowered, settings_.min_target);
      }
      restart_calm();
    }
  }
  const std::uint32_t desired = desired_frames();
  if (window_max_depth_ > desired) {
    adjust_ = ADJUST_DROP;
  } else if (window_max_depth_ < desired) {
    adjust_ = ADJUST_STRETCH;
  } else {
    adjust_ = ADJUST_NONE;
  }
}

void buffer_t::note_output(bool silent, std::uint32_t samples) {
  if (!silent) {
    idle_samples_ = 0;
    return;
  }
  idle_samples_ += samples;
  if (state_ == state_e::playing && idle_samples_ >= std::uint64_t(settings_.idle_limit) * 48) {
    reset();
  }
}

void buffer_t::reset() {
  span_total_ += current_span();
  ++stats_.resets;
  stats_.tail_underruns += pending_underruns_;
  state_ = state_e::idle;
  pending_underruns_ = 0;
  pending_rebuffers_ = 0;
  slots_.clear();
  next_.reset();
  highest_.reset();
  span_first_.reset();
  window_start_.reset();
  history_ = 0;
  underrun_run_ = 0;
  idle_samples_ = 0;
  adjust_ = ADJUST_NONE;
  clear_window_counters();
  restart_calm();
}

transit_t::transit_t(std::uint64_t capacity) : capacity_{std::max<std::uint64_t>(capacity, 1)} {}

void transit_t::observe(std::uint64_t arrival, std::uint64_t capture) {
  const auto transit = std::int64_t(arrival - capture);
  if (last_) {
    const double diff = std::fabs(double(transit) - double(*last_));
    jitter_ += (diff - jitter_) / 16.0;
  }
  last_ = transit;
  if (history_.size() >= capacity_) {
    history_.pop_front();
  }
  history_.push_back(transit);
}

void transit_t::reset() {
  history_.clear();
  last_.reset();
  jitter_ = 0.0;
}

std::vector<std::int64_t>
transit_t::relative_delay_percentiles(const std::vector<double>& percents) const {
  std::vector<std::int64_t> out;
  out.reserve(percents.size());
  if (history_.empty()) {
    out.assign(percents.size(), 0);
    return out;
  }
  const std::int64_t lowest = *std::min_element(history_.begin(), history_.end());
  std::vector<std::int64_t> rel;
  rel.reserve(history_.size());
  for (auto t : history_) {
    rel.push_back(t - lowest);
  }
  std::sort(rel.begin(), rel.end());
  const std::size_t n = rel.size();
  for (double p : percents) {
    const double raw = p / 100.0 * double(n);
    const std::size_t i = raw > 0 ? std::size_t(raw) : 0;
    out.push_back(i == 0 ? rel[0] : rel[std::min(i, n) - 1]);
  }
  return out;
}

} // namespace mic_jitter
