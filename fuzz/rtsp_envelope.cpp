// The RTSP envelope reader and the message parser behind it. The first byte picks the mode:
// even opens the rest as a client envelope (nearly always refused); odd seals the rest first,
// so the open must succeed and the plaintext then goes through the parser.
#include <cstdint>
#include <string_view>

#include "stream/rtsp_envelope.h"
#include "rtsp_message/rtsp_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 1 << 16) {
    return 0;
  }
  using namespace rtsp_stream;
  const crypto::aes_t key(16, 0x42);
  crypto::cipher::gcm_t host(key, false);
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  std::optional<std::vector<std::uint8_t>> plain;
  if (data[0] % 2 == 0) {
    if (rest.size() >= envelope::header_size) {
      (void)envelope::parse_header(rest);
    }
    plain = envelope::open(host, rest);
  } else {
    crypto::cipher::gcm_t client(key, false);
    const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
    const auto sealed = envelope::seal(client, 7, text, {}, envelope::direction_e::from_client);
    plain = envelope::open(host, sealed);
    if (!plain || plain->size() != rest.size()) {
      __builtin_trap();
    }
  }
  if (plain && !plain->empty()) {
    RTSP_MESSAGE msg{};
    if (parseRtspMessage(&msg, reinterpret_cast<const char*>(plain->data()),
                         static_cast<int>(plain->size())) == 0) {
      freeMessage(&msg);
    }
  }
  return 0;
}
