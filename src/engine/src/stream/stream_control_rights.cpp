// Session policy carried by the control channel: the player's own input switches and the
// input rights it is told about, the process-wide input observer, player microphones and the
// guest frame-rate cap.

#include "config/config.h"
#include "core/byte_order.h"
#include "core/logging.h"
#include "guest/guest_session.h"
#include "guest/player_link.h"
#include "stream/stream_control_messages.h"

namespace stream {

namespace {

constexpr std::uint32_t caps_input_rights = 0x400;

std::mutex& input_listener_mutex() {
  static std::mutex m;
  return m;
}

input_listener_t& input_listener() {
  static input_listener_t listener;
  return listener;
}

} // namespace

std::optional<session_t::self_off_t> parse_input_self(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 4 || bytes[0] == 0) {
    return std::nullopt;
  }
  session_t::self_off_t off;
  off.gamepad = (bytes[1] & 0x1) ? 1 : 0;
  off.keyboard_mouse = (bytes[1] & 0x2) ? 1 : 0;
  return off;
}

std::array<std::uint8_t, 4> encode_input_rights(std::uint32_t permissions,
                                                const session_t::self_off_t& self_off) {
  const std::uint8_t rights = ((permissions & 0x24) ? 1 : 0) | ((permissions & 0x18) ? 2 : 0);
  const std::uint8_t off = (self_off.gamepad ? 1 : 0) | (self_off.keyboard_mouse ? 2 : 0);
  return {0x01, rights, off, 0x00};
}

void handle_input_self(session_t* session, std::string_view payload) {
  if (!(session->agreed_caps & caps_input_rights)) {
    return;
  }
  const auto off =
      parse_input_self({reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()});
  if (!off) {
    return;
  }
  {
    std::lock_guard lg{session->state_mutex};
    session->self_off = *off;
    session::apply_input_locked(*session);
  }
  auto& guests = guest_session::registry();
  if (auto guest = guests.by_player(player_link::cert_sha256(session->client_cert))) {
    guests.set_self_off(guest->id, off->gamepad != 0, off->keyboard_mouse != 0);
  }
}

void set_input_listener(input_listener_t listener) {
  std::lock_guard lg{input_listener_mutex()};
  input_listener() = std::move(listener);
}

void report_input(session_t& session, std::string_view packet) {
  const auto now = std::chrono::steady_clock::now();
  if (packet.size() < 8 || session.client_cert.empty() ||
      now - session.last_input_report < std::chrono::seconds(1)) {
    return;
  }
  session.last_input_report = now;
  input_listener_t listener;
  {
    std::lock_guard lg{input_listener_mutex()};
    listener = input_listener();
  }
  if (listener) {
    listener(session.client_cert, byte_order::load_le32(packet.data() + 4));
  }
}

void deliver_input(session_t* session, std::string_view packet) {
  report_input(*session, packet);
  if (session->input) {
    input::passthrough(session->input, std::vector<std::uint8_t>(packet.begin(), packet.end()));
  }
}

void handle_mic_message(session_t* session, std::string_view payload, bool audio) {
  const auto now = mic_input::now_us();
  std::uint32_t permissions;
  {
    std::lock_guard lg{session->state_mutex};
    permissions = session->permissions;
  }
  const mic_input::session_sender_t sender{session->client_name, (permissions & perm_owner) != 0,
                                           session->agreed_caps, config::owner_mic_enabled()};
  auto ack = mic_input::handle_session_message(
      mic_input::hub(), session->mic, sender,
      {reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()}, audio, now);
  if (ack) {
    session::queue_tallowfen_message(*session, control_type::mic_ack, std::move(*ack));
  }
}

void end_session_mic(session_t& session) {
  mic_input::end_session(mic_input::hub(), session.mic);
}

int guest_max_fps(session_t& session) {
  std::lock_guard lg{session.state_mutex};
  return (session.permissions & perm_owner) ? 0 : config::stream_limits().guest_max_fps;
}

} // namespace stream
