#include "budget/stream_budget_estimator.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>

namespace stream_budget {

namespace {

constexpr std::int64_t lower_fresh_s = 2592000;   // 30 days
constexpr std::int64_t measured_aged_s = 604801;  // more than seven days
constexpr std::int64_t recent_clean_s = 60;
constexpr std::int64_t max_file_kbps = 10000000;

nlohmann::json kbps_json(const std::optional<int>& kbps) {
  return kbps ? nlohmann::json(*kbps) : nlohmann::json(nullptr);
}

// A whole number that fits in int64 (reals and huge unsigned values are refused).
std::optional<std::int64_t> whole(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) {
    return std::nullopt;
  }
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(u);
  }
  return it->get<std::int64_t>();
}

std::optional<int> file_kbps(const nlohmann::json& object, const char* key) {
  const auto v = whole(object, key);
  if (!v || *v < 1 || *v > max_file_kbps) {
    return std::nullopt;
  }
  return static_cast<int>(*v);
}

source_e file_source(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) {
    return source_e::none;
  }
  return source_from_string(it->get_ref<const std::string&>());
}

// How long ago a time was; saturates, since the times come from a file.
std::int64_t age(std::int64_t now, std::int64_t at) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(now, at, &out)) {
    return at < 0 ? std::numeric_limits<std::int64_t>::max()
                  : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

int share_of(int capacity, const settings_t& s) {
  return round_kbps(static_cast<double>(capacity) * s.share_percent / 100.0);
}

int kept_of(int capacity, const settings_t& s) {
  return static_cast<int>(std::max<std::int64_t>(
      std::numeric_limits<int>::min(), static_cast<std::int64_t>(capacity) - s.reserve_kbps));
}

} // namespace

nlohmann::json memory_t::to_json() const {
  nlohmann::json j = nlohmann::json::object();
  j["lower_at"] = lower_at;
  j["lower_kbps"] = kbps_json(lower_kbps);
  j["lower_source"] = std::string{to_string(lower_source)};
  j["measured_at"] = measured_at;
  j["measured_kbps"] = kbps_json(measured_kbps);
  j["measured_source"] = std::string{to_string(measured_source)};
  j["recover_kbps"] = kbps_json(recover_kbps);
  j["version"] = 1;
  return j;
}

memory_t memory_t::from_json(const nlohmann::json& value) {
  memory_t m;
  if (!value.is_object()) {
    return m;
  }
  if (whole(value, "version").value_or(0) != 1) {
    return m;
  }
  const auto measured = file_kbps(value, "measured_kbps");
  const auto measured_at = whole(value, "measured_at");
  if (measured && measured_at) {
    m.measured_kbps = measured;
    m.measured_at = *measured_at;
    m.measured_source = file_source(value, "measured_source");
    m.recover_kbps = file_kbps(value, "recover_kbps");
  }
  const auto lower = file_kbps(value, "lower_kbps");
  const auto lower_at = whole(value, "lower_at");
  if (lower && lower_at) {
    m.lower_kbps = lower;
    m.lower_at = *lower_at;
    m.lower_source = file_source(value, "lower_source");
  }
  return m;
}

memory_read_t read_memory_text(std::string_view text) {
  memory_read_t out;
  try {
    out.memory = memory_t::from_json(nlohmann::json::parse(text.begin(), text.end()));
  } catch (const std::exception& e) {
    out.memory = {};
    out.error = e.what();
  }
  return out;
}

estimator_t::estimator_t(settings_t settings, memory_t memory)
    : settings_{settings}, memory_{std::move(memory)} {}

std::optional<int> estimator_t::lower_kbps(std::int64_t now) const {
  if (memory_.lower_kbps && age(now, memory_.lower_at) <= lower_fresh_s) {
    return memory_.lower_kbps;
  }
  return std::nullopt;
}

state_e estimator_t::state(std::int64_t now) const {
  if (memory_.measured_kbps) {
    return state_e::measured;
  }
  return lower_kbps(now) ? state_e::probing : state_e::unknown;
}

std::optional<int> estimator_t::capacity_kbps(std::int64_t now) const {
  if (!memory_.measured_kbps) {
    return std::nullopt;
  }
  return std::max(*memory_.measured_kbps, lower_kbps(now).value_or(0));
}

int estimator_t::budget_kbps(std::int64_t now) const {
  const auto lower = lower_kbps(now);
  if (!memory_.measured_kbps) {
    if (!lower) {
      return 3000;
    }
    return std::max(3000, std::min(share_of(*lower, settings_), kept_of(*lower, settings_)));
  }
  const int c = std::max(*memory_.measured_kbps, lower.value_or(0));
  const int b = std::max(1000, std::min(share_of(c, settings_), kept_of(c, settings_)));
  if (lower && age(now, memory_.measured_at) >= measured_aged_s) {
    return std::max(b, round_kbps(*lower * 1.25));
  }
  return b;
}

std::optional<int> estimator_t::reserved_kbps(std::int64_t now) const {
  const auto c = capacity_kbps(now);
  if (!c) {
    return std::nullopt;
  }
  const int u = std::max(1000, std::min(share_of(*c, settings_), kept_of(*c, settings_)));
  return std::max(0, *c - u);
}

std::optional<int> estimator_t::recent_clean_kbps(std::int64_t now) const {
  if (recent_clean_ && age(now, recent_clean_->second) <= recent_clean_s) {
    return recent_clean_->first;
  }
  return std::nullopt;
}

void estimator_t::clean(int kbps, std::int64_t now, source_e source) {
  if (kbps < 1) {
    return;
  }
  recent_clean_ = std::pair{kbps, now};
  if (const auto lower = lower_kbps(now)) {
    if (kbps < *lower) {
      return;
    }
    // A probe's bound is not taken over by streams merely matching it.
    if (kbps == *lower && memory_.lower_source == source_e::probe) {
      source = source_e::probe;
    }
  }
  memory_.lower_kbps = kbps;
  memory_.lower_at = now;
  memory_.lower_source = source;
}

void estimator_t::congested(int kbps, std::int64_t now) {
  if (kbps < 1) {
    return;
  }
  // What was just carried cleanly is at least what the upload takes.
  if (const auto recent = recent_clean_kbps(now)) {
    kbps = std::max(kbps, *recent);
  }
  const auto lower = lower_kbps(now);
  int previous = lower.value_or(0);
  if (memory_.measured_kbps) {
    previous = std::max(*memory_.measured_kbps, previous);
  }
  if (previous > kbps) {
    memory_.recover_kbps = std::max(previous, memory_.recover_kbps.value_or(0));
  }
  memory_.measured_kbps = kbps;
  memory_.measured_at = now;
  memory_.measured_source = source_e::congestion;
  if (memory_.lower_kbps && *memory_.lower_kbps > kbps) {
    memory_.lower_kbps = kbps;
    memory_.lower_at = now;
  }
}

bool estimator_t::recover(std::int64_t now) {
  if (!memory_.measured_kbps || !memory_.recover_kbps) {
    return false;
  }
  const int c = std::max(*memory_.measured_kbps, lower_kbps(now).value_or(0));
  const int t = *memory_.recover_kbps;
  if (c >= t) {
    memory_.recover_kbps.reset();
    return false;
  }
  const int n = std::max(round_kbps(c * 1.25), c + 1);
  memory_.measured_kbps = std::min(n, t);
  if (n >= t) {
    memory_.recover_kbps.reset();
  }
  return true;
}

void estimator_t::forget() {
  memory_ = {};
  recent_clean_.reset();
}

std::int64_t unix_now() {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return us / 1000000;
}

} // namespace stream_budget
