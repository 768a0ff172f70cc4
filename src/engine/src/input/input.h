#pragma once
// Input decoding and policy: what the engine's entry and the stream sessions need of it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/input_types.h"
#include "platform/common.h"

namespace safe {
class mail_raw_t;
} // namespace safe

namespace input {

// One player's input context (held by its stream session).
struct input_t;

[[nodiscard]] std::unique_ptr<platf::deinit_t> init();
int probe_gamepads();

// Removes the virtual gamepads of every client, or of the client with that certificate.
void terminate_gamepads();
void terminate_gamepads(std::string_view certificate);
// The same for one client after the delay, unless it came back meanwhile.
void terminate_gamepads_after(std::string_view key, std::chrono::milliseconds delay);

// The input context of one player; it takes the mailbox's "touch_port" event and
// "gamepad_feedback" queue.
std::shared_ptr<input_t> alloc(std::shared_ptr<safe::mail_raw_t> mail, std::string identity,
                               std::uint32_t permissions, std::string key);
// Decodes one GameStream input packet (u32 big-endian size of the rest, u32 little-endian
// type, body) and queues it for injection under the context's permissions.
void passthrough(std::shared_ptr<input_t>& input, std::vector<std::uint8_t>&& packet);
// A guest packet aimed at the shared source of that generation; generation 0 is dropped.
void passthrough(std::shared_ptr<input_t>& input, std::vector<std::uint8_t>&& packet,
                 std::uint32_t source_generation);
// The guests' current shared-source generation (never 0).
std::uint32_t guest_source_generation();
// Releases the player's held buttons and keys and returns its gamepads to neutral.
void reset(std::shared_ptr<input_t>& input);
void set_permissions(const std::shared_ptr<input_t>& input, std::uint32_t bits);
// Release every button and key the host has down, whoever pressed it.
void reset_mouse_buttons();
void reset_keyboard_keys();
// On the input worker: stops the key repeat, releases everything the host has down and makes
// the shared virtual keyboard and mouse anew.
void refresh_virtual_input();
// The input-sequence marker injected at or before that time for this player, if any.
std::optional<std::uint32_t> injected_seq(const std::shared_ptr<input_t>& input,
                                          std::chrono::steady_clock::time_point at);

} // namespace input
