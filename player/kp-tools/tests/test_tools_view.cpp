#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kp_tools/tools_view.h"

using namespace kestrove_player;
using kp_coach::tools::Command;
namespace tool_code = kp_coach::tools::tool_code;

namespace {

std::vector<std::pair<std::uint8_t, std::uint8_t>> key_then_update(tools_view::ToolsView& view, std::uint8_t code) {
  view.ui().tool_key(code, 10);
  std::vector<std::pair<std::uint8_t, std::uint8_t>> out;
  for (const Command& c : view.update(0, 0, 1280, 720, 2560, 1440, 0, 2.0)) out.emplace_back(c.tag, c.arg);
  return out;
}

tools_view::ToolsView make(tools_view::ToolsSetup setup) {
  return tools_view::ToolsView(nullptr, nullptr, tools_layer_mac::ToolsLayer::create(), std::move(setup));
}

using List = std::vector<std::pair<std::uint8_t, std::uint8_t>>;

} // namespace

TEST(ToolsView, MicrophoneTileFollowsTheSetupAndTheMicLines) {
  tools_view::ToolsSetup offered;
  offered.microphone = tools_view::ToolsSetup::MicOffered{true};
  auto view = make(offered);
  EXPECT_EQ(key_then_update(view, tool_code::mic), (List{{Command::SetMic, 1}}));
  view.status_event({{"event", "mic"}, {"state", "muted"}});
  EXPECT_EQ(key_then_update(view, tool_code::mic), (List{{Command::SetMic, 1}}));
  view.status_event({{"event", "mic"}, {"state", "live"}});
  view.status_event({{"event", "mic"}, {"state", "refused"}}); // leaves the tile as it is
  view.status_event({{"event", "stats"}, {"state", "muted"}}); // not the microphone's
  view.status_event({{"event", "mic"}, {"state", 1}});
  view.status_event(nlohmann::json::array());
  EXPECT_EQ(key_then_update(view, tool_code::mic), (List{{Command::SetMic, 0}}));

  tools_view::ToolsSetup note;
  note.microphone = std::string("Mic is off \xC2\xB7 \xE2\x80\x9CSend my microphone\xE2\x80\x9D in Kestrove settings");
  auto without = make(note);
  without.status_event({{"event", "mic"}, {"state", "live"}});
  EXPECT_EQ(key_then_update(without, tool_code::mic), List{});
}

TEST(ToolsView, UpdateHandsOverEachCommandOnceAndDrawsNothing) {
  tools_view::ToolsSetup setup;
  setup.overlay = true;
  auto view = make(setup);
  EXPECT_EQ(key_then_update(view, tool_code::stats), (List{{Command::SetStats, 0}}));
  view.ui().tool_key(tool_code::full_screen, 11);
  view.ui().tool_key(tool_code::leave, 12);
  EXPECT_EQ(view.update(0, 0, 400, 600, 400, 600, 1, 1.0).size(), 2U);
  EXPECT_TRUE(view.update(0, 0, 400, 600, 400, 600, 1, 1.0).empty());
  EXPECT_FALSE(view.surface()->showing());
  EXPECT_FALSE(view.deadline());
}

TEST(ToolsView, AttachBindsTheNextStream) {
  auto view = make({});
  auto tools = std::make_shared<session_tools::StreamTools>("/nonexistent", "the host", std::nullopt, nullptr,
                                                            nullptr, nullptr, nullptr);
  auto coach = std::make_shared<coach::CoachStream>();
  coach->client = kp_coach::client::Client::create();
  int wakes = 0;
  coach->wake_callback = [&] { ++wakes; };
  auto layer = tools_layer_mac::ToolsLayer::create();
  view.attach(tools, coach, layer);
  EXPECT_EQ(view.tools(), tools);
  EXPECT_EQ(view.coach(), coach);
  EXPECT_EQ(view.surface(), layer);
  coach->wake();
  coach->wake(); // still pending: one repaint is enough
  EXPECT_EQ(wakes, 1);
  coach->client->clear_wake(); // the coach view repainted
  coach->wake();
  EXPECT_EQ(wakes, 2);
}
