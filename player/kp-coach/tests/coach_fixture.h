#pragma once
// A recording sender and builders of the host's decoded coach messages, shared by the client
// and scene tests.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gs_session/tallowfen.h"
#include "kp_coach/client.h"

namespace coach_test {

using namespace kp_coach::client;

// An ink message as the host reads it back.
struct Piece {
  std::uint8_t kind = 0, flags = 0, style = 0;
  std::uint16_t stroke = 0, offset = 0;
  std::uint64_t stamp = 0;
  std::vector<WirePoint> points;
};

struct Sent {
  char what = 0; // 'p' pointer, 'i' ink, 'm' mode, 'r' request
  std::uint8_t flags = 0;
  std::uint16_t seq = 0, x = 0, y = 0;
  std::uint64_t stamp = 0;
  Piece ink;
};

struct RecordingSender final : Sender {
  std::vector<Sent> sent;
  std::int32_t pointer(std::uint8_t flags, std::uint16_t seq, std::uint16_t x, std::uint16_t y,
                       std::uint64_t stamp) override {
    sent.push_back({'p', flags, seq, x, y, stamp, {}});
    return 0;
  }
  std::int32_t ink(const gs_session::tallowfen::CoachInk& m) override {
    // Everything the client sends must be a message the connection can write.
    std::array<std::uint8_t, 156> buffer{};
    if (!gs_session::tallowfen::serialize_coach_ink(buffer, m).ok) return -3;
    Piece p;
    p.kind = m.kind;
    p.flags = static_cast<std::uint8_t>(m.value2 & 0xFF);
    p.style = static_cast<std::uint8_t>(m.value2 >> 8);
    p.stroke = static_cast<std::uint16_t>(m.value4 & 0xFFFF);
    p.offset = static_cast<std::uint16_t>(m.value4 >> 16);
    for (std::size_t i = 0; i < 8; ++i) p.stamp |= std::uint64_t{m.bytes12[i]} << (8 * i);
    for (const auto& q : m.points) p.points.push_back({q.x, q.y});
    Sent s;
    s.what = 'i';
    s.ink = std::move(p);
    sent.push_back(std::move(s));
    return 0;
  }
  std::int32_t mode(std::uint8_t flags) override {
    Sent s;
    s.what = 'm';
    s.flags = flags;
    sent.push_back(s);
    return 0;
  }
  std::int32_t request(std::uint8_t kind) override {
    Sent s;
    s.what = 'r';
    s.flags = kind;
    sent.push_back(s);
    return 0;
  }

  std::vector<Sent> of(char what) const {
    std::vector<Sent> out;
    for (const auto& s : sent) {
      if (s.what == what) out.push_back(s);
    }
    return out;
  }
  std::vector<Piece> inks() const {
    std::vector<Piece> out;
    for (const auto& s : of('i')) out.push_back(s.ink);
    return out;
  }
};

inline RosterEntry person(std::uint8_t id, std::uint8_t rights, std::string name = "", std::uint8_t role = 3,
                          std::uint8_t colour = 0) {
  RosterEntry e;
  e.id = id;
  e.rights = rights;
  e.name = std::move(name);
  e.role = role;
  e.colour = colour;
  return e;
}

inline Roster roster(std::uint8_t flags, std::uint8_t you, std::vector<RosterEntry> entries,
                     std::uint16_t hold = 40) {
  Roster r;
  r.flags = flags;
  r.you = you;
  r.entries = std::move(entries);
  r.hold = hold;
  return r;
}

inline gs_session::tallowfen::CoachPointer entry(std::uint8_t id, std::uint8_t flags, std::uint16_t seq,
                                                 std::uint16_t x, std::uint16_t y) {
  gs_session::tallowfen::CoachPointer p;
  p.byte0 = id;
  p.byte1 = flags;
  p.value2 = seq;
  p.value4 = x;
  p.value6 = y;
  return p;
}

inline gs_session::tallowfen::CoachPointers pointers(std::vector<gs_session::tallowfen::CoachPointer> entries) {
  gs_session::tallowfen::CoachPointers p;
  p.pointers = std::move(entries);
  return p;
}

inline gs_session::tallowfen::CoachInkRelay relay(std::uint8_t kind, std::uint8_t flags, std::uint8_t owner,
                                                  std::uint16_t stroke, std::vector<WirePoint> points,
                                                  std::uint16_t age = 0, std::uint8_t style = 1) {
  gs_session::tallowfen::CoachInkRelay r;
  r.value1 = static_cast<std::uint16_t>(kind | (flags << 8));
  r.byte3 = style;
  r.value4 = stroke;
  r.byte8 = owner;
  r.value10 = age;
  for (const auto& p : points) r.points.push_back({p.x, p.y});
  return r;
}

inline gs_session::tallowfen::CoachClear clear_of(std::uint8_t who, std::uint8_t reason) {
  gs_session::tallowfen::CoachClear c;
  c.value1 = static_cast<std::uint16_t>(who | (reason << 8));
  return c;
}

// A 960 x 540 point view showing a whole 1920 x 1080 frame.
inline const Layout whole{{0, 0, 960, 540}, {0, 0, 960, 540}};
inline constexpr std::uint32_t fw = 1920, fh = 1080;

// Session flags: pointing, drawing, someone marks, idle flags sent.
inline constexpr std::uint8_t pointing = 0x01, drawing = 0x03, marking = 0x08, idle_flags = 0x10;

struct Started {
  std::shared_ptr<RecordingSender> sender = std::make_shared<RecordingSender>();
  std::shared_ptr<Client> client = Client::create();
  // Local participant 5 with the given rights in a session with the given flags.
  explicit Started(std::uint8_t flags = drawing, std::uint8_t rights = 3, std::uint16_t hold = 40,
                   std::uint64_t now = 1000) {
    client->start(true, sender, now);
    client->receive_roster(roster(flags, 5, {person(0, 3, "Hostname", 0), person(5, rights, "Me", 1, 5)}, hold),
                           now);
    sender->sent.clear();
  }
};

} // namespace coach_test
