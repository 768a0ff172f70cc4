#pragma once
// Input decoding and policy: what the engine's entry and the stream sessions need of it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/common.h"

namespace safe {
class mail_raw_t;
} // namespace safe

namespace input {

// One player's input context (held by its stream session).
struct input_t;

// Where the captured picture lies on the desktop and in the client's picture; raised on a
// session's "touch_port" (and "coach_view") mailbox entries.
struct touch_port_t {
  std::int32_t origin_x = 0;
  std::int32_t origin_y = 0;
  std::int32_t client_width = 0;
  std::int32_t client_height = 0;
  std::int32_t logical_width = 0;
  std::int32_t logical_height = 0;
  std::int32_t desktop_x = 0;
  std::int32_t desktop_y = 0;
  std::int32_t desktop_width = 0;
  std::int32_t desktop_height = 0;
  float letterbox_x = 0.0f;
  float letterbox_y = 0.0f;
  float client_to_capture = 1.0f;
  float pixels_per_point = 1.0f;
  std::int32_t screen_width = 0;
  std::int32_t screen_height = 0;
  std::int32_t display_origin_x = 0;
  std::int32_t display_origin_y = 0;
  std::int32_t display_width = 0;
  std::int32_t display_height = 0;
  std::uint64_t window_id = 0;
};

[[nodiscard]] std::unique_ptr<platf::deinit_t> init();
int probe_gamepads();

// Removes the virtual gamepads of every client, or of the client with that certificate.
void terminate_gamepads();
void terminate_gamepads(std::string_view certificate);

// The input context of one player; it takes the mailbox's "touch_port" event and
// "gamepad_feedback" queue.
std::shared_ptr<input_t> alloc(std::shared_ptr<safe::mail_raw_t> mail, std::string identity,
                               std::uint32_t permissions, std::string key);
// Decodes one GameStream input packet (u32 big-endian size of the rest, u32 little-endian
// type, body) and queues it for injection under the context's permissions.
void passthrough(std::shared_ptr<input_t>& input, std::vector<std::uint8_t>&& packet);
// Releases the player's held buttons and keys and returns its gamepads to neutral.
void reset(std::shared_ptr<input_t>& input);
void set_permissions(const std::shared_ptr<input_t>& input, std::uint32_t bits);
// The input-sequence marker injected at or before that time for this player, if any.
std::optional<std::uint32_t> injected_seq(const std::shared_ptr<input_t>& input,
                                          std::chrono::steady_clock::time_point at);

} // namespace input
