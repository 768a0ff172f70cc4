#include "tools_layout.h"

#include "kp_coach/scene.h"

#include <algorithm>
#include <array>

#include <utf8/utf8.h>

// The panels above the open bar: the More panel, the quality picker and the kept-clip pill.

namespace kp_coach::tools::layout {
namespace {

bool my_control(ToolId id) { return id == ToolId::Controller || id == ToolId::MouseKeys; }

// Tools that live in the More panel by nature, not because the bar overflowed.
bool panel_tool(ToolId id) {
  switch (id) {
  case ToolId::Controller:
  case ToolId::MouseKeys:
  case ToolId::View:
  case ToolId::Stats:
  case ToolId::Quality:
  case ToolId::Sound:
  case ToolId::Keys:
    return true;
  default:
    return false;
  }
}

struct watcher_t {
  const client::Person* person;
  bool you;
};

std::vector<watcher_t> watchers(const Facts& facts) {
  std::vector<watcher_t> out;
  if (!facts.coach || !facts.coach->available) return out;
  for (const client::Person& p : facts.coach->people) {
    if ((p.rights & 0x04) != 0 || p.role == 0) out.push_back({&p, p.id == facts.coach->you});
  }
  return out;
}

// The first character of a name, whole even when it takes several bytes.
std::string first_char(const std::string& name) {
  if (name.empty()) return "?";
  std::size_t n = 1;
  while (n < name.size() && utf8::is_continuation(static_cast<unsigned char>(name[n]))) ++n;
  return name.substr(0, n);
}

void more_row(build_t& b, const ToolsUi& ui, ToolId id, const TileState& s, double x, double pw, double top) {
  const double R = x + pw - 16;
  const bool hovered = ui.hover == Target::tile(static_cast<std::uint8_t>(id));
  if (s.fresh) b.fill(x + 4, top, pw - 8, 40, role::hover, 8, 2);
  else if (hovered && !s.changing && !s.volume_tile) b.fill(x + 4, top, pw - 8, 40, role::hover, 8);
  if (ui.focus == static_cast<std::uint8_t>(id)) b.stroke(x + 4, top, pw - 8, 40, role::accent, 8, 2);
  const std::size_t ink = s.changing ? role::body : role::title;
  b.glyph(x + 16, top + 11, 18, 18, ink, s.glyph);
  b.text(s.label, x + 44, top + 20, 14, ink, false);
  if (s.on) {
    b.fill(R - 36, top + 10, 36, 20, *s.on ? role::accent : role::off_track, 10);
    b.fill_rgb(*s.on ? R - 18 : R - 34, top + 12, 16, 16, 1, 0xFFFFFF, 8);
  } else if (s.volume_tile) {
    const double x0 = x + 44 + b.tw(s.label, 14) + 16;
    const double track = std::max(R - x0, 40.0);
    const double filled = track * std::min<double>(s.volume, 100) / 100;
    b.fill(x0, top + 18, track, 4, role::off_track, 2);
    b.fill(x0, top + 18, filled, 4, role::accent, 2);
    b.fill(x0 + filled - 8, top + 12, 16, 16, role::accent, 8);
    b.hit(Target{Target::Volume, 0, 0}, x0 - 8, top, track + 16, 40);
    return;
  } else {
    double edge = R;
    if (s.key) {
      const std::vector<std::string> keys{*s.key};
      const double w = b.capsw(keys, 10);
      Layout::caps(b.layout, b.items, keys, R - w, top + 20, 10, true);
      edge -= w + 10;
    }
    if (!s.value.empty()) b.text(s.value, edge - b.tw(s.value, 13), top + 20, 13, role::body, false);
  }
  b.hit(Target::tile(static_cast<std::uint8_t>(id)), x + 4, top, pw - 8, 40);
}

} // namespace

void more_panel(build_t& b, const ToolsUi& ui, double anchor) {
  const View& v = b.view();
  const std::vector<ToolId> ids = ui.more_ids();
  std::vector<std::string> lines;
  for (const auto& [id, line] : ui.missing_lines()) lines.push_back(line);
  const std::vector<watcher_t> people = watchers(ui.facts);
  const std::size_t discs = std::min<std::size_t>(people.size(), 5);
  std::string names;
  for (const watcher_t& w : people) names += (names.empty() ? "" : ", ") + (w.you ? std::string("You") : w.person->name);
  const std::string marks_text = "Seeing marks \u00B7 " + names;

  const auto g = static_cast<std::size_t>(
      std::count_if(ids.begin(), ids.end(), [](ToolId id) { return !panel_tool(id); }));
  const bool controls = std::any_of(ids.begin(), ids.end(), my_control);
  double widest = 32;
  for (const std::string& l : lines) widest = std::max(widest, 32 + b.tw(l, 12));
  if (!people.empty()) widest = std::max(widest, 16.0 * static_cast<double>(discs) + 8 + b.tw(marks_text, 12) + 32);
  const double pw = std::min(std::max(widest, 320.0), v.width - 24);
  const double ph = 12 + 40 * static_cast<double>(ids.size()) + (g > 0 ? 9 : 0) + (controls ? 37 : 0) +
                    (people.empty() ? 0 : 32) + (lines.empty() ? 0 : 20 * static_cast<double>(lines.size()) + 41);
  const double x = std::clamp(v.x + v.width / 2 - pw / 2, v.x + 12, std::max(v.x + v.width - 12 - pw, v.x + 12));
  const double y = anchor - ph;
  b.card(x, y, pw, ph, 12, b.theme().shadow, role::card, role::card_edge);
  b.hit(Target{Target::MorePanel, 0, 0}, x, y, pw, ph);

  double top = y + 6;
  const auto divider = [&](double at) { b.fill(x + 12, at + 4, pw - 24, 1, role::card_edge, 0); };
  for (std::size_t i = 0; i <= ids.size(); ++i) {
    if (i == g && g > 0) {
      divider(top);
      top += 9;
    }
    if (i == ids.size()) break;
    if (my_control(ids[i]) && (i == 0 || !my_control(ids[i - 1]))) {
      divider(top);
      b.text("MY CONTROLS", x + 16, top + 23, 11, role::body, true);
      top += 37;
    }
    more_row(b, ui, ids[i], ui.tile_state(ids[i], b.now), x, pw, top);
    top += 40;
  }
  if (!people.empty()) {
    const double cy = top + 16;
    for (std::size_t i = 0; i < discs; ++i) {
      const double xi = x + 16 + 16 * static_cast<double>(i);
      const client::Person& p = *people[i].person;
      b.fill(xi - 1.5, cy - 11.5, 23, 23, role::card, 12);
      b.fill_rgb(xi, cy - 10, 20, 20, 1, client::palette[p.colour & 7], 10);
      const std::string letter = people[i].you ? "Y" : first_char(p.name);
      b.items.emplace_back(item::Text{letter, xi + (20 - b.bw(letter, 10)) / 2, cy, 10, 1, 0x0C0C14, true});
    }
    b.text(marks_text, x + 28 + 16 * static_cast<double>(discs), cy, 12, role::body, false);
    top += 32;
  }
  if (!lines.empty()) {
    divider(top);
    b.text("NOT IN THIS STREAM", x + 16, top + 23, 11, role::body, true);
    for (std::size_t i = 0; i < lines.size(); ++i)
      b.text(lines[i], x + 16, top + 37 + 20 * static_cast<double>(i) + 9, 12, role::body, false);
  }
  b.panel(panel_kind::more, x, y, pw, ph);
}

double quality_picker(build_t& b, const ToolsUi& ui, double anchor) {
  const View& v = b.view();
  const double pw = std::min(v.width - 24, 380.0);
  const double x = v.x + (v.width - pw) / 2, y = anchor - 266;
  b.card(x, y, pw, 266, 12, b.theme().shadow, role::card, role::card_edge);
  b.hit(Target{Target::QualityPanel, 0, 0}, x, y, pw, 266);
  struct choice_t {
    std::int32_t value;
    const char* label;
  };
  static const std::vector<choice_t> heights{{0, "Auto"}, {720, "720p"}, {1080, "1080p"}, {1440, "1440p"}, {-1, "Source"}};
  static const std::vector<choice_t> rates{{0, "Auto"}, {30, "30"}, {60, "60"}, {120, "120"}, {-1, "Source"}};
  static const std::vector<choice_t> bandwidths{{0, "Auto"}, {10000, "10 Mbps"}, {20000, "20 Mbps"}, {40000, "40 Mbps"}};
  const std::array<const char*, 3> headings{"Resolution", "Frame rate", "Bandwidth"};
  const std::array<const std::vector<choice_t>*, 3> rows{&heights, &rates, &bandwidths};
  const std::array<std::int32_t, 3> current{ui.facts.height, ui.facts.fps, ui.facts.kbps};
  for (std::size_t r = 0; r < 3; ++r) {
    const double gy = y + 14 + 74 * static_cast<double>(r);
    b.text(headings[r], x + 16, gy + 10, 12, role::body, true);
    b.fill(x + 14, gy + 26, pw - 28, 36, role::button, 9, 0.7);
    const auto& choices = *rows[r];
    const double cw = (pw - 32) / static_cast<double>(choices.size());
    for (std::size_t i = 0; i < choices.size(); ++i) {
      const double cx = x + 16 + cw * static_cast<double>(i);
      std::size_t ink = ui.facts.changing ? role::dimmed : role::text;
      if (choices[i].value == current[r]) {
        b.fill(cx, gy + 28, cw, 32, role::accent, 7);
        ink = role::on_accent;
      }
      b.text(choices[i].label, cx + (cw - b.bw(choices[i].label, 12)) / 2, gy + 44, 12, ink, true);
      b.hit(Target::quality(static_cast<std::uint8_t>(r), i), cx, gy + 28, cw, 32);
    }
  }
  b.text(ui.facts.changing ? "Changing quality \u00B7 reconnecting" : ui.facts.now_line, x + 16, y + 243, 12,
         role::body, false);
  b.panel(panel_kind::quality, x, y, pw, 266);
  return y - 10;
}

double kept_pill(build_t& b, const ToolsUi& ui, double anchor) {
  if (!ui.clip || !ui.clip->kept) return anchor;
  const View& v = b.view();
  const std::string text = "1 clip kept until you leave";
  const double bw0 = b.bw("Review", 13) + 24;
  const double w = 36 + b.tw(text, 13) + 10 + bw0 + 6;
  const double x = v.x + (v.width - w) / 2, y = anchor - 46;
  b.fill(x, y, w, 46, role::surface, 12);
  b.stroke(x, y, w, 46, role::edge, 12, 1);
  b.glyph(x + 12, y + 15, 16, 16, role::accent, 3);
  b.text(text, x + 36, y + 23, 13, role::text, false);
  const double bx = x + w - 6 - bw0;
  b.fill(bx, y + 5, bw0, 36, role::button, 9);
  b.text("Review", bx + 12, y + 23, 13, role::title, true);
  b.hit(Target{Target::KeptPill, 0, 0}, x, y, w, 46);
  b.hit(Target{Target::Kept, 0, 0}, bx, y + 5, bw0, 36);
  b.panel(panel_kind::kept, x, y, w, 46);
  return y - 10;
}

} // namespace kp_coach::tools::layout
