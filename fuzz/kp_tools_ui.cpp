// The player's tools bar driven by any mix of facts, pointer, keys, chords, gamepad navigation
// and clip reports, laid out for any view size (zero, negative, huge, not a number): it never
// crashes, every hit it lays out lies inside a sane view, every command it queues is one the
// window knows with its payload in range, and its volume, focus and trim stay in their bounds.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <span>

#include "fuzz_reader.h"
#include "kp_coach/tools.h"

namespace {

using namespace kp_coach::tools;

using fuzz_input::check;

void check_hit(bool ok, const kp_coach::tools::Hit& h, const kp_coach::tools::View& v, int line) {
  if (ok) return;
  std::fprintf(stderr, "hit %d/%d at %g,%g %gx%g outside view %g,%g %gx%g (line %d)\n", int(h.target.tag),
               int(h.target.sub), h.x, h.y, h.w, h.h, v.x, v.y, v.width, v.height, line);
  std::abort();
}

struct Reader : fuzz_input::reader_t {

  // Mostly ordinary positions, sometimes the values no window should send but might.
  double coordinate() {
    const std::uint8_t kind = byte();
    switch (kind % 16) {
    case 0: return std::numeric_limits<double>::quiet_NaN();
    case 1: return std::numeric_limits<double>::infinity();
    case 2: return -std::numeric_limits<double>::infinity();
    case 3: return 1e300;
    case 4: return -1e300;
    case 5: return -double(u16());
    default: return u16() / 16.0;
    }
  }
  double size() {
    const std::uint8_t kind = byte();
    switch (kind % 12) {
    case 0: return 0;
    case 1: return std::numeric_limits<double>::quiet_NaN();
    case 2: return 1e300;
    case 3: return std::numeric_limits<double>::infinity();
    case 4: return -double(byte());
    default: return u16() / 16.0;
    }
  }
};

// A measure that sometimes answers with nonsense, as a broken font might.
class FuzzMeasure final : public Measure {
public:
  std::uint8_t mode = 3;
  double text_width(const std::string& text, bool bold, double size) override {
    switch (mode % 8) {
    case 0: return std::numeric_limits<double>::quiet_NaN();
    case 1: return 1e300;
    case 2: return -50;
    default: return double(text.size()) * (bold ? 7.5 : 7.0) * size / 13.0;
    }
  }
};

kp_coach::client::Status coach_of(Reader& r) {
  kp_coach::client::Status s;
  const std::uint8_t bits = r.byte();
  s.available = bits & 1;
  s.can_point = bits & 2;
  s.can_draw = bits & 4;
  s.session_draws = bits & 8;
  s.asks_draw = bits & 16;
  s.has_own_marks = bits & 32;
  s.tool = r.byte() % 4;
  s.you = r.byte() % 4;
  const std::uint8_t people = r.byte() % 4;
  for (std::uint8_t i = 0; i < people; ++i) {
    kp_coach::client::Person p;
    p.id = r.byte() % 4;
    p.role = r.byte() % 5;
    s.people.push_back(p);
  }
  return s;
}

Facts facts_of(Reader& r) {
  Facts f;
  const std::uint8_t bits = r.byte();
  if (bits & 1) f.coach = coach_of(r);
  if (bits & 2) f.rewind_off.reset();
  if (bits & 4) f.record_off.reset();
  f.mic.kind = MicFact::Kind(r.byte() % 4);
  f.clip.kind = (bits & 8) ? ClipFact::May : ClipFact::Off;
  f.clip.asks_host = bits & 16;
  f.rights.granted = r.byte() & 3;
  f.rights.off = r.byte() & 3;
  const std::uint8_t more = r.byte();
  f.mac_keys = more & 1;
  f.dark = more & 2;
  f.fill = more & 4;
  f.fullscreen = more & 8;
  f.playing = more & 16;
  f.can_edit = more & 32;
  f.changing = more & 64;
  if (more & 128) f.stats_line = "12 ms";
  f.volume = std::uint8_t(r.byte() % 101);
  const std::int32_t odd[] = {0, -1, 900, 1080, 60, 20000, std::numeric_limits<std::int32_t>::min()};
  f.height = odd[r.byte() % 7];
  f.fps = odd[r.byte() % 7];
  f.kbps = odd[r.byte() % 7];
  f.host = (bits & 32) ? std::string("{}{}") : std::string("Wren");
  return f;
}

ClipEvent event_of(Reader& r) {
  ClipEvent e;
  e.kind = ClipEvent::Kind(r.byte() % 8);
  e.length_ms = (r.byte() & 1) ? r.u32() : r.u16();
  if (r.byte() & 1) {
    auto t = std::make_shared<Thumb>();
    t->width = r.byte() % 4;
    t->height = r.byte() % 4;
    t->pixels.assign(std::size_t(t->width) * t->height, 0x80402010u);
    e.thumb = t;
  }
  e.text = "there";
  e.later = r.byte() & 1;
  return e;
}

Key key_of(Reader& r) {
  const std::uint8_t code = r.byte() % 10;
  if (code == Key::Char) {
    const char32_t common[] = {U'b', U'c', U'd', U'e', U'E', U'f', U'm', U'p', U'r', U's', U'v', U'/', U'?', U'Q'};
    const std::uint8_t pick = r.byte();
    return Key::character(pick < 200 ? common[pick % 14] : char32_t(r.u32()));
  }
  if (code == Key::Tab) return Key::tab(r.byte() & 1);
  return Key::named(Key::Code(code));
}

void check_commands(ToolsUi& ui) {
  for (const Command& c : ui.take_commands()) {
    check(c.tag < command_count);
    switch (c.tag) {
    case Command::Open:
    case Command::SaveClip:
    case Command::SetMic:
    case Command::SetStats: check(c.arg <= 1); break;
    case Command::SetTool: check(c.arg <= 2); break;
    case Command::SetInputsOff: check(c.arg <= 3); break;
    case Command::RequestClip: check(c.words[0] == 30); break;
    case Command::SetVolume: check(c.words[0] <= 100); break;
    default: break;
    }
  }
}

void check_state(const ToolsUi& ui) {
  check(ui.facts.volume <= 100);
  check(ui.focus == no_tool || ui.focus < tool_count);
  if (ui.clip && ui.clip->phase.kind == ClipPhase::Ready) {
    const ClipCard& c = *ui.clip;
    check(c.trim_start_ms <= c.trim_end_ms);
    check(c.trim_end_ms <= c.length_ms);
    check(c.trim_end_ms - c.trim_start_ms >= std::min<std::uint32_t>(c.length_ms, 5000));
  }
}

// A view that a window could report: finite and not absurdly large.
bool sane(const View& v) {
  auto ok = [](double d) { return std::isfinite(d) && d >= 0 && d <= 100000; };
  return ok(v.width) && ok(v.height) && std::isfinite(v.x) && std::isfinite(v.y) && std::fabs(v.x) <= 100000 &&
         std::fabs(v.y) <= 100000;
}

void check_frame(const Frame& f, const View& v, std::uint64_t now, bool measured) {
  if (!(f.wake_at == 0 || f.wake_at > now)) {
    std::fprintf(stderr, "wake_at %llu not after now %llu\n", (unsigned long long)f.wake_at, (unsigned long long)now);
    std::abort();
  }
  if (!sane(v) || !measured) return;
  constexpr double slack = 1e-6;
  for (const Hit& h : f.hits) {
    check_hit(std::isfinite(h.x) && std::isfinite(h.y) && std::isfinite(h.w) && std::isfinite(h.h), h, v, __LINE__);
    check_hit(h.w >= 0 && h.h >= 0, h, v, __LINE__);
    if (h.w == 0 || h.h == 0) continue;
    check_hit(h.x >= v.x - slack && h.y >= v.y - slack, h, v, __LINE__);
    check_hit(h.x + h.w <= v.x + v.width + slack && h.y + h.h <= v.y + v.height + slack, h, v, __LINE__);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader r{{{data, size}}};
  std::uint64_t now = 1000;
  ToolsUi ui(now, r.byte() & 1, r.byte() & 1);
  FuzzMeasure measure;
  View view{0, 0, 1280, 720};
  while (r.more()) {
    const std::uint8_t op = r.byte();
    now += r.u16();
    switch (op % 16) {
    case 0: ui.set_facts(facts_of(r), now); break;
    case 1: {
      const double x = r.coordinate(), y = r.coordinate();
      ui.pointer_down(now, x, y);
      break;
    }
    case 2: {
      const double x = r.coordinate(), y = r.coordinate();
      ui.pointer_move(now, x, y);
      break;
    }
    case 3: {
      const double x = r.coordinate(), y = r.coordinate();
      ui.pointer_up(now, x, y);
      break;
    }
    case 4: ui.key(key_of(r), now); break;
    case 5: ui.tool_key(r.byte() % 16, now); break;
    case 6: ui.nav(Pad(r.byte() % 6), now); break;
    case 7: ui.clip_status(event_of(r), now); break;
    case 8: ui.clip_click(ClipButton(r.byte() % 9), now); break;
    case 9: ui.activate(ToolId(r.byte() % tool_count), now); break;
    case 10: ui.set_volume(r.u32()); break;
    case 11: ui.nudge_trim(r.byte() & 1, std::int64_t(r.u32()) - std::int64_t(r.u32()) * (r.byte() & 1 ? 65536 : 1)); break;
    case 12: ui.set_open(r.byte() & 1, now); break;
    case 13: ui.back(now); break;
    case 14: {
      const double x = r.coordinate(), y = r.coordinate();
      const double w = r.size(), h = r.size();
      view = View{x, y, w, h};
      break;
    }
    case 15: measure.mode = r.byte(); break;
    }
    check_commands(ui);
    check_state(ui);
    // Laying out after every step would spend the run on layout: the high bit asks for it.
    if (!(op & 0x80) && r.more()) continue;
    const Frame f = ui.frame(view, now, measure);
    check_frame(f, view, now, measure.mode % 8 >= 3);
    check_commands(ui);
    check_state(ui);
  }
  return 0;
}
