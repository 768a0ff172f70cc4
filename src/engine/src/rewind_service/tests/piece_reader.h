#pragma once
// Reads media pieces back as a viewer does: the header of each piece, and whole payloads
// put together from their pieces.

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "rewind/rewind_wire.h"
#include "rewind_service/rewind_records.h"

namespace rewind_test {

struct piece_t {
  rewind_track::piece_header_t header;
  std::uint16_t index = 0;
  std::uint16_t count = 0;
  std::vector<std::uint8_t> data;
};

// Empty when the bytes are not a piece.
std::optional<piece_t> read_piece(std::span<const std::uint8_t> bytes);

// One payload, its header taken from its first piece.
struct payload_t {
  rewind_track::piece_header_t header;
  std::vector<std::uint8_t> bytes;
};

// Joins pieces as they arrive; a payload is complete when its last piece comes.
class payload_joiner_t {
public:
  // True when the piece could be read and fits the payload being joined.
  bool add(std::span<const std::uint8_t> bytes);
  std::vector<payload_t> done;

private:
  std::optional<payload_t> partial_;
  std::uint16_t next_ = 0;
};

// Every payload of the media items of a viewer's outgoing queue, in order.
std::vector<payload_t> queued_payloads(const std::deque<rewind_track::outgoing_t>& outgoing);

} // namespace rewind_test
