#include "input/input_host_priority.h"

#include "config/config.h"
#include "input/host_input_monitor.h"
#include "input/input_confinement.h"
#include "input/input_context.h"
#include "core/logging.h"

namespace input {

namespace {

using nanoseconds_t = std::chrono::nanoseconds;

std::int64_t ticks(steady_time_t time) {
  return std::chrono::duration_cast<nanoseconds_t>(time.time_since_epoch()).count();
}

std::int64_t hold_ticks(std::int32_t hold_ms) {
  return std::int64_t{hold_ms} * 1'000'000;
}

// now - last < hold, without overflow for a last input far from now.
bool within_hold(std::int64_t last, std::int64_t now, std::int64_t hold) {
  return now < last || static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(last) <
                           static_cast<std::uint64_t>(hold);
}

} // namespace

host_priority_state_t& host_priority_state() {
  static host_priority_state_t state;
  return state;
}

std::optional<steady_time_t> last_physical_host_input() {
  const auto last = host_priority_state().last_physical_input.load();
  if (last == host_priority_state_t::never) {
    return std::nullopt;
  }
  return steady_time_t{std::chrono::duration_cast<steady_time_t::duration>(nanoseconds_t{last})};
}

void record_physical_host_input(steady_time_t time) {
  auto& state = host_priority_state();
  const auto now = ticks(time);
  const auto previous = state.last_physical_input.exchange(now);
  if (!state.enabled.load()) {
    return;
  }
  if (previous != host_priority_state_t::never &&
      within_hold(previous, now, hold_ticks(state.hold.load(std::memory_order_relaxed)))) {
    return; // engaged already: nothing new to let go
  }
  TF_LOG(debug) << "Host input priority engaged";
  dispatch_input_task(release_guest_desktop_input);
}

bool host_priority_blocks(bool enabled, std::uint32_t word, std::optional<steady_time_t> last,
                          steady_time_t now, std::chrono::milliseconds hold) {
  return enabled && !(word & permission::host) && last &&
         within_hold(ticks(*last), ticks(now),
                     std::chrono::duration_cast<nanoseconds_t>(hold).count());
}

bool host_priority_engaged(steady_time_t now) {
  const auto& state = host_priority_state();
  return host_priority_blocks(
      state.enabled.load(), 0, last_physical_host_input(), now,
      std::chrono::milliseconds{state.hold.load(std::memory_order_relaxed)});
}

bool host_input_blocks(const input_t& input) {
  return is_guest(input) && host_priority_engaged();
}

// The name the packet handlers use for the same test.
bool host_priority_blocks(const input_t& input) {
  return host_input_blocks(input);
}

bool host_priority_blocks_desktop(const input_t& input) {
  return tallowfen_blocks(input) || host_input_blocks(input);
}

bool set_host_priority(bool enabled, std::int32_t hold, bool allow_extended) {
  if (hold <= 0 || hold > (allow_extended ? 5000 : 3000)) {
    return false;
  }
  auto& state = host_priority_state();
  state.hold.store(hold, std::memory_order_relaxed);
  const bool was_enabled = state.enabled.exchange(enabled);
  TF_LOG(info) << "Host input priority " << (enabled ? "enabled" : "disabled") << " with a hold of "
               << hold << "ms";
  if (!was_enabled && enabled && host_priority_engaged()) {
    dispatch_input_task(release_guest_desktop_input);
  }
  return true;
}

host_priority_status_t host_priority_status() {
  const auto& state = host_priority_state();
  return {state.enabled.load(), host_priority_engaged(),
          state.hold.load(std::memory_order_relaxed)};
}

std::unique_ptr<platf::deinit_t> start_host_priority() {
  auto& state = host_priority_state();
  state.enabled.store(config::input.host_priority);
  state.hold.store(config::input.host_priority_hold_ms, std::memory_order_relaxed);
  auto guard = host_input_monitor::start(
      [] { record_physical_host_input(std::chrono::steady_clock::now()); });
  if (!guard && config::input.host_priority) {
    TF_LOG(info) << "Host input priority is unavailable on this platform";
  }
  return guard;
}

} // namespace input
