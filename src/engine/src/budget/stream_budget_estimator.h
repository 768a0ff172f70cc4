#pragma once
// What is known of the host's upload capacity: a measurement (streams congested at a rate), a
// lower bound (a rate carried cleanly) and a recovery target (the capacity before the last
// congestion), remembered across restarts; and the budget, capacity and reserve derived from
// them. Times are Unix seconds; the planner holds the only instance, under its lock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "budget/stream_budget_bands.h"

namespace stream_budget {

struct memory_t {
  std::optional<int> measured_kbps;
  std::int64_t measured_at = 0;
  source_e measured_source = source_e::none;
  std::optional<int> lower_kbps;
  std::int64_t lower_at = 0;
  source_e lower_source = source_e::none;
  std::optional<int> recover_kbps;

  bool operator==(const memory_t&) const = default;

  // Compact with sorted keys, as the memory file holds it.
  nlohmann::json to_json() const;
  // Takes only what is whole and in range; anything else is left empty.
  static memory_t from_json(const nlohmann::json& value);
};

// The memory file's text read back; error holds the parser's complaint when it is no JSON.
struct memory_read_t {
  memory_t memory;
  std::string error;
};
memory_read_t read_memory_text(std::string_view text);

class estimator_t {
public:
  estimator_t(settings_t settings, memory_t memory);

  std::optional<int> lower_kbps(std::int64_t now) const;
  state_e state(std::int64_t now) const;
  std::optional<int> capacity_kbps(std::int64_t now) const;
  // What all streams together may use.
  int budget_kbps(std::int64_t now) const;
  // The upload kept free for everything else.
  std::optional<int> reserved_kbps(std::int64_t now) const;
  std::optional<int> recent_clean_kbps(std::int64_t now) const;

  // A rate was carried without congestion.
  void clean(int kbps, std::int64_t now, source_e source);
  // Streams congested while sending at a rate.
  void congested(int kbps, std::int64_t now);
  // One step back towards the capacity held before the last congestion; true when it rose.
  bool recover(std::int64_t now);
  void forget();

  const memory_t& memory() const { return memory_; }
  const settings_t& settings() const { return settings_; }
  void set_settings(const settings_t& settings) { settings_ = settings; }

private:
  settings_t settings_;
  memory_t memory_;
  std::optional<std::pair<int, std::int64_t>> recent_clean_;
};

// The system clock in whole seconds.
std::int64_t unix_now();

} // namespace stream_budget
