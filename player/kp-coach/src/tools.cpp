#include "kp_coach/tools.h"

#include <utility>

namespace kp_coach::tools {

namespace {
Command command(std::uint8_t tag, std::uint8_t arg = 0) {
  Command c;
  c.tag = tag;
  c.arg = arg;
  return c;
}
} // namespace

// With nothing drawn there is nothing to press, hover or type into: an open bar would only
// swallow the stream's pointer and keys.
bool ToolsUi::pointer_down(std::uint64_t, double, double) { return false; }
void ToolsUi::pointer_up(std::uint64_t, double, double) {}
bool ToolsUi::pointer_move(std::uint64_t, double, double) { return false; }
void ToolsUi::set_open(bool, std::uint64_t) {}
void ToolsUi::key(Key, std::uint64_t) {}
void ToolsUi::nav(std::uint8_t, std::uint64_t) {}

void ToolsUi::tool_key(std::uint8_t code, std::uint64_t) {
  switch (code) {
  case tool_code::leave: pending_.push_back(command(tag::leave)); break;
  case tool_code::full_screen: pending_.push_back(command(tag::full_screen)); break;
  case tool_code::fit_fill: pending_.push_back(command(tag::fit_fill)); break;
  case tool_code::stats:
    stats_shown_ = !stats_shown_;
    pending_.push_back(command(tag::statistics, stats_shown_ ? 1 : 0));
    break;
  case tool_code::mic:
    // Not offered: the key does nothing. Otherwise it flips the state at once, so a second
    // press before the microphone reports back still flips it again.
    if (mic_muted_) {
      const bool turn_on = *mic_muted_;
      mic_muted_ = !turn_on;
      pending_.push_back(command(tag::microphone, turn_on ? 1 : 0));
    }
    break;
  default:
    // The bar itself, the coach tools, clips, rewind and the keys card need panels.
    break;
  }
}

std::vector<Command> ToolsUi::take_commands() { return std::exchange(pending_, {}); }

} // namespace kp_coach::tools
