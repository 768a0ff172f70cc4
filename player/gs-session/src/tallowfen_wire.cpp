// The extension's byte formats and launch query: pure, so the fuzzer and the tests reach
// them without a connection.
#include <algorithm>
#include <cstdio>

#include <byte_order/byte_order.h>

#include "gs_session/tallowfen.h"

namespace gs_session::tallowfen {

namespace {

std::uint16_t le16(std::span<const std::uint8_t> p, std::size_t at) {
  return byte_order::load_le16(p.data() + at);
}

std::uint32_t le32(std::span<const std::uint8_t> p, std::size_t at) {
  return byte_order::load_le32(p.data() + at);
}

std::uint64_t le64(std::span<const std::uint8_t> p, std::size_t at) {
  return byte_order::load_le64(p.data() + at);
}

std::array<std::uint8_t, 8> bytes8(std::span<const std::uint8_t> p, std::size_t at) {
  std::array<std::uint8_t, 8> out{};
  std::copy_n(p.begin() + static_cast<std::ptrdiff_t>(at), 8, out.begin());
  return out;
}

bool versioned(std::span<const std::uint8_t> p, std::size_t minimum) {
  return p.size() >= minimum && p[0] != 0;
}

} // namespace

std::optional<Budget> parse_budget(std::span<const std::uint8_t> p, std::uint64_t now_us) {
  if (!versioned(p, 20)) {
    return std::nullopt;
  }
  Budget b;
  b.path = p[1];
  b.goal = p[2];
  b.limit = p[3];
  b.max_kbps = le32(p, 4);
  b.height = le16(p, 8);
  b.fps = le16(p, 10);
  b.upload_kbps = le32(p, 12);
  b.reserved_kbps = le32(p, 16);
  b.received_local_us = now_us;
  return b;
}

std::optional<HostTiming> parse_frame_stats(std::span<const std::uint8_t> p,
                                            std::uint64_t now_us) {
  if (!versioned(p, 40)) {
    return std::nullopt;
  }
  HostTiming t;
  t.frame_count = le16(p, 2);
  t.period_ms = le32(p, 4);
  for (std::size_t i = 0; i < 4; ++i) {
    t.average_us[i] = le32(p, 8 + 8 * i);
    t.maximum_us[i] = le32(p, 12 + 8 * i);
  }
  t.received_us = now_us;
  return t;
}

std::optional<ClockPong> parse_clock_pong(std::span<const std::uint8_t> p) {
  if (!versioned(p, 32)) {
    return std::nullopt;
  }
  return ClockPong{le64(p, 8), le64(p, 16), le64(p, 24)};
}

std::optional<ClockSample> clock_sample(const ClockPong& pong, std::uint64_t t3) {
  const auto t0 = pong.probe_sent_us;
  const auto t1 = pong.host_received_us;
  const auto t2 = pong.host_sent_us;
  if (t3 < t0 || t2 < t1 || (t3 - t0) < (t2 - t1)) {
    return std::nullopt;
  }
  const std::uint64_t rtt = (t3 - t0) - (t2 - t1);
  if (rtt > 2'000'000) {
    return std::nullopt;
  }
  // ((t1 - t0) + (t2 - t3)) / 2 in 128 bits, so no clock reading can overflow it.
  const __int128 sum = static_cast<__int128>(t1) - static_cast<__int128>(t0) +
                       static_cast<__int128>(t2) - static_cast<__int128>(t3);
  return ClockSample{static_cast<std::int64_t>(sum / 2), static_cast<std::uint32_t>(rtt)};
}

std::optional<CoachRoster> parse_coach_roster(std::span<const std::uint8_t> p) {
  if (!versioned(p, 12) || p[3] > 32) {
    return std::nullopt;
  }
  CoachRoster r;
  r.byte1 = p[1];
  r.byte2 = p[2];
  r.value4 = le16(p, 4);
  r.value8 = le32(p, 8);
  std::size_t at = 12;
  for (std::size_t i = 0; i < p[3]; ++i) {
    if (p.size() - at < 5) {
      return std::nullopt;
    }
    CoachRosterEntry e;
    std::copy_n(p.begin() + static_cast<std::ptrdiff_t>(at), 4, e.values.begin());
    const std::size_t name_length = p[at + 4];
    at += 5;
    if (name_length > 32 || p.size() - at < name_length) {
      return std::nullopt;
    }
    const auto name = p.subspan(at, name_length);
    const auto end = std::find(name.begin(), name.end(), std::uint8_t{0});
    e.name.assign(name.begin(), end);
    at += name_length;
    r.entries.push_back(std::move(e));
  }
  return r;
}

std::optional<CoachPointers> parse_coach_pointers(std::span<const std::uint8_t> p) {
  if (!versioned(p, 8)) {
    return std::nullopt;
  }
  const std::size_t count = p[1];
  if (count < 1 || count > 16 || p.size() < 8 + 16 * count) {
    return std::nullopt;
  }
  CoachPointers out;
  out.value4 = le32(p, 4);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = 8 + 16 * i;
    CoachPointer c;
    c.byte0 = p[at];
    c.byte1 = p[at + 1];
    c.value2 = le16(p, at + 2);
    c.value4 = le16(p, at + 4);
    c.value6 = le16(p, at + 6);
    c.bytes8 = bytes8(p, at + 8);
    out.pointers.push_back(c);
  }
  return out;
}

