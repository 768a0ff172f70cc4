#pragma once
// One client's input context and the process-wide registry that keeps contexts across
// reconnects, with the packet queue that feeds the platform input interface. Internal to
// the input module and its tests; the rest of the engine uses input.h.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "input/guest_input_policy.h"
#include "input/input.h"
#include "input/input_packets.h"
#include "input/input_seq.h"
#include "input/kbm_gamepad.h"
#include "platform/input_interface.h"
#include "core/task_pool.h"
#include "core/thread_safe.h"

namespace input {

inline constexpr std::size_t max_gamepads = 16;
// Virtual gamepads a guest may hold at once, its keyboard gamepad included.
inline constexpr int max_guest_gamepads = 2;
// A queue task injects at most this many packets before it yields the task pool.
inline constexpr int max_packets_per_task = 32;

namespace permission {
inline constexpr std::uint32_t host = 0x01;
inline constexpr std::uint32_t view = 0x02;
inline constexpr std::uint32_t gamepad = 0x04;
inline constexpr std::uint32_t keyboard = 0x08;
inline constexpr std::uint32_t mouse = 0x10;
inline constexpr std::uint32_t keyboard_as_controller = 0x20;
inline constexpr std::uint32_t point = 0x100;
inline constexpr std::uint32_t draw = 0x200;
} // namespace permission

struct queued_packet_t {
  packet_bytes_t bytes;
  std::uint32_t source_generation = 0; // 0: the packet was aimed at no particular source
};

// One of a client's controllers. Move-only: the entry owns its virtual gamepad's slot and
// frees it when destroyed.
struct gamepad_t {
  platf::gamepad_state_t last_state{};
  std::optional<task_pool_util::task_id_t> back_timeout_task;
  std::int32_t id = -1; // engine-wide slot, -1 when no virtual gamepad exists
  std::int32_t back_button_state = 0;
  // While set, the guide press that stands for a long back press is still held (the task
  // lets it go).
  std::optional<task_pool_util::task_id_t> guide_release_task;

  gamepad_t() = default;
  gamepad_t(gamepad_t&& other) noexcept;
  gamepad_t& operator=(gamepad_t&& other) noexcept;
  gamepad_t(const gamepad_t&) = delete;
  gamepad_t& operator=(const gamepad_t&) = delete;
  ~gamepad_t();
};

struct input_t : std::enable_shared_from_this<input_t> {
  using touch_port_event_t = safe::mail_raw_t::event_t<touch_port_t>;

  // Where a client's touch or pen contact last went, so that it can still be ended there.
  struct pointer_target_t {
    platf::touch_port_t port;
    float x = 0.0f; // 0 to 1 within the port
    float y = 0.0f;
  };

  std::vector<gamepad_t> gamepads;
  std::unique_ptr<platf::client_input_t> client_context;
  touch_port_event_t touch_port_event;
  platf::feedback_queue_t feedback_queue;

  std::deque<queued_packet_t> input_queue;
  std::mutex input_queue_lock;
  bool input_task_scheduled = false; // guarded by input_queue_lock

  input_seq::log_t injected_seq_log;
  touch_port_t touch_port;

  std::atomic<std::uint32_t> permissions{0};
  // Keys and buttons this client holds, so that they can be released when it goes.
  std::vector<std::uint32_t> pressed_keys;
  std::uint8_t held_buttons = 0;
  bool scoped_packet = false;

  // Pointer: 0 when the client last pointed absolutely (a left release waits a moment), 1
  // when it last moved relatively, else the task id of a waiting left release.
  std::uintptr_t left_release_task = 0;
  std::int32_t vscroll_remainder = 0;
  std::int32_t hscroll_remainder = 0;
  std::optional<pointer_target_t> touch_target;
  std::optional<pointer_target_t> pen_target;
  bool absolute_input_seen = false;

  // Keyboard: 0x1 Control, 0x2 Alt, 0x4 Shift while a key of that group is held, and one
  // bit per modifier key held (see input_keyboard.cpp).
  std::uint32_t held_modifiers = 0;
  std::uint16_t held_modifier_keys = 0;
  std::optional<kbm_gamepad::translator_t> kbm_translator;

  gamepad_t keyboard_gamepad;
  safe::mail_t kbm_mail;
  bool keyboard_gamepad_unavailable = false;

