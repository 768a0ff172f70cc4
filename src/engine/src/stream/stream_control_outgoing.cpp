// What the engine sends a player on the control channel: the encoding of each message for the
// session's control stream, gamepad feedback, the HDR mode, and the extension messages with
// the outbox that carries them from other threads to the control thread.

#include <cstring>
#include <sstream>

#include "core/byte_order.h"
#include "core/logging.h"
#include "enet/enet.h"
#include "stream/stream_control_messages.h"

namespace stream {

namespace {

// One reliable packet on channel 0; false when the transport refused it.
bool send_reliable(ENetPeer* peer, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) {
    // Encryption failed; a packet without a message would only confuse the player.
    return false;
  }
  auto* packet = enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE);
  if (!packet) {
    return false;
  }
  if (enet_peer_send(peer, 0, packet) != 0) {
    enet_packet_destroy(packet);
    return false;
  }
  return true;
}

std::string hex16(std::uint16_t v) {
  return std::string{util::hex(v).to_string_view()};
}

std::string hex8(std::uint8_t v) {
  return std::string{util::hex(v).to_string_view()};
}

} // namespace

std::pair<std::uint16_t, std::string> peer_endpoint(ENetPeer* peer) {
  return platf::from_sockaddr_ex(reinterpret_cast<const sockaddr*>(&peer->address.address));
}

bool control_encrypted(const session_t& session) {
  return session.config.control_protocol_type == 13;
}

bool control_iv_twelve_bytes(const session_t& session) {
  return (session.config.encryption_flags_enabled & encryption_control) != 0;
}

std::span<const std::uint8_t> encode_control(session_t* session, std::string_view plaintext,
                                             std::span<std::uint8_t> buffer) {
  if (!control_encrypted(*session)) {
    return {reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()};
  }
  const auto sequence = session->control.send_sequence++;
  std::size_t size = 0;
  if (buffer.size() >= envelope_overhead + plaintext.size()) {
    size = seal_envelope(session->control.cipher, session->control.outgoing_iv,
                         control_iv_twelve_bytes(*session), sequence, sender_e::host, plaintext,
                         buffer.data());
  }
  if (size == 0) {
    TF_LOG(error) << "Couldn't encrypt control data";
    return {};
  }
  return buffer.first(size);
}

int send_feedback_msg(session_t* session, const platf::gamepad_feedback_msg_t& msg) {
  auto* peer = session->control.peer;
  if (!peer) {
    TF_LOG(warning) << "Couldn't send gamepad feedback data, still waiting for PING from Farrowick";
    return -1;
  }
  std::array<std::uint8_t, 4 + 25> plain{};
  std::uint8_t* body = plain.data() + 4;
  std::uint16_t type = 0;
  std::size_t length = 0;
  const auto id = msg.controllerNumber;
  const auto& d = msg.data;
  switch (msg.type) {
  case platf::gamepad_feedback_e::rumble:
    type = control_type::rumble;
    length = 10;
    byte_order::store_le16(body, 0xFFEE);
    byte_order::store_le16(body + 2, 0x00C0);
    byte_order::store_le16(body + 4, id);
    byte_order::store_le16(body + 6, d.rumble.lowFrequency);
    byte_order::store_le16(body + 8, d.rumble.highFrequency);
    TF_LOG(verbose) << "Rumble: " << id << " :: " << hex16(d.rumble.lowFrequency)
                    << " :: " << hex16(d.rumble.highFrequency);
    break;
  case platf::gamepad_feedback_e::rumble_triggers:
    type = control_type::rumble_triggers;
    length = 6;
    byte_order::store_le16(body, id);
    byte_order::store_le16(body + 2, d.rumble_triggers.leftTrigger);
    byte_order::store_le16(body + 4, d.rumble_triggers.rightTrigger);
    TF_LOG(verbose) << "Rumble triggers: " << id << " :: " << hex16(d.rumble_triggers.leftTrigger)
                    << " :: " << hex16(d.rumble_triggers.rightTrigger);
    break;
  case platf::gamepad_feedback_e::motion_event_state:
    type = control_type::motion_event;
    length = 5;
    byte_order::store_le16(body, id);
    byte_order::store_le16(body + 2, d.motion_event_state.reportRate);
    body[4] = d.motion_event_state.motionType;
    TF_LOG(verbose) << "Motion event state: " << id
                    << " :: " << hex16(d.motion_event_state.reportRate)
                    << " :: " << hex8(d.motion_event_state.motionType);
    break;
  case platf::gamepad_feedback_e::rgb_led:
    type = control_type::rgb_led;
    length = 5;
    byte_order::store_le16(body, id);
    body[2] = d.rgb_led.r;
    body[3] = d.rgb_led.g;
    body[4] = d.rgb_led.b;
    TF_LOG(verbose) << "RGB: " << id << " :: " << hex8(d.rgb_led.r) << hex8(d.rgb_led.g)
                    << hex8(d.rgb_led.b);
    break;
  case platf::gamepad_feedback_e::player_leds:
    type = control_type::player_leds;
    length = 4;
    byte_order::store_le16(body, id);
    body[2] = d.player_leds.solid;
    body[3] = d.player_leds.flashing;
    TF_LOG(verbose) << "Player LEDs: " << id << " :: solid " << hex8(d.player_leds.solid)
                    << " :: flashing " << hex8(d.player_leds.flashing);
    break;
  case platf::gamepad_feedback_e::adaptive_triggers: {
    type = control_type::adaptive_triggers;
    length = 25;
    const auto& t = d.adaptive_triggers;
    byte_order::store_le16(body, id);
    body[2] = t.eventFlags;
    body[3] = t.leftType;
    body[4] = t.rightType;
    std::memcpy(body + 5, t.left.data(), 10);
    std::memcpy(body + 15, t.right.data(), 10);
    break;
  }
  default:
    TF_LOG(error) << "Unknown gamepad feedback message type";
    return -1;
  }
  byte_order::store_le16(plain.data(), type);
  byte_order::store_le16(plain.data() + 2, static_cast<std::uint16_t>(length));
  const std::string_view plaintext{reinterpret_cast<const char*>(plain.data()), 4 + length};

  // Kinds 0 to 4 fit 40 bytes; adaptive triggers need the 56-byte buffer.
  std::array<std::uint8_t, 56> buffer{};
  const auto encoded = encode_control(session, plaintext, buffer);
  if (!send_reliable(peer, encoded)) {
    const auto [port, address] = peer_endpoint(peer);
    TF_LOG(warning) << "Couldn't send gamepad feedback to [" << address << ":" << port << "]";
    return -1;
  }
  return 0;
}

