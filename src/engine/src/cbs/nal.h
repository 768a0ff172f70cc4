#pragma once
// NAL unit framing shared by H.264 and HEVC: finding units in an Annex B byte stream,
// and moving between the escaped payload (with emulation prevention bytes) and the raw
// byte sequence payload that the syntax is read from.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace cbs {

using bytes_t = std::vector<std::uint8_t>;

// One NAL unit of an Annex B stream: its bytes after the start code, header included,
// still escaped, without the zero bytes that pad it up to the next start code.
struct nal_view_t {
  std::span<const std::uint8_t> bytes;
  // Offset of the start code in the stream and the length of the whole unit with it.
  std::size_t start = 0;
  std::size_t size = 0;
};

// The NAL units of an Annex B stream, in order. Bytes before the first start code are
// ignored; an empty result means there was none.
std::vector<nal_view_t> split_annexb(std::span<const std::uint8_t> stream);

// Escaped payload to RBSP: every 00 00 03 loses its 03.
bytes_t unescape(std::span<const std::uint8_t> escaped);

// RBSP to escaped payload: a 03 goes after each 00 00 that is followed by a byte of 3
// or less, and after a final 00 so that the unit cannot end in a zero byte.
bytes_t escape(std::span<const std::uint8_t> rbsp);

// A unit ready for an Annex B stream: 00 00 00 01, the header bytes, the escaped RBSP.
bytes_t annexb_unit(std::span<const std::uint8_t> header, std::span<const std::uint8_t> rbsp);

// H.264 and HEVC NAL unit types read off the first header byte.
inline int h264_nal_type(std::span<const std::uint8_t> nal) {
  return nal.empty() ? -1 : nal[0] & 0x1F;
}
inline int h265_nal_type(std::span<const std::uint8_t> nal) {
  return nal.size() < 2 ? -1 : (nal[0] >> 1) & 0x3F;
}

} // namespace cbs
