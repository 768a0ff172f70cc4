// Input packet validation, merging and rendering on arbitrary bytes: a client controls
// every byte of them. The input is a run of chunks, each a length byte and that many bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "input/input_packets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::vector<std::uint8_t>> accepted;
  while (size > 0) {
    const std::size_t length = std::min<std::size_t>(data[0], size - 1);
    std::vector<std::uint8_t> packet(data + 1, data + 1 + length);
    data += 1 + length;
    size -= 1 + length;

    input::nv_input_header_t header;
    if (!input::validate_input_packet(packet, &header)) {
      (void)input::render_packet(packet);
      continue;
    }
    if (std::size_t{header.size} + 4 > packet.size()) {
      std::abort();
    }
    (void)input::render_packet(packet);
    accepted.push_back(std::move(packet));
  }

  // Merge the way the queue does; a merged packet must still be a valid packet.
  for (std::size_t i = 0; i + 1 < accepted.size(); ++i) {
    auto current = accepted[i];
    const auto length = current.size();
    for (std::size_t j = i + 1; j < accepted.size(); ++j) {
      const auto result = input::batch(current, accepted[j]);
      if (current.size() != length || !input::validate_input_packet(current, nullptr)) {
        std::abort();
      }
      if (result == input::batch_result_e::stop) {
        break;
      }
    }
    (void)input::render_packet(current);
  }
  return 0;
}