int send_hdr_mode(session_t* session, std::unique_ptr<video::hdr_info_raw_t> info) {
  auto* peer = session->control.peer;
  if (!peer) {
    TF_LOG(warning) << "Couldn't send HDR mode, still waiting for PING from Farrowick";
    return -1;
  }
  const bool enabled = info && info->enabled;
  std::array<std::uint8_t, 4 + 27> plain{};
  byte_order::store_le16(plain.data(), control_type::hdr_mode);
  byte_order::store_le16(plain.data() + 2, 27);
  plain[4] = enabled ? 1 : 0;
  if (info) {
    static_assert(sizeof(BL_HDR_METADATA) == 26);
    std::memcpy(plain.data() + 5, &info->metadata, sizeof(BL_HDR_METADATA));
  }
  std::array<std::uint8_t, 56> buffer{};
  const auto encoded = encode_control(session, as_text(plain), buffer);
  if (!send_reliable(peer, encoded)) {
    const auto [port, address] = peer_endpoint(peer);
    TF_LOG(warning) << "Couldn't send HDR mode to [" << address << ":" << port << "]";
    return -1;
  }
  TF_LOG(debug) << "Sent HDR mode: " << (enabled ? 1 : 0);
  return 0;
}

int send_tallowfen_msg(session_t* session, std::uint16_t type, std::string_view payload) {
  auto* peer = session->control.peer;
  if (!peer || payload.size() > extension_payload_max) {
    return -1;
  }
  std::array<std::uint8_t, 4 + extension_payload_max> plain;
  byte_order::store_le16(plain.data(), type);
  byte_order::store_le16(plain.data() + 2, static_cast<std::uint16_t>(payload.size()));
  if (!payload.empty()) {
    std::memcpy(plain.data() + 4, payload.data(), payload.size());
  }
  std::array<std::uint8_t, envelope_overhead + 4 + extension_payload_max> buffer;
  const auto encoded = encode_control(
      session, std::string_view(reinterpret_cast<const char*>(plain.data()), 4 + payload.size()),
      buffer);
  return send_reliable(peer, encoded) ? 0 : -1;
}

void send_tallowfen_outbox(session_t* session) {
  decltype(session->outbox.messages) items;
  {
    std::lock_guard lg{session->outbox.mutex};
    items.swap(session->outbox.messages);
  }
  for (const auto& [type, bytes] : items) {
    if (send_tallowfen_msg(session, type, as_text(bytes)) != 0) {
      TF_LOG(debug) << "Couldn't send Kestrove message 0x" << hex16(type);
    }
  }
}

void drain_session_output(session_t* session, std::chrono::steady_clock::time_point now) {
  if (auto& feedback = session->control.feedback_queue) {
    while (feedback->running() && feedback->peek()) {
      auto msg = feedback->pop();
      if (msg) {
        send_feedback_msg(session, *msg);
      }
    }
  }
  if (auto& hdr = session->control.hdr_queue) {
    while (session->control.peer && hdr->peek()) {
      send_hdr_mode(session, hdr->pop());
    }
  }
  budget_tick(session, now);
  send_tallowfen_outbox(session);
}

namespace session {

bool queue_tallowfen_message(session_t& session, std::uint16_t type,
                             std::vector<std::uint8_t> payload) {
  if (payload.size() > extension_payload_max) {
    TF_LOG(warning) << "Dropping oversized Kestrove message 0x" << hex16(type) << " ("
                    << payload.size() << " bytes)";
    return false;
  }
  std::lock_guard lg{session.outbox.mutex};
  session.outbox.messages.emplace_back(type, std::move(payload));
  return true;
}

} // namespace session
} // namespace stream