std::optional<CoachInkRelay> parse_coach_ink_relay(std::span<const std::uint8_t> p) {
  if (!versioned(p, 24)) {
    return std::nullopt;
  }
  const std::size_t count = p[9];
  if (count > 32 || p.size() < 24 + 4 * count) {
    return std::nullopt;
  }
  CoachInkRelay r;
  r.value1 = le16(p, 1);
  r.byte3 = p[3];
  r.value4 = le32(p, 4);
  r.byte8 = p[8];
  r.value10 = le16(p, 10);
  r.value12 = le32(p, 12);
  r.bytes16 = bytes8(p, 16);
  for (std::size_t i = 0; i < count; ++i) {
    r.points.push_back({le16(p, 24 + 4 * i), le16(p, 26 + 4 * i)});
  }
  return r;
}

std::optional<CoachClear> parse_coach_clear(std::span<const std::uint8_t> p) {
  if (!versioned(p, 4)) {
    return std::nullopt;
  }
  return CoachClear{le16(p, 1), p[3]};
}

std::array<std::uint8_t, 16> clock_ping_payload(std::uint16_t probe, std::uint64_t sent_us) {
  std::array<std::uint8_t, 16> out{};
  out[0] = 1;
  out[2] = static_cast<std::uint8_t>(probe);
  out[3] = static_cast<std::uint8_t>(probe >> 8);
  for (int i = 0; i < 8; ++i) {
    out[8 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(sent_us >> (8 * i));
  }
  return out;
}

SerializeResult serialize_coach_ink(std::span<std::uint8_t> buffer, const CoachInk& ink) {
  const std::size_t n = ink.points.size();
  const bool fits_kind = ink.kind == 0 || (ink.kind == 1 && n == 1) || (ink.kind == 2 && n == 0);
  if (n > 32 || !fits_kind || buffer.size() < 28 + 4 * n) {
    return {};
  }
  std::size_t at = 0;
  auto put = [&](std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      buffer[at++] = static_cast<std::uint8_t>(v >> (8 * i));
    }
  };
  put(1, 1);
  put(ink.kind, 1);
  put(ink.value2, 2);
  put(ink.value4, 4);
  put(ink.value8, 4);
  for (auto b : ink.bytes12) {
    put(b, 1);
  }
  put(n, 1);
  put(0, 3);
  put(ink.value24, 4);
  for (const auto& point : ink.points) {
    put(point.x, 2);
    put(point.y, 2);
  }
  return {true, at};
}

std::string build_launch_query(std::uint32_t view, std::uint32_t caps, std::uint8_t goal) {
  std::string out = "&corever=1";
  if (view == 0) {
    out += "&tfview=fit";
  } else if (view == 1) {
    out += "&tfview=fill";
  }
  if (caps != 0) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", caps);
    out += "&tfcaps=";
    out += hex;
  }
  static constexpr const char* goals[] = {nullptr, "performance", "balanced", "quality"};
  if (goal >= 1 && goal <= 3) {
    out += "&tfgoal=";
    out += goals[goal];
  }
  return out;
}

std::uint32_t TallowfenConfig::effective_capabilities() const {
  switch (mode) {
  case 0:
    return 0;
  case 1:
    return client_capabilities & 0x9u;
  default:
    return client_capabilities & host_capabilities;
  }
}

std::string TallowfenConfig::launch_url_query_parameters() const {
  if (mode == 0) {
    return "&corever=1";
  }
  const std::uint32_t offered = mode == 2 ? (host_capabilities & 0x7D9u) : 0x9u;
  return build_launch_query(view, client_capabilities & offered, goal);
}

} // namespace gs_session::tallowfen
