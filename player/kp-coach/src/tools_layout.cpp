#include "tools_layout.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kp_coach::tools {
namespace layout {

namespace {

constexpr double panel_margin = 26; // covers the widest shadow reach
constexpr std::uint64_t tab_dim_after_ms = 3000;
constexpr double tab_fade_ms = 300;
constexpr double tab_dimmed = 0.42;
constexpr std::uint64_t tooltip_delay_ms = 600;

const char* const playing_text = "Playing \u00B7 keys go to the game";

bool is_tile(const Target& t, ToolId id) { return t.tag == Target::Tile && t.sub == static_cast<std::uint8_t>(id); }

} // namespace

double build_t::capsw(const std::vector<std::string>& keys, double size) const {
  const double least = size == 10 ? 18 : (size == 11 ? 19 : size + 8);
  double w = -2;
  for (const std::string& k : keys) w += std::max(bw(k, size) + 8, least) + 2;
  return w;
}

void build_t::panel(std::uint8_t kind, double x, double y, double w, double h, double alpha) {
  Panel p;
  p.items = std::exchange(items, {});
  p.x = x - panel_margin;
  p.y = y - panel_margin;
  p.w = w + 2 * panel_margin;
  p.h = h + 2 * panel_margin;
  p.alpha = alpha;
  p.kind = kind;
  layout.panels.push_back(std::move(p));
}

void stats_line(build_t& b, const ToolsUi& ui) {
  if (!ui.stats_on || !ui.facts.stats_line) return;
  const View& v = b.view();
  std::string text = *ui.facts.stats_line;
  while (b.tw(text, 12) + 24 > v.width - 16) {
    const std::size_t cut = text.rfind(" \u00B7 ");
    if (cut == std::string::npos) break;
    text.resize(cut);
  }
  const double pw = std::min(b.tw(text, 12) + 24, v.width - 16);
  const double x = v.x + (v.width - pw) / 2, y = v.y;
  b.fill(x, y, pw, 26, role::surface, 8);
  b.stroke(x, y, pw, 26, role::edge, 8, 1);
  b.text(text, x + 12, y + 13, 12, role::text, false);
  b.panel(panel_kind::stats_line, x, y, pw, 26);
}

void keys_hint(build_t& b, const ToolsUi& ui) {
  if (ui.open || b.now >= ui.hint_until) return;
  const View& v = b.view();
  const auto caps = Layout::chord_keys(ui.facts.mac_keys, "T");
  const double pw = std::min(b.tw(playing_text, 15) + 30 + 14 + b.tw("Tools", 14) + 8 + b.capsw(caps, 11) + 12,
                             v.width - 24);
  const double x = v.x + (v.width - pw) / 2, y = v.y + 14, cy = y + 20;
  b.fill(x, y, pw, 40, role::surface, 9);
  b.stroke(x, y, pw, 40, role::edge, 9, 1);
  b.fill_rgb(x + 13, cy - 4.5, 9, 9, 1, 0x5FD4C4, 4.5);
  b.text(playing_text, x + 30, cy, 15, role::text, false);
  const double tools_x = x + 30 + b.tw(playing_text, 15) + 14;
  b.text("Tools", tools_x, cy, 14, role::secondary, false);
  Layout::caps(b.layout, b.items, caps, tools_x + b.tw("Tools", 14) + 8, cy, 11, false);
  b.panel(panel_kind::keys_hint, x, y, pw, 40);
  b.wake(ui.hint_until);
}

// The tab, the first-run card and the note of the closed bar; returns the anchor above them.
double closed_bar(build_t& b, ToolsUi& ui) {
  const View& v = b.view();
  const std::uint64_t now = b.now;
  const double target =
      (ui.hover.tag != Target::Tab && now >= ui.last_input + tab_dim_after_ms) ? tab_dimmed : 1.0;
  const auto fade_value = [&]() {
    const double f = now >= ui.tab.start ? static_cast<double>(now - ui.tab.start) / tab_fade_ms : 0.0;
    return f < 1 ? ui.tab.from + (ui.tab.to - ui.tab.from) * f : ui.tab.to;
  };
  if (target != ui.tab.to) ui.tab = ToolsUi::TabFade{fade_value(), target, now};
  const double alpha = fade_value();
  if (alpha != ui.tab.to) b.animating = true;
  b.wake(ui.last_input + tab_dim_after_ms);

  const auto caps = Layout::chord_keys(ui.facts.mac_keys, "T");
  const bool muted = ui.facts.mic.kind == MicFact::Muted;
  const double w = 38 + b.bw("Tools", 13) + 8 + b.capsw(caps, 10) + (muted ? 29 : 0) + 14;
  const double x = v.x + (v.width - w) / 2, y = v.y + v.height - 16 - 44;
  b.shadow(x, y, w, 44, 22, 0.35);
  b.fill(x, y, w, 44, role::surface, 22);
  b.stroke(x, y, w, 44, role::edge, 22, 1);
  b.glyph(x + 10, y + 12, 20, 20, role::text, 16, false, 2);
  b.text("Tools", x + 38, y + 22, 13, role::text, true);
  const double end = Layout::caps(b.layout, b.items, caps, x + 38 + b.bw("Tools", 13) + 8, y + 22, 10, true);
  if (muted) b.glyph(end + 11, y + 14, 16, 16, role::danger_text, 7);
  b.hit(Target{Target::Tab, 0, 0}, x - 5, y - 5, w + 10, 54);
  b.panel(panel_kind::tab, x, y, w, 44, alpha);
  double anchor = y - 10;

  if (ui.first_run) {
    const std::string body = "What you can use in this stream, in one place.";
    const double cw = std::min(std::max(b.tw(body, 14) + 36, 260.0), v.width - 24);
    const double cx = v.x + (v.width - cw) / 2, cy = anchor - 136;
    b.card(cx, cy, cw, 130, 12, b.theme().shadow, role::card, role::card_edge);
    b.text("Your tools are here", cx + 18, cy + 28, 15, role::title, true);
    b.text(body, cx + 18, cy + 52, 14, role::body, false);
    const double bw = b.bw("Got it", 13) + 26, bx = cx + cw - 18 - bw, by = cy + 76;
    b.fill(bx, by, bw, 36, role::accent, 9);
    b.text("Got it", bx + 13, by + 18, 13, role::on_accent, true);
    b.hit(Target{Target::Card, 0, 0}, cx, cy, cw, 130);
    b.hit(Target{Target::GotIt, 0, 0}, bx, by, bw, 36);
    b.panel(panel_kind::first_run, cx, cy, cw, 130);
    anchor = cy - 10;
  }
  return anchor;
}

namespace {

void tile(build_t& b, const ToolsUi& ui, ToolId id, const TileState& s, double tx, double ry, double w, double th) {
  const bool hovered = is_tile(ui.hover, id);
  const bool focused = ui.focus == static_cast<std::uint8_t>(id);
  std::size_t fg = s.changing ? role::dimmed
                   : s.leave  ? role::danger_text
                              : (s.active || hovered ? role::text : role::secondary);
  std::size_t ic = s.muted ? role::danger_text : fg;
  if (s.confirming) {
    b.fill(tx, ry, w, th, role::danger, 10);
    fg = ic = role::on_danger;
  } else if (s.active) {
    b.fill(tx, ry, w, th, role::active_tint, 10);
    ic = role::accent;
  } else if (s.fresh) {
    b.fill(tx, ry, w, th, role::hover, 10, 2);
    b.stroke(tx, ry, w, th, role::edge, 10, 1, 1.6);
  } else if (hovered && !s.changing) {
    b.fill(tx, ry, w, th, role::hover, 10);
  }
  if (focused) b.stroke(tx - 1, ry - 1, w + 2, th + 2, role::accent, 11, 2);
  if (s.confirming && !ui.labels) {
    b.glyph(tx + 12, ry + (th - 20) / 2, 20, 20, role::on_danger, s.glyph);
    b.text(s.label, tx + 38, ry + th / 2, 12, role::on_danger, true);
  } else {
    b.glyph(tx + (w - 20) / 2, ui.labels ? ry + 8 : ry + (th - 20) / 2, 20, 20, ic, s.glyph, s.active);
    if (ui.labels) b.text(s.label, tx + (w - b.bw(s.label, 11)) / 2, ry + 38, 11, fg, true);
  }
  b.hit(Target::tile(static_cast<std::uint8_t>(id)), tx, ry, w, th);
}

} // namespace

// The open bar with its tiles; returns the anchor above it.
double open_bar(build_t& b, const ToolsUi& ui) {
  const View& v = b.view();
  const std::vector<ToolId> ids = ui.bar_ids().first;
  for (const ToolsUi::Fresh& f : ui.fresh) b.wake(f.until);
  const double th = ui.labels ? 52 : 44;
  std::vector<TileState> states;
  std::vector<double> widths;
  for (const ToolId id : ids) {
    states.push_back(ui.tile_state(id, b.now));
    const TileState& s = states.back();
    widths.push_back(ui.labels       ? std::max(b.bw(s.label, 11) + 14, 56.0)
                     : s.confirming ? b.bw(s.label, 12) + 50
                                    : 46.0);
  }
  const double maxw = v.width - 24;
  std::vector<std::vector<std::size_t>> rows;
  double total = 8;
  for (std::size_t i = 0; i < widths.size(); ++i) total += widths[i] + (i ? 2 : 0);
  if (total <= maxw) {
    rows.emplace_back();
    for (std::size_t i = 0; i < ids.size(); ++i) rows.back().push_back(i);
  } else {
    double x = 8;
    rows.emplace_back();
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (x + widths[i] > maxw && !rows.back().empty()) {
        rows.emplace_back();
        x = 8;
      }
      rows.back().push_back(i);
      x += widths[i] + 2;
    }
  }
  std::vector<double> row_w;
  double bw = 0;
  for (const auto& row : rows) {
    double w = 6;
    for (const std::size_t i : row) w += widths[i] + 2;
    row_w.push_back(w);
    bw = std::max(bw, w);
  }
  const double n = static_cast<double>(rows.size());
  const double bh = n * th + 8 + 2 * (n - 1);
  const double bx = v.x + (v.width - bw) / 2, by = v.y + v.height - 16 - bh;
  b.card(bx, by, bw, bh, 14, b.theme().shadow, role::surface, role::edge);
  b.hit(Target{Target::Bar, 0, 0}, bx, by, bw, bh);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const double ry = by + 4 + static_cast<double>(r) * (th + 2);
    double tx = bx + (bw - row_w[r]) / 2 + 4;
    for (const std::size_t i : rows[r]) {
      tile(b, ui, ids[i], states[i], tx, ry, widths[i], th);
      tx += widths[i] + 2;
    }
  }
  b.panel(panel_kind::bar, bx, by, bw, bh);
  return by - 10;
}

