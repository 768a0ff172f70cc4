#include <gtest/gtest.h>

#include "kp_coach/tools.h"

using namespace kp_coach::tools;

namespace {

struct Case {
  std::uint8_t code;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> commands; // tag, arg
};

std::vector<std::pair<std::uint8_t, std::uint8_t>> press(ToolsUi& ui, std::uint8_t code) {
  ui.tool_key(code, 100);
  std::vector<std::pair<std::uint8_t, std::uint8_t>> out;
  for (const Command& c : ui.take_commands()) out.emplace_back(c.tag, c.arg);
  return out;
}

} // namespace

TEST(ToolsUi, ToolKeysThatNeedNoPanelBecomeTheirCommands) {
  const std::vector<Case> cases = {
      {tool_code::toggle, {}},
      {tool_code::point, {}},
      {tool_code::draw, {}},
      {tool_code::clear, {}},
      {tool_code::clip, {}},
      {tool_code::rewind, {}},
      {tool_code::record, {}},
      {tool_code::mic, {}}, // not offered
      {tool_code::keys, {}},
      {tool_code::stats, {{tag::statistics, 1}}},
      {tool_code::fit_fill, {{tag::fit_fill, 0}}},
      {tool_code::full_screen, {{tag::full_screen, 0}}},
      {tool_code::leave, {{tag::leave, 0}}},
      {13, {}},
      {255, {}},
  };
  for (const Case& c : cases) {
    ToolsUi ui;
    EXPECT_EQ(press(ui, c.code), c.commands) << "tool code " << int(c.code);
    EXPECT_FALSE(ui.open);
    EXPECT_TRUE(ui.take_commands().empty());
  }
}

TEST(ToolsUi, MicrophoneAndStatisticsKeysToggle) {
  ToolsUi ui;
  ui.set_microphone(true); // offered, muted
  using List = std::vector<std::pair<std::uint8_t, std::uint8_t>>;
  EXPECT_EQ(press(ui, tool_code::mic), (List{{tag::microphone, 1}}));
  EXPECT_EQ(press(ui, tool_code::mic), (List{{tag::microphone, 0}}));
  ui.set_microphone(false); // reported live
  EXPECT_EQ(press(ui, tool_code::mic), (List{{tag::microphone, 0}}));
  EXPECT_EQ(press(ui, tool_code::stats), (List{{tag::statistics, 1}}));
  EXPECT_EQ(press(ui, tool_code::stats), (List{{tag::statistics, 0}}));
  EXPECT_FALSE(ui.statistics_shown());
}

// A bar with nothing drawn must never hold the stream's pointer or keys.
TEST(ToolsUi, StaysClosedAndTakesNoPointerOrKeys) {
  ToolsUi ui;
  ui.set_open(true, 1);
  EXPECT_FALSE(ui.open);
  EXPECT_FALSE(ui.pointer_down(2, 10, 10));
  EXPECT_FALSE(ui.pointer_move(3, 12, 12));
  ui.pointer_up(4, 12, 12);
  ui.key({Key::escape, 0}, 5);
  ui.key({Key::character, U'q'}, 6);
  for (std::uint8_t n = 0; n < 6; ++n) ui.nav(n, 7);
  EXPECT_TRUE(ui.take_commands().empty());
  EXPECT_FALSE(ui.open);
}
