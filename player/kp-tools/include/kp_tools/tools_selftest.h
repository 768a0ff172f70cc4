#pragma once
// The tools bar's scripted self-test, armed by KESTROVE_PLAYER_TEST_TOOLS=1: on a fixed
// schedule it opens the bar, works the More and Controller tiles, asks for a clip, trims and
// saves it, then hands one to the editor when there is one, writing what it sees as
// "tools-test: ..." lines on standard error.

#include <cstdint>
#include <functional>
#include <string>

#include "kp_coach/tools.h"

namespace kestrove_player::tools_view::selftest {

inline constexpr const char* env_name = "KESTROVE_PLAYER_TEST_TOOLS";
inline constexpr std::uint32_t stopped = 9;

struct TestTools {
  std::string last_phase;
  std::uint64_t started_at = 0;   // monotonic ms, 0 = not yet
  std::uint64_t last_step_at = 0; // monotonic ms, 0 = not yet
  std::uint32_t step = 0;
};

using Line = std::function<void(const std::string&)>;

// Whether the environment asks for the self-test (exactly "1").
bool armed();
// Writes "tools-test: {line}\n" on standard error.
void line_to_stderr(const std::string& line);

// One step of the script at this update; the first call starts its clock.
void advance(TestTools& test, kp_coach::tools::ToolsUi& ui, std::uint64_t now, const Line& line = line_to_stderr);

// The texts the lines carry.
std::string phase_text(const kp_coach::tools::ClipPhase& phase);
std::string clip_fact_text(const kp_coach::tools::ClipFact& fact);
std::string rights_text(const kp_coach::tools::RightsFact& rights);

} // namespace kestrove_player::tools_view::selftest