  std::string device_key;
  std::atomic<std::uint64_t> acquire_count{0};
};

// --- Registry ------------------------------------------------------------------------------

struct transparent_string_hash_t {
  using is_transparent = void;
  std::size_t operator()(std::string_view key) const noexcept {
    return std::hash<std::string_view>{}(key);
  }
};

struct retained_input_state_t {
  std::mutex lock;
  std::unordered_map<std::string, std::shared_ptr<input_t>, transparent_string_hash_t,
                     std::equal_to<>>
      inputs;
};

retained_input_state_t& retained_input_state();

// The process-wide platform input handle; empty before init and after its guard goes.
platf::input_raw_t* raw_input();

void rebind_input(const std::shared_ptr<input_t>& input, const safe::mail_t& mail);

// Runs fn on the task pool's worker when the pool runs, else at once on this thread.
void dispatch_input_task(std::function<void()> fn);

bool gamepads_enabled();

// Frees every virtual gamepad of the client and their slots.
void destroy_client_gamepads(const std::shared_ptr<input_t>& input);
// Returns the client's virtual gamepads to neutral and lifts their touchpad contacts; the
// gamepads stay.
void reset_gamepads(input_t& input);
void release_kbm_gamepad(const std::shared_ptr<input_t>& input);
void release_mouse_buttons(input_t& input);
void release_desktop_keys(input_t& input);
void release_pointer_input(input_t& input);
// Sends a left release that waits for its moment at once (a leaving client's).
void flush_left_release(input_t& input);
// Stops the engine's one key repeat, whichever client's key it is.
void cancel_key_repeat();
// What a leaving client's reset releases, at once on this thread.
void reset_input_state(const std::shared_ptr<input_t>& input);
// The keyboard gamepad of a keyboard-as-controller client, made on first use; false when
// there is none. submit_kbm_gamepad sends the translator's state to it.
bool alloc_kbm_gamepad(input_t& input);
void submit_kbm_gamepad(input_t& input);
// Marks a slot free in the engine-wide slot set, and claims one.
void free_gamepad_slot(std::int32_t slot);
// Takes the preferred slot when it is free, else the lowest free one.
std::optional<std::int32_t> claim_gamepad_slot(std::optional<std::int32_t> preferred = {});
// The pure slot choice on a set of 16 slots: marks and returns the slot, -1 when full.
std::int32_t alloc_id(std::uint32_t& slots, std::optional<std::int32_t> preferred);

// --- Permissions ---------------------------------------------------------------------------

std::uint32_t normalize_permissions(std::uint32_t word);
bool permits(const input_t& input, std::uint32_t mask);
constexpr bool desktop_keyboard_permitted(std::uint32_t word) {
  return (word & 0x28) == 0x08;
}
bool is_guest(const input_t& input);
void apply_permission_change(const std::shared_ptr<input_t>& input, std::uint32_t old_word,
                             std::uint32_t new_word);

// --- Queue ---------------------------------------------------------------------------------

void enqueue(const std::shared_ptr<input_t>& input, packet_bytes_t&& bytes,
             std::uint32_t source_generation);
void schedule_input_packet_task(const std::shared_ptr<input_t>& input);
void passthrough_queued_messages(const std::shared_ptr<input_t>& input);
bool passthrough_next_message(const std::shared_ptr<input_t>& input);
// Writes the packet's debug rendering to the log when its level is on.
void print(std::span<const std::uint8_t> packet);

// Moves the guests' source generation on (never to 0); packets scoped to an older one are
// dropped. Returns the new value.
std::uint32_t advance_guest_source_generation();

// Routes one packet to the handler of its type.
void dispatch_packet(input_t& input, const packet_bytes_t& packet);

// --- Injection (input_pointer.cpp, input_keyboard.cpp, input_touch_pen.cpp) ---------------

void inject_relative_motion(input_t& input, std::int16_t dx, std::int16_t dy);
void inject_absolute_motion(input_t& input, std::int16_t x, std::int16_t y, std::int16_t width,
                            std::int16_t height);
void inject_button(input_t& input, int button, bool release);
void inject_scroll(input_t& input, std::int16_t amount, bool horizontal);
void inject_key(input_t& input, std::uint16_t key_code, bool release, std::uint8_t flags,
                std::uint8_t modifiers);
void inject_text(input_t& input, const char* utf8, int size);
void inject_touch(input_t& input, const std::uint8_t* packet);
void inject_pen(input_t& input, const std::uint8_t* packet);
// Clears the engine-wide key and button state tables (between independent test runs).
void reset_injection_state();

// Guest policies that other parts of the input side decide; see input_policy.cpp.
// The contexts in the registry that lack the host bit.
std::vector<std::shared_ptr<input_t>> guest_inputs();
// A guest holds as many virtual gamepads as it may.
bool guest_gamepad_limit_reached(const input_t& input);
bool tallowfen_blocks(const input_t& input);
bool host_priority_blocks(const input_t& input);
bool guest_key_blocked(std::uint8_t key, bool ctrl, bool alt);

} // namespace input
