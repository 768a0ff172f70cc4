// The tools bar's actions: performing a tool, opening and closing, notes and the volume.
#include <algorithm>

#include "kp_coach/tools.h"
#include "tools_common.h"
#include "tools_text.h"

namespace kp_coach::tools {

using detail::command;
using detail::contains;

namespace {

// These live in the "More" panel and act without closing it.
bool keeps_more(ToolId id) {
  switch (id) {
  case ToolId::Controller:
  case ToolId::MouseKeys:
  case ToolId::View:
  case ToolId::Stats:
  case ToolId::Sound:
  case ToolId::More: return true;
  default: return false;
  }
}

} // namespace

void ToolsUi::note(const std::string& text, std::uint64_t now) { note_line = Note{text, now + 3000}; }

void ToolsUi::set_open(bool want, std::uint64_t now) {
  if (want == open) return;
  open = want;
  hint_until = 0;
  if (open) {
    labels = !seen;
    seen = true;
    if (first_run) {
      first_run = false;
      queue(command(Command::FirstRunSeen));
    }
  } else {
    focus = no_tool;
    quality_open = false;
    more_open = false;
    labels = false;
    leave_until = 0;
    if (facts.coach && facts.coach->tool != 0) queue(command(Command::SetTool, 0));
  }
  queue(command(Command::Open, open ? 1 : 0));
  last_input = now;
}

void ToolsUi::close_more() {
  if (!more_open) return;
  more_open = false;
  if (focus != no_tool) focus = std::uint8_t(ToolId::More);
}

void ToolsUi::back(std::uint64_t now) {
  if (quality_open) quality_open = false;
  else if (more_open) close_more();
  else if (open) set_open(false, now);
}

void ToolsUi::set_volume(std::uint32_t percent) {
  const auto p = std::uint8_t(std::min<std::uint32_t>(percent, 100));
  if (p == facts.volume) return;
  facts.volume = p;
  Command c = command(Command::SetVolume);
  c.words[0] = p;
  queue(c);
}

void ToolsUi::activate(ToolId id, std::uint64_t now) {
  if (id == ToolId::Hide) {
    leave_until = 0;
    close_more();
    if (open) set_open(false, now);
    return;
  }
  if (!contains(offered_all(), id)) {
    const auto why = missing(id);
    if (why && std::find(asked.begin(), asked.end(), id) == asked.end()) {
      asked.push_back(id);
      note(*why, now);
    }
    return;
  }
  if (id == ToolId::Quality && facts.changing) {
    note(std::string(text::changing_quality), now);
    return;
  }
  if (id != ToolId::Leave) leave_until = 0;
  if (!keeps_more(id)) close_more();

  const std::uint8_t mode = facts.coach ? facts.coach->tool : 0;
  switch (id) {
  case ToolId::Point:
  case ToolId::Draw: {
    const std::uint8_t want = id == ToolId::Point ? 1 : 2;
    if (mode == want) {
      queue(command(Command::SetTool, 0));
    } else {
      set_open(true, now);
      queue(command(Command::SetTool, want));
    }
    break;
  }
  case ToolId::Ask: queue(command(Command::RequestDraw)); break;
  case ToolId::Clear: queue(command(Command::ClearMine)); break;
  case ToolId::Clip: start_clip(now); break;
  case ToolId::Rewind:
  case ToolId::Record: break;
  case ToolId::Mic: {
    const bool live = facts.mic.kind == MicFact::Live;
    queue(command(Command::SetMic, live ? 0 : 1));
    note(std::string(live ? text::mic_muted : text::mic_on), now);
    break;
  }
  case ToolId::Controller:
  case ToolId::MouseKeys: {
    const std::uint8_t bit = id == ToolId::Controller ? 0x01 : 0x02;
    facts.rights.off ^= bit;
    queue(command(Command::SetInputsOff, facts.rights.off));
    const char* name = id == ToolId::Controller ? "Controller" : "Mouse and keys";
    if (facts.rights.off & bit) note(text::fill(text::input_off, name, facts.host), now);
    else note(text::fill(text::input_on, name), now);
    break;
  }
  case ToolId::View: queue(command(Command::ToggleView)); break;
  case ToolId::Fullscreen: queue(command(Command::ToggleFullscreen)); break;
  case ToolId::Stats:
    stats_on = !stats_on;
    queue(command(Command::SetStats, stats_on ? 1 : 0));
    break;
  case ToolId::Quality:
    quality_open = !quality_open;
    set_open(true, now);
    break;
  case ToolId::Keys: keys_open = !keys_open; break;
  case ToolId::Sound:
    if (facts.volume == 0) {
      set_volume(100);
    } else {
      facts.volume = 0;
      Command c = command(Command::SetVolume);
      queue(c);
    }
    break;
  case ToolId::More: {
    more_open = !more_open;
    quality_open = false;
    set_open(true, now);
    if (focus != no_tool) {
      if (more_open) {
        const auto list = more_ids();
        focus = list.empty() ? no_tool : std::uint8_t(list.front());
      } else {
        focus = std::uint8_t(ToolId::More);
      }
    }
    break;
  }
  case ToolId::Leave:
    if (now < leave_until) {
      queue(command(Command::Leave));
    } else {
      leave_until = now + 4000;
      set_open(true, now);
      if (clip && (clip->phase.kind == ClipPhase::Ready || clip->phase.kind == ClipPhase::Saving))
        note(std::string(text::leave_drops_clip), now);
    }
    break;
  case ToolId::Hide: break;
  }
}

} // namespace kp_coach::tools
