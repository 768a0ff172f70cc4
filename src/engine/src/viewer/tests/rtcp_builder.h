#pragma once
// RTCP packets made by hand for the readers' tests, big-endian as on the wire.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace rtcp_builder {

using bytes_t = std::vector<std::uint8_t>;

inline void be16(bytes_t& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

inline void be32(bytes_t& b, std::uint32_t v) {
  be16(b, v >> 16);
  be16(b, v & 0xffff);
}

// A packet with version 2, the count or format, the type, and the length from its body.
inline bytes_t packet(std::uint8_t count, std::uint8_t type, const bytes_t& body) {
  bytes_t b{static_cast<std::uint8_t>(0x80 | count), type};
  be16(b, static_cast<std::uint32_t>((body.size() + 4) / 4 - 1));
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

struct block_t {
  std::uint32_t ssrc;
  std::uint8_t fraction;
  std::uint32_t jitter;
};

inline bytes_t blocks(std::initializer_list<block_t> list) {
  bytes_t b;
  for (const auto& r : list) {
    be32(b, r.ssrc);
    b.push_back(r.fraction);
    b.insert(b.end(), {0, 0, 3}); // cumulative lost
    be32(b, 1000);                // extended highest sequence number
    be32(b, r.jitter);
    be32(b, 0); // last SR
    be32(b, 0); // delay since last SR
  }
  return b;
}

inline bytes_t rr(std::uint32_t sender, std::initializer_list<block_t> list) {
  bytes_t body;
  be32(body, sender);
  const bytes_t rb = blocks(list);
  body.insert(body.end(), rb.begin(), rb.end());
  return packet(static_cast<std::uint8_t>(list.size()), 201, body);
}

inline bytes_t sr(std::uint32_t sender, std::initializer_list<block_t> list) {
  bytes_t body;
  be32(body, sender);
  for (int i = 0; i < 5; ++i) {
    be32(body, 0x11111111u * static_cast<std::uint32_t>(i + 1)); // NTP, RTP time, counts
  }
  const bytes_t rb = blocks(list);
  body.insert(body.end(), rb.begin(), rb.end());
  return packet(static_cast<std::uint8_t>(list.size()), 200, body);
}

// Payload-specific (206) or transport (205) feedback: sender and media SSRC, then the rest.
inline bytes_t feedback(std::uint8_t type, std::uint8_t fmt, std::uint32_t media,
                        const bytes_t& rest = {}) {
  bytes_t body;
  be32(body, 0xfeedu);
  be32(body, media);
  body.insert(body.end(), rest.begin(), rest.end());
  return packet(fmt, type, body);
}

inline bytes_t remb(std::uint8_t exponent_byte, std::uint8_t m1, std::uint8_t m2,
                    const std::string& tag = "REMB") {
  bytes_t rest(tag.begin(), tag.end());
  rest.insert(rest.end(), {1, exponent_byte, m1, m2});
  be32(rest, 0x1234u); // the SSRC the estimate is for
  return feedback(206, 15, 0, rest);
}

inline bytes_t nack(std::uint32_t media, std::initializer_list<std::pair<int, int>> entries) {
  bytes_t rest;
  for (const auto& [id, mask] : entries) {
    be16(rest, static_cast<std::uint32_t>(id));
    be16(rest, static_cast<std::uint32_t>(mask));
  }
  return feedback(205, 1, media, rest);
}

inline bytes_t join(std::initializer_list<bytes_t> parts) {
  bytes_t b;
  for (const auto& p : parts) {
    b.insert(b.end(), p.begin(), p.end());
  }
  return b;
}

} // namespace rtcp_builder
