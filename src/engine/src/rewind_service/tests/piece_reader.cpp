#include "rewind_service/tests/piece_reader.h"

namespace rewind_test {

namespace {

std::uint64_t le(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t size) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < size; ++i) {
    v |= static_cast<std::uint64_t>(bytes[at + i]) << (8 * i);
  }
  return v;
}

} // namespace

std::optional<piece_t> read_piece(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < rewind_track::piece_header_size || bytes[1] != 2) {
    return std::nullopt;
  }
  piece_t piece;
  piece.header.kind = bytes[0];
  piece.index = static_cast<std::uint16_t>(le(bytes, 2, 2));
  piece.count = static_cast<std::uint16_t>(le(bytes, 4, 2));
  piece.header.seq = static_cast<std::uint32_t>(le(bytes, 8, 4));
  piece.header.epoch = static_cast<std::uint32_t>(le(bytes, 12, 4));
  piece.header.time_us = le(bytes, 16, 8);
  piece.header.span_us = static_cast<std::uint32_t>(le(bytes, 24, 4));
  piece.header.rendition = bytes[28];
  piece.header.piece_flags = bytes[29];
  piece.header.size_generation = static_cast<std::uint32_t>(le(bytes, 32, 4));
  piece.data.assign(bytes.begin() + rewind_track::piece_header_size, bytes.end());
  return piece;
}

bool payload_joiner_t::add(std::span<const std::uint8_t> bytes) {
  auto piece = read_piece(bytes);
  if (!piece || piece->count == 0 || piece->index != next_ ||
      (partial_ && partial_->header.seq != piece->header.seq)) {
    return false;
  }
  if (!partial_) {
    partial_ = payload_t{piece->header, {}};
  }
  partial_->bytes.insert(partial_->bytes.end(), piece->data.begin(), piece->data.end());
  if (++next_ == piece->count) {
    done.push_back(std::move(*partial_));
    partial_.reset();
    next_ = 0;
  }
  return true;
}

std::vector<payload_t> queued_payloads(const std::deque<rewind_track::outgoing_t>& outgoing) {
  payload_joiner_t joiner;
  for (const auto& item : outgoing) {
    if (!item.keep_on_new_epoch) {
      joiner.add({item.bytes.data, item.bytes.size});
    }
  }
  return std::move(joiner.done);
}

} // namespace rewind_test
