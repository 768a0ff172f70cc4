#include "kp_input/handler.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <utf8/utf8.h>

namespace kp_input::handler {
namespace {

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !utf8::valid(v)) {
    return std::nullopt;
  }
  return std::string{v};
}

// Length of the Unicode white space character at the start (or end) of s, 0 if none.
std::size_t space_at_front(std::string_view s) {
  if (s.empty()) return 0;
  const auto c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  static constexpr std::string_view wide[] = {
      "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
      "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",
      "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
      "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (auto w : wide) {
    if (s.starts_with(w)) return w.size();
  }
  return 0;
}

std::size_t space_at_back(std::string_view s) {
  if (s.empty()) return 0;
  const auto c = static_cast<unsigned char>(s.back());
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  for (std::size_t n : {2, 3}) {
    if (s.size() >= n && space_at_front(s.substr(s.size() - n)) == n) return n;
  }
  return 0;
}

} // namespace

bool parse_no_gamepad_quit(const std::optional<std::string>& value) { return value && *value == "1"; }

std::optional<std::uint16_t> parse_rate_limit(const std::optional<std::string>& value) {
  if (!value || !utf8::valid(*value)) {
    return std::nullopt;
  }
  std::string_view s = *value;
  while (std::size_t n = space_at_front(s)) s.remove_prefix(n);
  while (std::size_t n = space_at_back(s)) s.remove_suffix(n);
  if (s.starts_with('+')) {
    s.remove_prefix(1);
  }
  if (s.empty()) {
    return std::nullopt;
  }
  std::uint32_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    v = v * 10 + std::uint32_t(c - '0');
    if (v > 65535) {
      return std::nullopt;
    }
  }
  return std::uint16_t(v);
}

std::optional<std::vector<std::string>> parse_ignore_guids(const std::optional<std::string>& value) {
  if (!value || !utf8::valid(*value)) {
    return std::nullopt;
  }
  std::vector<std::string> out;
  std::string_view s = *value;
  while (true) {
    const auto comma = s.find(',');
    const auto piece = s.substr(0, comma);
    if (!piece.empty()) {
      out.emplace_back(piece);
    }
    if (comma == std::string_view::npos) {
      break;
    }
    s.remove_prefix(comma + 1);
  }
  return out;
}

Config Config::with_environment() const {
  Config c = *this;
  c.no_gamepad_quit = parse_no_gamepad_quit(env("NO_GAMEPAD_QUIT"));
  if (auto limit = parse_rate_limit(env("SENSOR_REPORT_RATE_LIMIT_HZ"))) {
    c.sensor_report_rate_limit_hz = limit;
  }
  if (auto guids = parse_ignore_guids(env("STREAM_IGNORE_DEVICE_GUIDS"))) {
    c.ignore_device_guids = std::move(*guids);
  }
  return c;
}

std::vector<Combo> make_combos(bool window_combos);

InputHandler::InputHandler(Config config, std::uint32_t initial_gamepad_count, Logger logger)
    : config_{std::move(config)}, logger_{std::move(logger)},
      combos_{make_combos(config_.window_combos)} {
  if (!config_.window_combos) {
    config_.capture_system_keys = 2;
  }
  if (config_.multi_controller) {
    const std::uint32_t n = std::min<std::uint32_t>(initial_gamepad_count, 31);
    active_mask_ = n == 0 ? 0 : (1u << n) - 1;
  } else {
    active_mask_ = 1; // controller 0 is always there
  }
  const auto start = std::chrono::steady_clock::now();
  clock_ = [start] {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    return ms < 0 ? 0u : std::uint32_t(ms);
  };
}

void InputHandler::log(Level level, std::string_view line) const {
  if (logger_) {
    logger_(level, log_target, line);
  }
}

std::uint32_t InputHandler::add_timer(std::uint32_t base, std::uint32_t period, std::uint64_t kind,
                                      std::uint64_t payload) {
  const std::uint32_t id = next_timer_id_;
  next_timer_id_ = next_timer_id_ == 0xFFFFFFFFu ? 1 : next_timer_id_ + 1;
  timers_.push_back(Timer{kind, payload, id, base + period, period});
  return id;
}

void InputHandler::remove_timer(std::uint32_t id) {
  if (id != 0) {
    std::erase_if(timers_, [id](const Timer& t) { return t.id == id; });
  }
}

void InputHandler::clear_timers() {
  for (auto& slot : slots_) {
    slot.mouse_emulation_timer = 0;
  }
  timers_.clear();
}

std::optional<Timer> InputHandler::take_due_timer(std::uint32_t now) {
  auto best = timers_.end();
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->deadline <= now && (best == timers_.end() || it->deadline < best->deadline ||
                                (it->deadline == best->deadline && it->id < best->id))) {
      best = it;
    }
  }
  if (best == timers_.end()) {
    return std::nullopt;
  }
  const Timer fired = *best;
  if (best->kind == 0) {
    best->deadline += best->period;
  } else {
    timers_.erase(best);
  }
  return fired;
}

std::optional<std::uint32_t> InputHandler::earliest_deadline() const {
  std::optional<std::uint32_t> out;
  for (const Timer& t : timers_) {
    if (!out || t.deadline < *out) {
      out = t.deadline;
    }
  }
  return out;
}

void InputHandler::fire_timer(Platform& platform, const Timer& timer) {
  if (timer.kind == 0 && timer.payload < gamepad::slot_count) {
    mouse_emulation_tick(platform, std::size_t(timer.payload));
  }
}

} // namespace kp_input::handler
