// The tools bar's read side: which tools the stream offers, where they sit, how each tile reads
// and why a tool is missing; and the replacement of the facts.
#include <algorithm>

#include "kp_coach/tools.h"
#include "tools_common.h"
#include "tools_text.h"

namespace kp_coach::tools {

using detail::contains;

namespace {

// The user owns the session: only an owner records, and the owner's microphone is the host's.
std::optional<std::uint8_t> own_role(const Facts& facts) {
  if (!facts.coach) return std::nullopt;
  for (const auto& p : facts.coach->people)
    if (p.id == facts.coach->you) return p.role;
  return std::nullopt;
}

bool is_owner(const Facts& facts) { return own_role(facts) == std::uint8_t(1); }

std::string height_part(std::int32_t h) {
  switch (h) {
  case 720: return "720p";
  case 1080: return "1080p";
  case 1440: return "1440p";
  case -1: return "Source";
  default: return {};
  }
}

std::string fps_part(std::int32_t f) {
  switch (f) {
  case 30:
  case 60:
  case 120: return std::to_string(f) + " fps";
  case -1: return "Source";
  default: return {};
  }
}

std::string kbps_part(std::int32_t k) {
  switch (k) {
  case 10000: return "10 Mbps";
  case 20000: return "20 Mbps";
  case 40000: return "40 Mbps";
  default: return {};
  }
}

} // namespace

ToolsUi::ToolsUi(std::uint64_t now, bool first_run_waits, bool stats) : last_input(now), first_run(first_run_waits), stats_on(stats) {
  tab.start = now;
}

std::string tool_label(ToolId id) {
  static const char* const labels[tool_count] = {
      "Point", "Draw", "Ask to draw", "Clear", "Clip", "Rewind", "Record", "Mic", "Controller", "Mouse & keys",
      "Fit or Fill", "Full screen", "Stats", "Quality", "Keys", "Sound", "More", "Leave", "Hide"};
  const auto n = std::uint8_t(id);
  return n < tool_count ? labels[n] : std::string();
}

std::vector<ToolId> ToolsUi::offered() const {
  std::vector<ToolId> out;
  const auto& c = facts.coach;
  if (c && c->available) {
    if (c->can_point) {
      out.push_back(ToolId::Point);
      if (c->can_draw) out.push_back(ToolId::Draw);
      else if (c->session_draws && !c->asks_draw) out.push_back(ToolId::Ask);
    } else if (!c->asks_draw) {
      out.push_back(ToolId::Ask);
    }
    if (c->can_point && c->has_own_marks) out.push_back(ToolId::Clear);
  }
  if (facts.clip.kind == ClipFact::May) out.push_back(ToolId::Clip);
  if (!facts.rewind_off) out.push_back(ToolId::Rewind);
  if (!facts.record_off && is_owner(facts)) out.push_back(ToolId::Record);
  if (facts.mic.kind == MicFact::Live || facts.mic.kind == MicFact::Muted) out.push_back(ToolId::Mic);
  out.push_back(ToolId::Fullscreen);
  return out;
}

std::pair<std::vector<ToolId>, std::vector<ToolId>> ToolsUi::bar_ids() const {
  const std::vector<ToolId> all = offered();
  std::vector<ToolId> bar = all;
  std::vector<ToolId> overflow;
  while (bar.size() >= 5) {
    auto it = std::find(bar.begin(), bar.end(), ToolId::Fullscreen);
    if (it == bar.end()) {
      // The microphone stays within reach while anything else can make room.
      auto r = std::find_if(bar.rbegin(), bar.rend(), [](ToolId id) { return id != ToolId::Mic; });
      if (r == bar.rend()) break;
      it = std::prev(r.base());
    }
    overflow.push_back(*it);
    bar.erase(it);
  }
  auto position = [&all](ToolId id) { return std::find(all.begin(), all.end(), id) - all.begin(); };
  std::stable_sort(overflow.begin(), overflow.end(), [&](ToolId a, ToolId b) { return position(a) < position(b); });
  bar.push_back(ToolId::More);
  bar.push_back(ToolId::Leave);
  return {bar, overflow};
}

std::vector<ToolId> ToolsUi::more_ids() const {
  std::vector<ToolId> out = bar_ids().second;
  for (ToolId id : {ToolId::View, ToolId::Stats, ToolId::Quality, ToolId::Sound}) out.push_back(id);
  if (facts.rights.granted & 0x01) out.push_back(ToolId::Controller);
  if (facts.rights.granted & 0x02) out.push_back(ToolId::MouseKeys);
  out.push_back(ToolId::Keys);
  return out;
}

std::vector<ToolId> ToolsUi::offered_all() const {
  std::vector<ToolId> out = bar_ids().first;
  const auto more = more_ids();
  out.insert(out.end(), more.begin(), more.end());
  return out;
}

std::string ToolsUi::quality_summary() const {
  std::string out;
  for (const std::string& part : {height_part(facts.height), fps_part(facts.fps), kbps_part(facts.kbps)}) {
    if (part.empty()) continue;
    if (!out.empty()) out += text::dot;
    out += part;
  }
  return out.empty() ? "Auto" : out;
}

TileState ToolsUi::tile_state(ToolId id, std::uint64_t now) const {
  TileState s;
  s.label = tool_label(id);
  const std::uint8_t mode = facts.coach ? facts.coach->tool : 0;
  static const std::uint8_t glyphs[tool_count] = {0, 1, 1, 2, 3, 4, 5, 6, 18, 14, 8, 10, 12, 13, 14, 23, 22, 15, 16};
  const auto n = std::uint8_t(id);
  s.glyph = n < tool_count ? glyphs[n] : 0;
  switch (id) {
  case ToolId::Point: s.key = "P"; s.active = mode == 1; break;
  case ToolId::Draw: s.key = "D"; s.active = mode == 2; break;
  case ToolId::Ask: s.key = "D"; break;
  case ToolId::Clear: s.key = facts.mac_keys ? "\u232B" : "Backspace"; break;
  case ToolId::Clip: s.key = "C"; break;
  case ToolId::Rewind: s.key = "B"; break;
  case ToolId::Record: s.key = "R"; break;
  case ToolId::Mic:
    s.key = "M";
    s.muted = facts.mic.kind != MicFact::Live;
    if (facts.mic.kind == MicFact::Muted) s.glyph = 7;
    break;
  case ToolId::Controller: s.on = !(facts.rights.off & 0x01); break;
  case ToolId::MouseKeys: s.on = !(facts.rights.off & 0x02); break;
  case ToolId::View:
    s.key = "V";
    s.value = facts.fill ? "Fill" : "Fit";
    if (facts.fill) s.glyph = 9;
    break;
  case ToolId::Fullscreen:
    s.key = "F";
    if (facts.fullscreen) s.glyph = 11;
    break;
  case ToolId::Stats: s.key = "S"; s.value = stats_on ? "On" : "Off"; break;
  case ToolId::Quality: s.value = quality_summary(); s.changing = facts.changing; break;
  case ToolId::Keys: s.key = "?"; break;
  case ToolId::Sound:
    s.volume_tile = true;
    if (facts.volume == 0) s.glyph = 24;
    break;
  case ToolId::More: s.active = more_open; break;
  case ToolId::Leave:
    s.key = "Q";
    s.leave = true;
    s.confirming = now < leave_until;
    if (s.confirming) s.label = "Leave?";
    break;
  case ToolId::Hide: s.key = "Esc"; break;
  }
  s.volume = facts.volume;
  s.fresh = std::any_of(fresh.begin(), fresh.end(), [&](const Fresh& f) { return f.id == id && f.until > now; });
  return s;
}

std::string ToolsUi::tooltip(ToolId id) const {
  if (id == ToolId::Leave) return "Leave" + std::string(text::dot) + "Q";
  const TileState s = tile_state(id, 0);
  std::string out = s.key ? s.label + std::string(text::dot) + *s.key : s.label;
  if (id == ToolId::Quality && facts.changing) out += "\n" + std::string(text::changing_quality);
  return out;
}

std::optional<std::string> ToolsUi::missing(ToolId id) const {
  const auto& c = facts.coach;
  const bool marks = c && c->available;
  switch (id) {
  case ToolId::Point:
  case ToolId::Draw:
  case ToolId::Ask:
    if (!marks) return text::fill(text::marks_off, facts.host);
    if (c->asks_draw && !(c->can_point && c->can_draw)) return text::fill(text::asked_to_draw, facts.host);
    return std::nullopt;
  case ToolId::Clear:
    if (!marks) return text::fill(text::marks_off, facts.host);
    return std::nullopt;
  case ToolId::Clip:
    if (facts.clip.kind == ClipFact::Off) return text::fill(text::clips_off, facts.host);
    return std::nullopt;
  case ToolId::Rewind: return facts.rewind_off;
  case ToolId::Record:
    if (facts.record_off && is_owner(facts)) return facts.record_off;
    return std::nullopt;
  case ToolId::Mic: {
    const auto role = own_role(facts);
    if (role && *role != 1) return std::nullopt;
    switch (facts.mic.kind) {
    case MicFact::Off: return facts.mic.reason;
    case MicFact::Refused: return text::fill(text::no_microphone, facts.host);
    default: return std::nullopt;
    }
  }
  case ToolId::Controller:
  case ToolId::MouseKeys:
    if (facts.rights.granted == 0) return text::fill(text::watching, facts.host);
    return std::nullopt;
  default: return std::nullopt;
  }
}

std::vector<std::pair<ToolId, std::string>> ToolsUi::missing_lines() const {
  std::vector<std::pair<ToolId, std::string>> out;
  for (ToolId id : {ToolId::Controller, ToolId::Point, ToolId::Clip, ToolId::Rewind, ToolId::Record, ToolId::Mic}) {
    const auto line = missing(id);
    if (!line) continue;
    if (std::any_of(out.begin(), out.end(), [&](const auto& e) { return e.second == *line; })) continue;
    out.emplace_back(id, *line);
  }
  return out;
}

std::vector<ToolId> ToolsUi::focus_list() const { return more_open ? more_ids() : bar_ids().first; }

void ToolsUi::set_facts(Facts next, std::uint64_t now) {
  if (next.playing && !facts.playing && !open) hint_until = now + 5000;
  if (!next.playing) hint_until = 0;
  const auto before = offered_all();
  facts = std::move(next);
  const auto after = offered_all();
  std::erase_if(fresh, [&](const Fresh& f) { return f.until <= now || !contains(after, f.id); });
  for (ToolId id : after) {
    // A Clear that comes and goes with every mark would flash on each stroke.
    if (id == ToolId::Clear || contains(before, id)) continue;
    if (std::any_of(fresh.begin(), fresh.end(), [&](const Fresh& f) { return f.id == id; })) continue;
    fresh.push_back({id, now + 1200});
  }
  if (focus != no_tool) {
    const auto list = focus_list();
    if (!contains(list, ToolId(focus))) focus = list.empty() ? no_tool : std::uint8_t(list.front());
  }
}

} // namespace kp_coach::tools
