#include "tools_layout.h"

#include <algorithm>
#include <array>

// The clip card at the top right and the keys help over the whole view.

namespace kp_coach::tools::layout {
namespace {

enum class style_t { primary, secondary, plain };

struct button_t {
  const char* label;
  style_t style;
  ClipButton value;
};

struct card_text_t {
  std::string title, subtitle;
  std::vector<button_t> buttons;
};

card_text_t card_text(const ClipCard& card, const Facts& facts) {
  const std::string& name = facts.host;
  const std::string length = "Clip \u00B7 " + clip_length_text(card.trim_start_ms, card.trim_end_ms);
  const button_t cancel{"Cancel", style_t::secondary, ClipButton::Cancel};
  const button_t ok{"OK", style_t::secondary, ClipButton::Close};
  switch (card.phase.kind) {
  case ClipPhase::Asking:
    return {"Asking " + name + " to allow this clip", "Nothing is kept until " + name + " says yes", {cancel}};
  case ClipPhase::Preparing:
    return {"Clip \u00B7 getting it ready", "Not saved yet", {cancel}};
  case ClipPhase::Ready:
    if (facts.can_edit)
      return {length,
              "Not saved yet",
              {{"Discard", style_t::plain, ClipButton::Discard},
               {"Edit", style_t::secondary, ClipButton::Edit},
               {"Save", style_t::primary, ClipButton::Save}}};
    return {length,
            "Not saved yet",
            {{"Discard", style_t::plain, ClipButton::Discard}, {"Save", style_t::primary, ClipButton::Save}}};
  case ClipPhase::Saving:
    return {length, "Saving\u2026", {}};
  case ClipPhase::Sending:
    return {length, "Opening in Kestrove\u2026", {}};
  case ClipPhase::InEditor:
    return {length, card.phase.later ? "Opens in Kestrove when you leave full screen" : "Opened in Kestrove", {ok}};
  case ClipPhase::Saved:
    return {length, card.phase.text, {{"Done", style_t::primary, ClipButton::Close}}};
  case ClipPhase::Denied:
    return {name + " didn\u2019t allow this clip", "Nothing was kept.", {ok}};
  case ClipPhase::Off:
    return {"Clips are off on " + name + "\u2019s PC", "Nothing was kept.", {ok}};
  case ClipPhase::Failed:
    break;
  }
  return {"Couldn\u2019t make this clip", card.phase.text, {ok}};
}

bool ready_to_saved(ClipPhase::Kind k) { return k >= ClipPhase::Ready && k <= ClipPhase::Saved; }

} // namespace

void clip_card(build_t& b, const ToolsUi& ui) {
  if (!ui.clip || ui.clip->kept) return;
  const ClipCard& card = *ui.clip;
  const View& v = b.view();
  const ClipPhase::Kind phase = card.phase.kind;
  const double cw = std::min(v.width - 24, 304.0);
  const double x = v.x + v.width - 16 - cw, y = v.y + 16;
  const bool with_thumb = card.thumb != nullptr && phase <= ClipPhase::Saved;
  const double th = (cw - 20) * 9 / 16;
  const card_text_t t = card_text(card, ui.facts);
  const bool trims = phase == ClipPhase::Ready && !ui.facts.can_edit;
  const double base = trims ? 134 : (!t.buttons.empty() ? 94 : 50);
  const double ch = with_thumb ? th + base + 8 : base;
  b.card(x, y, cw, ch, 14, b.theme().shadow, role::card, role::card_edge);
  b.hit(Target::clip(ClipButton::Body), x, y, cw, ch + 10);

  const double cy0 = y + 10;
  double top = cy0;
  const std::string length = clip_length_text(card.trim_start_ms, card.trim_end_ms);
  if (with_thumb) {
    b.items.emplace_back(item::Thumb{card.thumb, x + 10, cy0, cw - 20, th, 9});
    if (phase == ClipPhase::Asking || phase == ClipPhase::Preparing || phase == ClipPhase::Saving)
      b.fill_rgb(x + 10, cy0, cw - 20, th, 0.55, 0x06060C, 9);
    const double right = x + 10 + cw - 20, bottom = cy0 + th;
    if (card.length_ms != 0) {
      const double w = b.bw(length, 11) + 12, bx = right - 6 - w, by = bottom - 26;
      b.fill_rgb(bx, by, w, 18, 0.62, 0x000000, 4);
      b.items.emplace_back(item::Text{length, bx + 6, by + 9, 11, 1, 0xFFFFFF, true});
    }
    const double bx = right - 36, by = cy0 + 6;
    b.fill_rgb(bx, by, 30, 30, 0.6, 0x06060C, 8);
    b.items.emplace_back(item::Glyph{bx + 7, by + 7, 16, 16, 1, 0xFFFFFF, 0, 17, false});
    b.hit(Target::clip(ClipButton::Keep), bx - 4, by - 4, 38, 38);
    top = cy0 + th + 8;
  } else if (ready_to_saved(phase)) {
    const double bx = x + cw - 38, by = cy0 - 2;
    b.glyph(bx + 7, by + 7, 16, 16, role::body, 17);
    b.hit(Target::clip(ClipButton::Keep), bx - 4, by - 4, 38, 38);
  }
  b.text(t.title, x + 12, top + 10, 14, role::title, true);
  b.text(t.subtitle, x + 12, top + 29, 12, role::body, false);
  top += 40;
  if (trims && card.length_ms != 0) {
    const double track = cw - 32, len = card.length_ms;
    const double sx = x + 16 + track * card.trim_start_ms / len, ex = x + 16 + track * card.trim_end_ms / len;
    b.fill(x + 16, top + 14, track, 4, role::off_track, 2);
    b.fill(sx, top + 14, ex - sx, 4, role::accent, 2);
    for (const auto& [end_x, which] : {std::pair{sx, ClipButton::TrimStart}, std::pair{ex, ClipButton::TrimEnd}}) {
      b.fill(end_x - 6, top + 2, 12, 28, role::accent, 4);
      b.hit(Target::clip(which), end_x - 16, top - 6, 32, 44);
    }
    top += 40;
  }
  double edge = x + cw - 10;
  for (auto it = t.buttons.rbegin(); it != t.buttons.rend(); ++it) {
    const double w = b.bw(it->label, 13) + 26, bx = edge - w;
    std::size_t ink = role::title;
    if (it->style == style_t::primary) {
      b.fill(bx, top + 8, w, 36, role::accent, 9);
      ink = role::on_accent;
    } else if (it->style == style_t::secondary) {
      b.fill(bx, top + 8, w, 36, role::button, 9);
    }
    b.text(it->label, bx + 13, top + 26, 13, ink, true);
    b.hit(Target::clip(it->value), bx, top + 8, w, 36);
    edge -= w + 6;
  }
  b.panel(panel_kind::clip_card, x, y, cw, ch + 10);
  const std::uint64_t timeout = clip_timeout(phase);
  if (timeout != 0) b.wake(card.since + timeout);
}

namespace {

struct key_row_t {
  std::string label, detail, chord, open;
  bool enabled;
};

bool holds(const std::vector<ToolId>& ids, ToolId a, ToolId b = ToolId::Hide) {
  return std::any_of(ids.begin(), ids.end(), [&](ToolId id) { return id == a || (b != ToolId::Hide && id == b); });
}

std::vector<key_row_t> keyboard_rows(const ToolsUi& ui) {
  const Facts& f = ui.facts;
  const std::vector<ToolId> all = ui.offered_all();
  const std::string clear = f.mac_keys ? "\u232B" : "Backspace";
  const bool can_point = f.coach && f.coach->available && f.coach->can_point;
  bool owner = false;
  if (f.coach) {
    for (const client::Person& p : f.coach->people) owner = owner || (p.id == f.coach->you && p.role == 1);
  }
  std::vector<key_row_t> rows{
      {"Show or hide tools", "", "T", "Esc", true},
      {"Point", "", "P", "P", holds(all, ToolId::Point, ToolId::Ask)},
      {"Draw", "", "D", "D", holds(all, ToolId::Draw, ToolId::Ask)},
      {"Clear my marks", "", clear, clear, can_point},
      {"Clip", "save the last 30 s as a video", "C", "C", holds(all, ToolId::Clip)},
      {"Rewind", "watch the last minute again, nothing saved", "B", "B", holds(all, ToolId::Rewind)},
  };
  if (owner) rows.push_back({"Record", "your own computer", "R", "R", holds(all, ToolId::Record)});
  rows.push_back({"Mic on or off", "", "M", "M", holds(all, ToolId::Mic)});
  rows.push_back({"Fit or Fill", "", "V", "V", true});
  rows.push_back({"Full screen", "", "F", "F", true});
  rows.push_back({"Stats", "", "S", "S", true});
  rows.push_back({"Keys", "", "/", "?", true});
  rows.push_back({"Mouse and keys back", "", "Z", "", (f.rights.granted & 0x02) != 0});
  rows.push_back({"Leave", "", "Q", "", true});
  return rows;
}

} // namespace

void keys_help(build_t& b, const ToolsUi& ui) {
  if (!ui.keys_open) return;
  const View& v = b.view();
  const bool mac = ui.facts.mac_keys;
  const std::vector<key_row_t> rows = keyboard_rows(ui);
  std::vector<std::string> lines;
  for (const auto& [id, line] : ui.missing_lines()) {
    if (id != ToolId::Controller) lines.push_back(line);
  }
  const double pw = std::min(v.width - 24, 780.0);
  double column = 50;
  for (const key_row_t& r : rows) column += r.detail.empty() ? 30 : 44;
  const double block = lines.empty() ? 0 : 19 * static_cast<double>(lines.size()) + 10;
  const bool two = pw >= 700;
  const double content = two ? std::max(column + block, ui.more_keys ? 320.0 : 110.0) : column + block;
  const double ph = std::min(content + 56 + 24, v.height - 24);
  const double x = v.x + (v.width - pw) / 2, y = v.y + (v.height - ph) / 2;

  b.fill(v.x, v.y, v.width, v.height, role::scrim, 0);
  b.hit(Target{Target::KeysScrim, 0, 0}, v.x, v.y, v.width, v.height);
  Panel backdrop;
  backdrop.items = std::exchange(b.items, {});
  backdrop.x = v.x, backdrop.y = v.y, backdrop.w = v.width, backdrop.h = v.height;
  backdrop.alpha = 1;
  backdrop.kind = panel_kind::keys_backdrop;
  b.layout.panels.push_back(std::move(backdrop));

  b.card(x, y, pw, ph, 16, b.theme().shadow + 0.15, role::card, role::card_edge);
  b.hit(Target{Target::KeysPanel, 0, 0}, x, y, pw, ph);
  b.text("Keys", x + 20, y + 30, 17, role::title, true);
  b.glyph(x + pw - 60 + 8, y + 21, 20, 20, role::body, 17);
  b.hit(Target{Target::KeysClose, 0, 0}, x + pw - 60, y + 13, 44, 44);

  const double kw = two ? (pw - 68) * 1.45 / 2.45 : pw - 40;
  const double kr = x + 20 + kw;
  b.text("KEYBOARD \u00B7 ONE LETTER PER TOOL", x + 20, y + 64, 12, role::body, true);
  const double xa = kr - std::max(b.capsw(Layout::chord_keys(mac, "Backspace"), 11),
                                  b.capsw(Layout::chord_keys(mac, "T"), 11));
  b.text("Tool", x + 20, y + 88, 11, role::body, true);
  b.text("Any time", xa, y + 88, 11, role::body, true);
  b.text("Tools open", xa - 84, y + 88, 11, role::body, true);
  double top = y + 108;
  for (const key_row_t& r : rows) {
    const double h = r.detail.empty() ? 30 : 44;
    if (top + h > y + ph - 20 - block) break;
    b.text(r.label, x + 20, top + 13, 14, r.enabled ? role::title : role::dimmed, false);
    if (!r.detail.empty()) b.text(r.detail, x + 20, top + 31, 12, r.enabled ? role::body : role::dimmed, false);
    if (!r.open.empty()) Layout::caps(b.layout, b.items, {r.open}, xa - 84, top + 13, 11, !r.enabled);
    const auto chord = Layout::chord_keys(mac, r.chord);
    Layout::caps(b.layout, b.items, chord, kr - b.capsw(chord, 11), top + 13, 11, !r.enabled);
    top += h;
  }
  double line_top = top + 10;
  for (const std::string& l : lines) {
    b.text(l, x + 20, line_top + 8, 12, role::body, false);
    line_top += 19;
  }

  if (two) {
    const double cx = kr + 28, right = x + pw - 20, cwid = right - cx;
    b.text("CONTROLLER", cx, y + 64, 12, role::body, true);
    const std::array<std::pair<const char*, std::vector<std::string>>, 2> pad_rows{
        std::pair{"Show or hide tools", std::vector<std::string>{"Back", "LB", "RB", "Y"}},
        std::pair{"Move \u00B7 press \u00B7 close", std::vector<std::string>{"\u25C0 \u25B6", "A", "B"}}};
    double ry = y + 90;
    for (const auto& [label, buttons] : pad_rows) {
      b.text(label, cx, ry + 13, 14, role::title, false);
      Layout::caps(b.layout, b.items, buttons, right - b.capsw(buttons, 11), ry + 13, 11, false);
      ry += 30;
    }
    const double divider = ry + 6;
    b.fill(cx, divider, cwid, 1, role::card_edge, 0);
    b.text(std::string(ui.more_keys ? "\u25BE" : "\u25B8") + " More keys", cx, divider + 18, 12, role::body, true);
    b.hit(Target{Target::MoreKeys, 0, 0}, cx, divider + 6, cwid, 24);
    if (ui.more_keys) {
      const std::array<std::pair<const char*, const char*>, 7> more{
          std::pair{"Keyboard to the game", "K"}, std::pair{"Mouse mode", "A"}, std::pair{"Cursor on or off", "N"},
          std::pair{"Keep pointer on picture", "L"}, std::pair{"Type the clipboard", "I"},
          std::pair{"Minimize", "H"}, std::pair{"Leave and close the game", "E"}};
      double mt = divider + 18 + 28;
      for (const auto& [label, key] : more) {
        if (mt > y + ph - 30) break;
        const auto chord = Layout::chord_keys(mac, key);
        b.text(label, cx, mt + 13, 14, role::title, false);
        Layout::caps(b.layout, b.items, chord, right - b.capsw(chord, 11), mt + 13, 11, false);
        mt += 30;
      }
    }
  }
  b.panel(panel_kind::keys_help, x, y, pw, ph);
}

} // namespace kp_coach::tools::layout