void tooltip(build_t& b, const ToolsUi& ui) {
  const std::vector<ToolId> on_bar = ui.bar_ids().first;
  const auto bar_has = [&](std::uint8_t id) {
    return std::any_of(on_bar.begin(), on_bar.end(), [&](ToolId t) { return static_cast<std::uint8_t>(t) == id; });
  };
  bool hovered = false;
  std::uint8_t id = no_tool;
  if (ui.hover.tag == Target::Tile && bar_has(ui.hover.sub)) {
    id = ui.hover.sub;
    hovered = ui.focus != id;
  } else if (ui.focus != no_tool && bar_has(ui.focus)) {
    id = ui.focus;
  }
  if (id == no_tool) return;
  const Hit* where = nullptr;
  for (const Hit& h : b.hits) {
    if (h.target == Target::tile(id)) where = &h;
  }
  if (where == nullptr) return;
  if (ui.labels && hovered && b.now < ui.hover_at + tooltip_delay_ms) {
    b.wake(ui.hover_at + tooltip_delay_ms);
    return;
  }
  std::vector<std::string> lines;
  const std::string text = ui.tooltip(static_cast<ToolId>(id));
  for (std::size_t start = 0; start <= text.size() && !text.empty();) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  double w = 16;
  for (const std::string& l : lines) w = std::max(w, b.bw(l, 12) + 16);
  const double h = 17 * static_cast<double>(lines.size()) + 8;
  const View& v = b.view();
  const double x = std::clamp(where->x + where->w / 2 - w / 2, v.x + 8, std::max(v.x + v.width - 8 - w, v.x + 8));
  const double y = where->y - 10 - h;
  b.card(x, y, w, h, 6, 0.3, role::card, role::card_edge);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t colour = (i == 0 && lines.size() > 1) ? role::body : role::title;
    b.text(lines[i], x + 8, y + 12.5 + 17 * static_cast<double>(i), 12, colour, true);
  }
  b.panel(panel_kind::tooltip, x, y, w, h);
}

