// WebSocket fallback media: message headers, Annex B splitting, the H.264 conversion to
// length-prefixed units and its decoder description and codec string.
#include "net/webrtc_transport_media.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/byte_order.h"

namespace webrtc_transport {

namespace {

constexpr std::size_t max_u16 = 0xFFFF;

void append_be16(std::string& out, std::size_t value) {
  char bytes[2];
  byte_order::store_be16(bytes, static_cast<std::uint16_t>(value));
  out.append(bytes, sizeof bytes);
}

void append_be32(std::string& out, std::uint32_t value) {
  char bytes[4];
  byte_order::store_be32(bytes, value);
  out.append(bytes, sizeof bytes);
}

// The next start code at or after from, searched while at least four bytes remain. It looks
// for the code's 0x01 with memchr (far rarer in coded data than zeros) and checks the two
// bytes before it.
std::size_t find_start_code(std::string_view s, std::size_t from) {
  if (s.size() < 4) {
    return std::string_view::npos;
  }
  const std::size_t last = s.size() - 4; // the last position a start code may begin at
  std::size_t i = from;
  while (i <= last) {
    const void* one = std::memchr(s.data() + i + 2, 1, last + 2 - (i + 2) + 1);
    if (one == nullptr) {
      return std::string_view::npos;
    }
    const auto at = static_cast<std::size_t>(static_cast<const char*>(one) - s.data());
    if (s[at - 1] == 0 && s[at - 2] == 0) {
      return at - 2;
    }
    i = at - 1;
  }
  return std::string_view::npos;
}

} // namespace

std::string media_message(message_e type, std::uint64_t time_us, bool key, std::string_view payload,
                          std::optional<std::uint32_t> input_seq) {
  std::string out;
  out.reserve(14 + payload.size());
  out += static_cast<char>(type);
  out += static_cast<char>((key ? media_flag_key : 0) | (input_seq ? media_flag_input_seq : 0));
  char stamp[8];
  byte_order::store_be64(stamp, time_us);
  out.append(stamp, sizeof stamp);
  if (input_seq) {
    append_be32(out, *input_seq);
  }
  out += payload;
  return out;
}

std::string video_config_payload(std::string_view codec, std::string_view description) {
  // Codec strings are a few dozen characters; a longer one is cut to what the field holds.
  codec = codec.substr(0, max_u16);
  std::string out;
  out.reserve(2 + codec.size() + description.size());
  append_be16(out, codec.size());
  out += codec;
  out += description;
  return out;
}

std::vector<std::string_view> split_nal_units(std::string_view stream) {
  std::vector<std::string_view> units;
  if (stream.size() <= 2) {
    return units;
  }
  std::size_t code = find_start_code(stream, 0);
  while (code != std::string_view::npos) {
    const std::size_t begin = code + 3;
    const std::size_t next = find_start_code(stream, begin);
    if (next == std::string_view::npos) {
      units.push_back(stream.substr(begin));
      break;
    }
    // The zeros before a start code belong to it (four-byte start codes, trailing zeros).
    std::size_t end = next;
    while (end > begin && stream[end - 1] == 0) {
      --end;
    }
    units.push_back(stream.substr(begin, end - begin));
    code = next;
  }
  return units;
}

avc_unit_t annexb_to_avc(std::string_view access_unit) {
  avc_unit_t unit;
  unit.data.reserve(access_unit.size() + 16);
  for (const auto nal : split_nal_units(access_unit)) {
    if (nal.empty()) {
      continue;
    }
    switch (static_cast<std::uint8_t>(nal[0]) & 0x1F) {
    case 7:
      unit.sps.assign(nal);
      continue;
    case 8:
      unit.pps.assign(nal);
      continue;
    case 9: // access unit delimiters mean nothing to a browser decoder
      continue;
    case 5:
      unit.idr = true;
      break;
    default:
      break;
    }
    append_be32(unit.data, static_cast<std::uint32_t>(nal.size()));
    unit.data += nal;
  }
  return unit;
}

std::string avcc_description(std::string_view sps, std::string_view pps) {
  if (sps.size() < 4 || sps.size() > max_u16 || pps.empty() || pps.size() > max_u16) {
    return {};
  }
  std::string out;
  out.reserve(11 + sps.size() + pps.size());
  out += '\x01';
  out += sps.substr(1, 3);
  out += '\xFF'; // four-byte lengths
  out += '\xE1'; // one SPS
  append_be16(out, sps.size());
  out += sps;
  out += '\x01'; // one PPS
  append_be16(out, pps.size());
  out += pps;
  return out;
}

std::string avc_codec_string(std::string_view sps) {
  if (sps.size() < 4) {
    return {};
  }
  char text[16];
  std::snprintf(text, sizeof text, "avc1.%02x%02x%02x", static_cast<std::uint8_t>(sps[1]),
                static_cast<std::uint8_t>(sps[2]), static_cast<std::uint8_t>(sps[3]));
  return text;
}

} // namespace webrtc_transport
