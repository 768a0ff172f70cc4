#include "core/log_gate.h"

namespace logging {

std::optional<std::uint64_t> interval_gate_t::step(state_t& state, clock::duration interval,
                                                   clock::time_point now) {
  ++state.held;
  if (state.last_line && now - *state.last_line < interval) {
    return std::nullopt;
  }
  state.last_line = now;
  const auto covered = state.held;
  state.held = 0;
  return covered;
}

std::optional<std::uint64_t> interval_gate_t::tick(clock::time_point now) {
  std::lock_guard lock{mutex_};
  ++total_;
  return step(state_, interval_, now);
}

std::uint64_t interval_gate_t::total() const {
  std::lock_guard lock{mutex_};
  return total_;
}

std::optional<std::uint64_t> keyed_gate_t::tick(std::string_view kind, std::string_view address,
                                                clock::time_point now) {
  std::string key{kind};
  key += '\n';
  key += address;
  std::lock_guard lock{mutex_};
  auto it = keys_.find(key);
  if (it == keys_.end() && keys_.size() >= max_keys_) {
    std::erase_if(keys_, [&](const auto& entry) {
      const auto& last = entry.second.last_line;
      return !last || now - *last >= interval_;
    });
    if (keys_.size() >= max_keys_) {
      // A peer rotating addresses: the rest of its kind share one place.
      key.resize(kind.size() + 1);
      key += '*';
    }
    it = keys_.find(key);
  }
  if (it == keys_.end()) {
    it = keys_.emplace(std::move(key), interval_gate_t::state_t{}).first;
  }
  return interval_gate_t::step(it->second, interval_, now);
}

keyed_gate_t& peer_line_gate() {
  static keyed_gate_t gate;
  return gate;
}

std::string times_since_last(std::uint64_t count) {
  if (count <= 1) {
    return {};
  }
  return " (" + std::to_string(count) + " times since the last such line)";
}

} // namespace logging