std::uint64_t clip_timeout(ClipPhase::Kind phase) {
  switch (phase) {
  case ClipPhase::InEditor:
  case ClipPhase::Denied:
  case ClipPhase::Off:
  case ClipPhase::Failed:
    return 6000;
  case ClipPhase::Saved:
  case ClipPhase::Ready:
    return 12000;
  default:
    return 0;
  }
}

std::string clip_length_text(std::uint32_t start_ms, std::uint32_t end_ms) {
  const std::uint64_t span = end_ms > start_ms ? end_ms - start_ms : 0;
  const std::uint64_t seconds = (span + 500) / 1000;
  const std::uint64_t rest = seconds % 60;
  return std::to_string(seconds / 60) + ":" + (rest < 10 ? "0" : "") + std::to_string(rest);
}

} // namespace layout

namespace {

// The time-driven changes a frame makes before it lays anything out.
void housekeeping(ToolsUi& ui, std::uint64_t now) {
  if (ui.note_line && now >= ui.note_line->until) ui.note_line.reset();
  if (ui.leave_until != 0 && ui.leave_until <= now) ui.leave_until = 0;
  if (!ui.clip || ui.clip->kept || ui.hover.tag == Target::Clip || ui.drag) return;
  const std::uint64_t timeout = layout::clip_timeout(ui.clip->phase.kind);
  if (timeout == 0 || now < ui.clip->since + timeout) return;
  if (ui.clip->phase.kind == ClipPhase::Ready) {
    ui.clip->kept = true;
    ui.note_line = ToolsUi::Note{"Clip kept until you leave \u00B7 in Tools", now + 3000};
  } else {
    ui.clip.reset();
  }
}

} // namespace

