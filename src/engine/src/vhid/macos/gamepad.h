#pragma once
// Virtual gamepads over the virtual input device library: the kind a client's controller
// becomes, its identity, the mapping of client state into the library's state, and the
// feedback (rumble, lights, triggers) that flows back to the client through its queue.
//
// One table of 16 slots per process; every call but the library's output callback comes
// from the input worker, so the table has no lock of its own.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovk/gamepad_adapter.h"
#include "ovk/gamepad_output.h"
#include "ovk/gamepad_state.h"
#include "ovk/profiles.h"
#include "ovk/runtime.h"
#include "platform/input_interface.h"

namespace platf::morrowdeck {

inline constexpr int gamepad_slot_count = 16;

struct gamepad_kind_t {
  std::string_view name;
  ovk::DeviceProfile (*factory)();
  ovk::GamepadProfileKind gamepad_kind;
};

// The fixed kind table, in the order the configuration lists it.
const std::array<gamepad_kind_t, 7>& gamepad_kinds();
// Exact kind names give their row; every other name ("auto" included) the Xbox Series row.
const gamepad_kind_t& profile_for_name(std::string_view name);
bool configured_gamepad_supports_touchpad();
bool configured_gamepad_supports_controller_extensions();
std::vector<supported_gamepad_t> static_supported_gamepads();
// Null runtime: the static list.
std::vector<supported_gamepad_t> supported_gamepads(const ovk::Runtime* runtime);

// Remembers what was last forwarded, so unchanged outputs do not flood the client.
class feedback_filter_t {
public:
  std::optional<gamepad_feedback_msg_t> filter(std::uint8_t controller_number,
                                               const ovk::GamepadOutput& output);
  void reset();

private:
  std::optional<std::array<std::uint16_t, 2>> rumble_;
  std::optional<std::array<std::uint16_t, 2>> trigger_rumble_;
  std::optional<std::array<std::uint8_t, 3>> light_;
  std::optional<std::array<std::uint8_t, 2>> player_leds_;
};

ovk::GamepadState make_gamepad_state(const gamepad_state_t& state,
                                     const ovk::GamepadProfileSupport& support);
// The library's battery status for a client battery state.
std::uint8_t battery_state(std::uint8_t client_state);

// The kind a controller becomes under the `gamepad` option, with the info line that says so.
const gamepad_kind_t& choose_gamepad_kind(const gamepad_arrival_t& arrival);
// The identity shown to the host (a MAC text for PlayStation profiles).
std::string gamepad_identity(const ovk::DeviceProfile& profile, std::int32_t slot,
                             std::uint64_t device_seed);

struct gamepad_context_t {
  std::unique_ptr<ovk::GamepadStateAdapter> adapter;
  std::mutex lock; // guards the three fields below against the library's output thread
  feedback_queue_t feedback_queue;
  std::uint8_t controller_number = 0;
  feedback_filter_t filter;

  // Touchpad fingers: pointer id per slot while in use.
  std::array<std::optional<std::uint32_t>, 2> touch_slots;
  // Set after the first failed device call that left the broker unreachable; later input is
  // dropped without a word, so one dead broker costs one warning.
  bool unavailable = false;
};

struct gamepad_table_t {
  std::array<std::shared_ptr<gamepad_context_t>, gamepad_slot_count> slots;
  // After a failed creation, further attempts wait this long, so a missing or stalled broker
  // costs one warning and one bounded wait rather than one per controller packet.
  std::chrono::steady_clock::time_point retry_creation_at{};
  std::chrono::milliseconds creation_backoff{5000};
};

void raise_feedback(gamepad_context_t& gamepad, const gamepad_feedback_msg_t& message);

int alloc_gamepad(ovk::Runtime* runtime, gamepad_table_t& table, const gamepad_id_t& id,
                  const gamepad_arrival_t& arrival, const feedback_queue_t& queue);
int rebind_gamepad(gamepad_table_t& table, const gamepad_id_t& id, const feedback_queue_t& queue);
bool has_gamepad(const gamepad_table_t& table, int slot);
void free_gamepad(gamepad_table_t& table, int slot);
void gamepad_update(gamepad_table_t& table, int slot, const gamepad_state_t& state);
void gamepad_touch(gamepad_table_t& table, const gamepad_touch_t& touch);
void gamepad_motion(gamepad_table_t& table, const gamepad_motion_t& motion);
void gamepad_battery(gamepad_table_t& table, const gamepad_battery_t& battery);

} // namespace platf::morrowdeck
