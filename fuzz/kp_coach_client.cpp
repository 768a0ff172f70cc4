// The player's coach client fed by the host's messages as the connection parses them, with the
// user's mouse and tools mixed in: whatever arrives, the client never crashes, every ink piece
// it sends is one the connection can write, the pieces of a stroke count their offsets on
// from each other, nothing is sent under the client's lock (the sender calls back into it),
// and every scene it describes is drawable.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <span>

#include "fuzz_reader.h"
#include "gs_session/tallowfen.h"
#include "kp_coach/client.h"

namespace {

using namespace kp_coach::client;
namespace ts = gs_session::tallowfen;

using fuzz_input::check;
using Reader = fuzz_input::reader_t;

struct CheckingSender final : Sender {
  std::shared_ptr<Client> client;
  std::map<std::uint16_t, std::uint32_t> next_offset;

  std::int32_t pointer(std::uint8_t flags, std::uint16_t, std::uint16_t, std::uint16_t, std::uint64_t) override {
    check(flags <= 1);
    return 0;
  }
  std::int32_t ink(const ts::CoachInk& m) override {
    std::array<std::uint8_t, 156> buffer{};
    check(ts::serialize_coach_ink(buffer, m).ok);
    if (m.kind == 0) {
      const auto stroke = static_cast<std::uint16_t>(m.value4 & 0xFFFF);
      const std::uint32_t offset = m.value4 >> 16;
      const std::uint8_t flags = m.value2 & 0xFF;
      if (flags & 1) {
        check(offset == 0);
      } else {
        check(next_offset.count(stroke) && next_offset[stroke] == offset);
      }
      next_offset[stroke] = offset + static_cast<std::uint32_t>(m.points.size());
      check(next_offset[stroke] <= 1024);
    }
    (void)client->status(); // would deadlock if the client still held its lock
    return 0;
  }
  std::int32_t mode(std::uint8_t flags) override {
    check(flags == 1 || flags == 7);
    return 0;
  }
  std::int32_t request(std::uint8_t kind) override {
    check(kind == 2);
    return 0;
  }
};

bool unit(double v) { return v >= 0 && v <= 1; }

void check_scene(const Scene& s, std::uint64_t now) {
  for (const auto& ink : s.inks) {
    check(!ink.parts.empty() && unit(ink.alpha) && ink.width > 0);
    for (const auto& part : ink.parts) check(!part.empty());
  }
  for (const auto& r : s.rings) check(unit(r.alpha) && r.radius > 0 && std::isfinite(r.x));
  for (const auto& p : s.pointers) check(unit(p.alpha) && std::isfinite(p.x) && std::isfinite(p.y));
  for (const auto& t : s.tags) check(!t.name.empty() && unit(t.alpha));
  for (const auto& m : s.edge_markers) check(m.side <= 3 && unit(m.alpha));
  check(s.next_change_ms == 0 || s.next_change_ms > now);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader r{{data, size}};
  auto client = Client::create();
  auto sender = std::make_shared<CheckingSender>();
  sender->client = client;
  client->start(true, sender, 1000);
  std::uint64_t now = 1000;
  const Layout fit{{0, 0, 960, 540}, {0, 0, 960, 540}};
  const Layout zoomed{{0, 0, 960, 540}, {-480, 0, 1920, 540}};
  while (r.more()) {
    const std::uint8_t op = r.byte();
    now += r.byte();
    const Layout& layout = (op & 0x80) ? zoomed : fit;
    const double x = r.u16() / 60.0, y = r.u16() / 100.0;
    switch (op & 0x0F) {
    case 0:
      if (const auto m = ts::parse_coach_roster(r.bytes(r.byte()))) client->receive_roster(roster_of(*m), now);
      break;
    case 1:
      if (const auto m = ts::parse_coach_pointers(r.bytes(r.byte()))) client->receive_pointers(*m, now);
      break;
    case 2:
      if (const auto m = ts::parse_coach_ink_relay(r.bytes(r.byte()))) client->receive_ink(*m, now);
      break;
    case 3:
      if (const auto m = ts::parse_coach_clear(r.bytes(4))) client->receive_clear(*m);
      break;
    case 4:
      client->set_tool(r.byte() % 4, now);
      break;
    case 5:
      client->mouse_down(layout, 1920, 1080, x, y, now * 10, now);
      break;
    case 6:
      client->mouse_move(layout, 1920, 1080, x, y, now * 10, now);
      break;
    case 7:
      client->mouse_up(layout, 1920, 1080, x, y, now * 10, now);
      break;
    case 8:
      client->set_relative_capture(op & 0x10);
      break;
    case 9:
      client->clear_mine(now);
      break;
    case 10:
      client->request_draw(now);
      break;
    case 11:
      client->mouse_leave();
      break;
    case 12:
      client->set_reduced_motion(op & 0x10);
      client->set_ui_scale((op >> 4) & 3);
      break;
    default: {
      client->tick(now);
      const std::uint64_t next = client->next_tick_ms(now);
      check(next == 0 || next > now);
      Scene scene = client->scene(layout, (op & 0x10) ? 0 : 1920, 1080, now, (op >> 5) & 3);
      client->apply_marks_mode(scene, now);
      check_scene(scene, now);
      check(client->status().people.size() <= 32);
      break;
    }
    }
  }
  client->stop();
  sender->client.reset();
  return 0;
}