Frame ToolsUi::frame(View view, std::uint64_t now, Measure& measure) {
  housekeeping(*this, now);
  Layout lay;
  lay.measure = &measure;
  lay.theme = &theme(facts.dark);
  lay.view = view;
  std::vector<Hit> hits;
  layout::build_t b{lay, hits, now, 0, false, {}};

  layout::stats_line(b, *this);
  layout::keys_hint(b, *this);
  if (!open) {
    const double anchor = layout::closed_bar(b, *this);
    if (note_line) {
      Layout::note(lay, note_line->text, anchor);
      b.wake(note_line->until);
    }
  } else {
    double anchor = layout::open_bar(b, *this);
    if (more_open) layout::more_panel(b, *this, anchor);
    else layout::tooltip(b, *this);
    if (quality_open) anchor = layout::quality_picker(b, *this, anchor);
    anchor = layout::kept_pill(b, *this, anchor);
    if (note_line) {
      Layout::note(lay, note_line->text, anchor);
      b.wake(note_line->until);
    }
    b.wake(leave_until);
  }
  layout::clip_card(b, *this);
  layout::keys_help(b, *this);

  std::reverse(hits.begin(), hits.end());
  // A view too small for the bar still takes the pointer only where it can be seen.
  if (std::isfinite(view.x) && std::isfinite(view.y) && std::isfinite(view.width) && std::isfinite(view.height)) {
    std::erase_if(hits, [&view](Hit& h) {
      const double left = std::max(h.x, view.x), top = std::max(h.y, view.y);
      const double right = std::min(h.x + h.w, view.x + view.width), bottom = std::min(h.y + h.h, view.y + view.height);
      if (!(right > left && bottom > top)) return true;
      h.x = left;
      h.y = top;
      h.w = right - left;
      h.h = bottom - top;
      return false;
    });
  }
  Frame out;
  out.panels = std::move(lay.panels);
  out.hits = std::move(hits);
  out.wake_at = b.wake_at;
  out.animating = b.animating;
  last = out;
  return out;
}

} // namespace kp_coach::tools
