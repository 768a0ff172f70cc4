#pragma once
// The RTP header fields of a received packet, which its receive thread has already put in
// host order.

#include <cstdint>
#include <cstring>

inline uint16_t rtpSequence(const uint8_t* packet) {
  uint16_t v;
  std::memcpy(&v, packet + 2, sizeof(v));
  return v;
}
inline uint32_t rtpTimestamp(const uint8_t* packet) {
  uint32_t v;
  std::memcpy(&v, packet + 4, sizeof(v));
  return v;
}
