// The rewind messages' byte layouts.
#include "rewind/rewind_wire.h"

namespace rewind_track {

void le_writer_t::u8(std::uint8_t v) { out_.push_back(v); }
void le_writer_t::u16(std::uint16_t v) {
  u8(static_cast<std::uint8_t>(v));
  u8(static_cast<std::uint8_t>(v >> 8));
}
void le_writer_t::u32(std::uint32_t v) {
  u16(static_cast<std::uint16_t>(v));
  u16(static_cast<std::uint16_t>(v >> 16));
}
void le_writer_t::u64(std::uint64_t v) {
  u32(static_cast<std::uint32_t>(v));
  u32(static_cast<std::uint32_t>(v >> 32));
}
void le_writer_t::bytes(std::span<const std::uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }

std::optional<page_message_t> parse_page_message(std::span<const std::uint8_t>) { return std::nullopt; }
std::vector<std::uint8_t> encode_page_message(const page_message_t& m) {
  return {page_family, 1, m.kind};
}
std::vector<std::uint8_t> encode_state(const state_t&) { return {}; }
std::optional<state_t> parse_state(std::span<const std::uint8_t>) { return std::nullopt; }
std::vector<std::uint8_t> encode_clip_status(const clip_status_t&) { return {}; }
std::array<std::uint8_t, piece_header_size> piece_header_bytes(const piece_header_t&, std::uint16_t,
                                                               std::uint16_t) {
  return {};
}
std::size_t piece_count(std::size_t) { return 1; }
std::vector<std::vector<std::uint8_t>> make_pieces(const piece_header_t&,
                                                   std::span<const std::uint8_t>) {
  return {};
}
std::optional<gamestream_position_t> parse_gamestream_position(std::span<const std::uint8_t>) {
  return std::nullopt;
}
std::optional<gamestream_clip_request_t> parse_gamestream_clip_request(
    std::span<const std::uint8_t>) {
  return std::nullopt;
}
std::vector<std::uint8_t> encode_gamestream_state(const state_t&) { return {}; }
std::vector<std::uint8_t> encode_gamestream_clip_status(const clip_status_t&) { return {}; }
std::optional<std::pair<std::uint16_t, std::vector<std::uint8_t>>>
gamestream_message(std::span<const std::uint8_t>) {
  return std::nullopt;
}

} // namespace rewind_track
