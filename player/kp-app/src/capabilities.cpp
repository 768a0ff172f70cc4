#include "kp_app/capabilities.h"

#include <array>

#include <nlohmann/json.hpp>

#include "kp_app/control.h"
#include "kp_app/features.h"
#include "kp_app/options.h"

namespace kestrove_player::capabilities {

namespace {

using namespace features;

constexpr std::array<CapabilityRow, 10> capability_rows{{
    {"frame_timing", 0x001, frame_timing},
    {"mic", 0x008, microphone},
    {"input_seq", 0x010, input_sequence},
    {"budget", 0x040, quality_budget},
    {"cursor", 0x080, cursor_channel},
    {"rewind", 0x100, rewind_clips},
    {"coach", 0x200, coach},
    {"input_rights", 0x400, input_rights},
    {"self_inputs", 0, input_rights},
    {"clip_edit", 0, rewind_clips},
}};

} // namespace

std::span<const CapabilityRow> capability_table() { return capability_rows; }

nlohmann::json json() {
  nlohmann::json options = nlohmann::json::array();
  for (const auto& row : options::option_table())
    if (offered(row.tag)) options.push_back("--" + std::string(row.name));
  nlohmann::json commands = nlohmann::json::array();
  for (const auto& row : control::command_table())
    if (offered(row.tag)) commands.push_back(std::string(row.name));
  nlohmann::json caps = nlohmann::json::array();
  for (const auto& row : capability_rows)
    if (offered(row.tag)) caps.push_back(std::string(row.name));
  char word[16];
  std::snprintf(word, sizeof word, "%x", capability_word);
  return {
      {"caps", caps},
      {"commands", {"stream", "identity", "capabilities"}},
      {"default_goal", "balanced"},
      {"farrowick_version", nullptr},
      {"goals", {"performance", "balanced", "quality"}},
      {"options", options},
      {"protocol_revision", 5},
      {"stdin_commands", commands},
      {"tallowfen_version", std::string(options::version_text)},
      {"tfcaps", word},
  };
}

} // namespace kestrove_player::capabilities
