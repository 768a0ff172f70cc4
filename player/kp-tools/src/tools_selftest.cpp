#include "kp_tools/tools_selftest.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kestrove_player::tools_view::selftest {

namespace tools = kp_coach::tools;

namespace {

constexpr std::uint64_t clip_timeout_ms = 90000;

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string names(const std::vector<tools::ToolId>& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? ", " : "") + tools::tool_label(ids[i]);
  return out + "]";
}

std::string missing_text(const std::vector<std::pair<tools::ToolId, std::string>>& lines) {
  std::string out = "[";
  for (std::size_t i = 0; i < lines.size(); ++i)
    out += (i ? ", " : "") + ("(" + tools::tool_label(lines[i].first) + ", " + quoted(lines[i].second) + ")");
  return out + "]";
}

const char* bool_text(bool b) { return b ? "true" : "false"; }

bool final_phase(const std::optional<tools::ClipCard>& card) {
  if (!card) return true;
  switch (card->phase.kind) {
  case tools::ClipPhase::InEditor:
  case tools::ClipPhase::Saved:
  case tools::ClipPhase::Denied:
  case tools::ClipPhase::Off:
  case tools::ClipPhase::Failed: return true;
  default: return false;
  }
}

// Steps 6 and 8: follows the card; in Ready the first run trims and saves, the second edits.
void follow_clip(TestTools& test, tools::ToolsUi& ui, std::uint64_t now, const Line& line, bool edit) {
  const std::string phase = ui.clip ? phase_text(ui.clip->phase) : "none";
  if (phase != test.last_phase) {
    line("clip " + phase);
    test.last_phase = phase;
  }
  if (ui.clip && ui.clip->phase.kind == tools::ClipPhase::Ready) {
    if (edit) {
      ui.clip_click(tools::ClipButton::Edit, now);
    } else {
      ui.nudge_trim(false, 5000);
      line("trim " + std::to_string(ui.clip->trim_start_ms) + ".." + std::to_string(ui.clip->trim_end_ms) + " of " +
           std::to_string(ui.clip->length_ms) + " ms");
      ui.clip_click(tools::ClipButton::Save, now);
    }
    return;
  }
  if (final_phase(ui.clip)) {
    if (!edit && ui.facts.can_edit) {
      test.step = 7;
    } else {
      line("done");
      test.step = stopped;
    }
    return;
  }
  if (now - test.last_step_at > clip_timeout_ms) {
    line("clip timed out");
    test.step = stopped;
  }
}

} // namespace

bool armed() {
  const char* value = std::getenv(env_name);
  return value != nullptr && std::strcmp(value, "1") == 0;
}

void line_to_stderr(const std::string& line) {
  std::fprintf(stderr, "tools-test: %s\n", line.c_str());
  std::fflush(stderr);
}

std::string phase_text(const tools::ClipPhase& phase) {
  using P = tools::ClipPhase;
  static const char* const kinds[] = {"Asking", "Preparing", "Ready",   "Saving", "Sending",
                                      "InEditor", "Saved",   "Denied", "Off",    "Failed"};
  const auto k = std::size_t(phase.kind);
  const std::string name = k < std::size(kinds) ? kinds[k] : "Unknown";
  if (phase.kind == P::InEditor) return name + " { later: " + bool_text(phase.later) + " }";
  if (phase.kind == P::Saved || phase.kind == P::Failed) return name + " { text: " + quoted(phase.text) + " }";
  return name;
}

std::string clip_fact_text(const tools::ClipFact& fact) {
  if (fact.kind == tools::ClipFact::Off) return "Off";
  return std::string("May { asks_host: ") + bool_text(fact.asks_host) + ", ready_s: " + std::to_string(fact.ready_s) +
         " }";
}

std::string rights_text(const tools::RightsFact& rights) {
  return "RightsFact { granted: " + std::to_string(rights.granted) + ", off: " + std::to_string(rights.off) + " }";
}

void advance(TestTools& test, tools::ToolsUi& ui, std::uint64_t now, const Line& line) {
  if (test.step >= stopped) return;
  if (test.started_at == 0) test.started_at = now;
  const std::uint64_t since = now - test.started_at;
  switch (test.step) {
  case 0:
    if (since < 2000) return;
    {
      // The overflow is part of the "More" tools already.
      line("bar " + names(ui.bar_ids().first) + " more " + names(ui.more_ids()) + " missing " +
           missing_text(ui.missing_lines()));
    }
    ui.set_open(!ui.open, now);
    line(std::string("open ") + bool_text(ui.open));
    test.step = 1;
    return;
  case 1:
    if (since < 3000) return;
    ui.activate(tools::ToolId::More, now);
    line(std::string("more open ") + bool_text(ui.more_open));
    test.step = 2;
    return;
  case 2:
    if (since < 3500) return;
    ui.activate(tools::ToolId::Controller, now);
    line("controller off asked (rights " + rights_text(ui.facts.rights) + ")");
    test.step = 3;
    return;
  case 3:
    if (since < 5000) return;
    ui.activate(tools::ToolId::Controller, now);
    line("controller on asked (rights " + rights_text(ui.facts.rights) + ")");
    test.step = 4;
    return;
  case 4:
    if (since < 6000) return;
    ui.set_open(!ui.open, now);
    line(std::string("open ") + bool_text(ui.open));
    test.step = 5;
    return;
  case 5:
    if (since < 7000) return;
    line("clip fact " + clip_fact_text(ui.facts.clip));
    ui.activate(tools::ToolId::Clip, now);
    test.last_step_at = now;
    test.step = 6;
    return;
  case 6: follow_clip(test, ui, now, line, false); return;
  case 7:
    if (now - test.last_step_at < 3000) return;
    line("clip for the editor");
    ui.activate(tools::ToolId::Clip, now);
    test.last_step_at = now;
    test.step = 8;
    return;
  case 8: follow_clip(test, ui, now, line, true); return;
  default: test.step = stopped; return;
  }
}

} // namespace kestrove_player::tools_view::selftest
