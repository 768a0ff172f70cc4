// A datagram offered to the network check as a STUN answer: the first 12 bytes are taken as
// the request's transaction id and the rest as the datagram, and the datagram also as an
// answer to the id inside it. Anything accepted is a Binding success of that transaction.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "net/webrtc_netcheck.h"

namespace {

void check(std::span<const std::uint8_t> datagram, const webrtc_netcheck::transaction_id_t& id) {
  const auto mapped = webrtc_netcheck::parse_binding_response(datagram, id);
  if (!mapped) {
    return;
  }
  if (datagram.size() < 24 || datagram[0] != 0x01 || datagram[1] != 0x01 ||
      !std::equal(id.begin(), id.end(), datagram.begin() + 8)) {
    __builtin_trap();
  }
  (void)mapped->address().to_string();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes{data, size};
  webrtc_netcheck::transaction_id_t id{};
  if (bytes.size() >= id.size()) {
    std::copy_n(bytes.begin(), id.size(), id.begin());
    check(bytes.subspan(id.size()), id);
  }
  if (bytes.size() >= 20) {
    std::copy_n(bytes.begin() + 8, id.size(), id.begin());
    check(bytes, id);
  }
  return 0;
}
