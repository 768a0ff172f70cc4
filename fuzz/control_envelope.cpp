// A player's control message as the engine takes it apart: framing, the envelope (opened with
// a fixed key under both IV schemes) and the standard message bodies inside.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/byte_order.h"
#include "stream/stream_control_envelope.h"

namespace {

void bodies(std::uint16_t type, std::string_view payload) {
  switch (type) {
  case stream::control_type::loss_stats:
    (void)stream::parse_loss_stats(payload);
    break;
  case stream::control_type::invalidate_ref_frames:
    (void)stream::parse_invalidate_ref_frames(payload);
    break;
  case stream::control_type::input_data:
    if (auto tagged = stream::parse_input_data(payload)) {
      if (tagged->size() > payload.size()) {
        __builtin_trap();
      }
    }
    break;
  default:
    break;
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static crypto::cipher::gcm_t cipher{crypto::aes_t(16, 0x42), false};
  const auto packet = stream::parse_control_packet(data, size);
  if (!packet) {
    return 0;
  }
  bodies(packet->type, packet->payload);
  if (packet->type != stream::control_type::encrypted) {
    return 0;
  }
  const auto envelope = stream::parse_encrypted_envelope(packet->payload);
  if (!envelope) {
    return 0;
  }
  if (envelope->tagged.size() < 16 || envelope->tagged.data() < packet->payload.data() ||
      envelope->tagged.data() + envelope->tagged.size() >
          packet->payload.data() + packet->payload.size()) {
    __builtin_trap();
  }
  for (const bool twelve : {true, false}) {
    crypto::aes_t iv;
    std::vector<std::uint8_t> plaintext;
    if (stream::open_envelope(cipher, iv, twelve, *envelope, stream::sender_e::player, plaintext) &&
        plaintext.size() >= 4) {
      const std::string_view inner(reinterpret_cast<const char*>(plaintext.data()),
                                   plaintext.size());
      bodies(byte_order::load_le16(plaintext.data()), inner.substr(4));
    }
  }
  // Sealing what came in and opening it again gives it back.
  const std::string_view plain = packet->payload;
  if (plain.size() <= 1024 && !plain.empty()) {
    std::vector<std::uint8_t> out(stream::envelope_overhead + plain.size());
    crypto::aes_t iv;
    const auto n =
        stream::seal_envelope(cipher, iv, true, 5, stream::sender_e::host, plain, out.data());
    if (n != out.size()) {
      __builtin_trap();
    }
    const auto sealed = stream::parse_encrypted_envelope(
        std::string_view(reinterpret_cast<const char*>(out.data()) + 2, out.size() - 2));
    std::vector<std::uint8_t> back;
    if (!sealed ||
        !stream::open_envelope(cipher, iv, true, *sealed, stream::sender_e::host, back) ||
        std::string_view(reinterpret_cast<const char*>(back.data()), back.size()) != plain) {
      __builtin_trap();
    }
  }
  return 0;
}
