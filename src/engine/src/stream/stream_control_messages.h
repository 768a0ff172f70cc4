#pragma once
// The control messages of a stream session: encoding for its control stream, the senders the
// control thread uses, the input rights and observer, player microphones and the session's
// part in the stream budget. Control-thread functions unless said otherwise.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "stream/stream_control_envelope.h"
#include "stream/stream_session.h"

namespace stream {

// The bytes as text, without a copy.
inline std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The player's port and address on the control connection.
std::pair<std::uint16_t, std::string> peer_endpoint(ENetPeer* peer);

// The bytes to send for one engine plaintext: the plaintext itself on a plaintext control
// stream, else an envelope built in buffer (empty when encryption failed). Each envelope uses
// the next outgoing sequence number.
std::span<const std::uint8_t> encode_control(session_t* session, std::string_view plaintext,
                                             std::span<std::uint8_t> buffer);
template <std::size_t N>
std::span<const std::uint8_t> encode_control(session_t* session, std::string_view plaintext,
                                             std::array<std::uint8_t, N>& buffer) {
  return encode_control(session, plaintext, std::span<std::uint8_t>(buffer));
}

// Whether the session's control stream is encrypted, and with which IV scheme.
bool control_encrypted(const session_t& session);
bool control_iv_twelve_bytes(const session_t& session);

// Senders: 0 when handed to the transport, -1 otherwise.
int send_feedback_msg(session_t* session, const platf::gamepad_feedback_msg_t& msg);
int send_hdr_mode(session_t* session, std::unique_ptr<video::hdr_info_raw_t> info);
int send_tallowfen_msg(session_t* session, std::uint16_t type, std::string_view payload);
// Sends everything queued on the session's outbox, in order.
void send_tallowfen_outbox(session_t* session);
// The per-pass work for one connected session: feedback, HDR mode, budget, outbox.
void drain_session_output(session_t* session, std::chrono::steady_clock::time_point now);

// Opens a player's envelope (type 0x0001) and dispatches what it carries.
void handle_encrypted(control_server_t& server, session_t* session, std::string_view payload);
// A decrypted input packet: to the observer, then to the session's input context.
void deliver_input(session_t* session, std::string_view packet);

// Input rights.
std::optional<session_t::self_off_t> parse_input_self(std::span<const std::uint8_t> bytes);
std::array<std::uint8_t, 4> encode_input_rights(std::uint32_t permissions,
                                                const session_t::self_off_t& self_off);
void handle_input_self(session_t* session, std::string_view payload);

// The process-wide input observer: told (client certificate, input packet type) at most once a
// second per session. Any thread.
using input_listener_t = std::function<void(std::string_view, std::uint32_t)>;
void set_input_listener(input_listener_t listener);
void report_input(session_t& session, std::string_view packet);

// Microphone audio (0x5610) and state (0x5611) messages.
void handle_mic_message(session_t* session, std::string_view payload, bool audio);
// Closes the session's microphone source (at session end).
void end_session_mic(session_t& session);

// 0 for an owner connection, else the configured guest frame-rate cap.
int guest_max_fps(session_t& session);

// Stream budget.
stream_budget::session_facts_t budget_facts(session_t& session);
void budget_tick(session_t* session, std::chrono::steady_clock::time_point now);
void apply_budget_plan(session_t& session, const stream_budget::session_facts_t& facts,
                       const stream_budget::plan_t& plan);

} // namespace stream
