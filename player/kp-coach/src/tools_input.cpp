// The tools bar's input: keys, chords, gamepad navigation, focus and the pointer against the
// last frame's hit areas.
#include <algorithm>

#include "kp_coach/tools.h"
#include "tools_common.h"
#include "tools_text.h"

namespace kp_coach::tools {

using detail::command;
using detail::contains;

namespace {

// Tile, Clip and Quality hits are the same target only with the same payload.
bool same_target(const Target& a, const Target& b) {
  if (a.tag != b.tag) return false;
  switch (a.tag) {
  case Target::Tile:
  case Target::Clip: return a.sub == b.sub;
  case Target::Quality: return a.sub == b.sub && a.index == b.index;
  default: return true;
  }
}

} // namespace

ToolId ToolsUi::mark_tool(bool draw) const {
  const auto sets = bar_ids();
  const ToolId want = draw ? ToolId::Draw : ToolId::Point;
  auto there = [&sets](ToolId id) { return contains(sets.first, id) || contains(sets.second, id); };
  if (there(want)) return want;
  if (there(ToolId::Ask)) return ToolId::Ask;
  return want;
}

void ToolsUi::move_focus(int step) {
  const auto list = focus_list();
  if (list.empty()) {
    focus = no_tool;
    return;
  }
  const auto n = std::int64_t(list.size());
  const auto it = focus == no_tool ? list.end() : std::find(list.begin(), list.end(), ToolId(focus));
  std::int64_t next;
  if (it == list.end()) {
    next = step <= 0 ? n - 1 : 0;
  } else {
    next = ((it - list.begin()) + std::int64_t(step)) % n;
    if (next < 0) next += n;
  }
  focus = std::uint8_t(list[std::size_t(next)]);
}

bool ToolsUi::key(Key k, std::uint64_t now) {
  if (keys_open) {
    if (k.code == Key::Escape || (k.code == Key::Char && (k.ch == U'/' || k.ch == U'?'))) keys_open = false;
    return true;
  }
  if (!open) return false;
  switch (k.code) {
  case Key::Char: {
    char32_t c = k.ch;
    if ((c == U'E' || c == U'e') && clip && clip->phase.kind == ClipPhase::Ready && facts.can_edit) {
      clip_click(ClipButton::Edit, now);
      break;
    }
    if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
    switch (c) {
    case U'/':
    case U'?': activate(ToolId::Keys, now); break;
    case U'b': activate(ToolId::Rewind, now); break;
    case U'c': activate(ToolId::Clip, now); break;
    case U'd': activate(mark_tool(true), now); break;
    case U'f': activate(ToolId::Fullscreen, now); break;
    case U'm': activate(ToolId::Mic, now); break;
    case U'p': activate(mark_tool(false), now); break;
    case U'r': activate(ToolId::Record, now); break;
    case U's': activate(ToolId::Stats, now); break;
    case U'v': activate(ToolId::View, now); break;
    default: break;
    }
    break;
  }
  case Key::Backspace: activate(ToolId::Clear, now); break;
  case Key::Escape: back(now); break;
  case Key::Enter:
  case Key::Space:
    if (focus != no_tool) activate(ToolId(focus), now);
    break;
  case Key::Left:
  case Key::Right: {
    const int step = k.code == Key::Left ? -1 : 1;
    if (more_open && focus == std::uint8_t(ToolId::Sound)) {
      set_volume(std::uint32_t(std::clamp(int(facts.volume) + 10 * step, 0, 100)));
    } else {
      move_focus(step);
    }
    break;
  }
  case Key::Up: move_focus(-1); break;
  case Key::Down: move_focus(1); break;
  case Key::Tab: move_focus(k.backwards ? -1 : 1); break;
  }
  return true;
}

void ToolsUi::tool_key(std::uint8_t chord, std::uint64_t now) {
  switch (chord) {
  case tool_code::toggle: set_open(!open, now); break;
  case tool_code::point: activate(mark_tool(false), now); break;
  case tool_code::draw: activate(mark_tool(true), now); break;
  case tool_code::clear: activate(ToolId::Clear, now); break;
  case tool_code::clip: activate(ToolId::Clip, now); break;
  case tool_code::rewind: activate(ToolId::Rewind, now); break;
  case tool_code::record: activate(ToolId::Record, now); break;
  case tool_code::mic: activate(ToolId::Mic, now); break;
  case tool_code::keys: activate(ToolId::Keys, now); break;
  case tool_code::stats: activate(ToolId::Stats, now); break;
  case tool_code::fit_fill: activate(ToolId::View, now); break;
  case tool_code::full_screen: activate(ToolId::Fullscreen, now); break;
  default: activate(ToolId::Leave, now); break;
  }
}

void ToolsUi::nav(Pad pad, std::uint64_t now) {
  if (keys_open) {
    if (pad == Pad::Confirm || pad == Pad::Back) keys_open = false;
    return;
  }
  switch (pad) {
  case Pad::Left:
  case Pad::Right: {
    const int step = pad == Pad::Left ? -1 : 1;
    if (more_open && focus == std::uint8_t(ToolId::Sound)) {
      set_volume(std::uint32_t(std::clamp(int(facts.volume) + 10 * step, 0, 100)));
    } else {
      move_focus(step);
    }
    break;
  }
  case Pad::Up: move_focus(-1); break;
  case Pad::Down: move_focus(1); break;
  case Pad::Confirm:
    if (focus == no_tool) {
      const auto list = focus_list();
      focus = list.empty() ? no_tool : std::uint8_t(list.front());
    } else if (open) {
      activate(ToolId(focus), now);
    }
    break;
  case Pad::Back: back(now); break;
  }
}

Target ToolsUi::target_at(double x, double y) const {
  for (const Hit& h : last.hits)
    if (h.contains(x, y)) return h.target;
  return Target{};
}

bool ToolsUi::pointer_down(std::uint64_t now, double x, double y) {
  last_input = now;
  const Target t = target_at(x, y);
  if (t.tag != Target::None) {
    press = t;
    if (t.tag == Target::Volume) {
      for (const Hit& h : last.hits) {
        if (h.target.tag != Target::Volume) continue;
        drag = Drag{t, h.x + 8, h.w - 16};
        drag_to(*drag, x);
        break;
      }
    } else if (t.tag == Target::Clip &&
               (ClipButton(t.sub) == ClipButton::TrimStart || ClipButton(t.sub) == ClipButton::TrimEnd)) {
      for (const Hit& h : last.hits) {
        if (!same_target(h.target, Target::clip(ClipButton::Body))) continue;
        drag = Drag{t, h.x + 16, h.w - 32};
        drag_to(*drag, x);
        break;
      }
    }
    return true;
  }
  press = Target{};
  // With a coach mode on, a press on the picture is a mark, not a way out of the bar.
  if (!open || (facts.coach && facts.coach->tool != 0)) return false;
  if (quality_open || more_open) {
    quality_open = false;
    close_more();
  } else {
    set_open(false, now);
  }
  return true;
}

bool ToolsUi::pointer_move(std::uint64_t now, double x, double y) {
  last_input = now;
  pointer_in = true;
  if (drag) {
    drag_to(*drag, x);
    return true;
  }
  const Target t = target_at(x, y);
  if (t.tag == Target::Clip && clip) clip->since = now;
  if (t.tag == Target::None) {
    if (hover.tag != Target::None) {
      hover = Target{};
      hover_at = now;
    }
    return false;
  }
  if (same_target(t, hover)) return true;
  hover = t;
  hover_at = now;
  return true;
}

bool ToolsUi::pointer_up(std::uint64_t now, double x, double y) {
  const Target pressed = press;
  press = Target{};
  if (drag) {
    drag.reset();
    return true;
  }
  const Target t = target_at(x, y);
  if (t.tag == Target::None) return pressed.tag != Target::None;
  if (t.tag != pressed.tag) return true;
  switch (t.tag) {
  case Target::Tab: set_open(true, now); break;
  case Target::Tile:
    if (t.sub == pressed.sub && t.sub < tool_count) activate(ToolId(t.sub), now);
    break;
  case Target::GotIt:
    if (first_run) {
      first_run = false;
      queue(command(Command::FirstRunSeen));
    }
    break;
  case Target::Quality:
    if (same_target(t, pressed)) {
      const std::int32_t current[3] = {facts.height, facts.fps, facts.kbps};
      std::int32_t choice = 0;
      bool valid = true;
      if (t.sub == 0 && t.index < height_choices.size()) choice = height_choices[t.index];
      else if (t.sub == 1 && t.index < fps_choices.size()) choice = fps_choices[t.index];
      else if (t.sub == 2 && t.index < kbps_choices.size()) choice = kbps_choices[t.index];
      else valid = false;
      if (!valid || facts.changing || choice == current[t.sub]) break;
      if (t.sub == 0) facts.height = choice;
      else if (t.sub == 1) facts.fps = choice;
      else facts.kbps = choice;
      facts.changing = true;
      Command c = command(Command::SetQuality);
      c.words = {std::uint32_t(facts.height), std::uint32_t(facts.fps), std::uint32_t(facts.kbps)};
      queue(c);
      note(std::string(text::changing_quality), now);
    }
    break;
  case Target::KeysClose:
  case Target::KeysScrim: keys_open = false; break;
  case Target::MoreKeys: more_keys = !more_keys; break;
  case Target::Clip:
    if (t.sub == pressed.sub && t.sub <= std::uint8_t(ClipButton::Body)) clip_click(ClipButton(t.sub), now);
    break;
  case Target::Kept:
    if (clip) {
      clip->kept = false;
      clip->since = now;
    }
    break;
  default: break;
  }
  return true;
}

} // namespace kp_coach::tools
