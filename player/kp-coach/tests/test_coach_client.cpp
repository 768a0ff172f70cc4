#include <gtest/gtest.h>

#include "gs_session/tallowfen.h"
#include "kp_coach/client.h"

using namespace kp_coach::client;

namespace {

struct CountingSender final : Sender {
  int calls = 0;
  std::int32_t pointer(std::uint8_t, std::uint16_t, std::uint16_t, std::uint16_t, std::uint64_t) override {
    return ++calls, 0;
  }
  std::int32_t ink(const gs_session::tallowfen::CoachInk&) override { return ++calls, 0; }
  std::int32_t mode(std::uint8_t) override { return ++calls, 0; }
  std::int32_t request(std::uint8_t) override { return ++calls, 0; }
};

} // namespace

// Until the overlay is drawn, nothing the user does may take input away from the host or
// reach it as coach traffic, even on a host that offers the coach.
TEST(CoachClient, NeverTakesTheMouseNorSends) {
  auto sender = std::make_shared<CountingSender>();
  auto client = Client::create();
  client->start(true, sender, 1000);
  for (std::uint8_t t : {tool::point, tool::draw}) {
    client->set_tool(t, 1001);
    EXPECT_EQ(client->tool(), tool::none);
    EXPECT_FALSE(client->owns_mouse());
  }
  client->set_relative_capture(false);
  const Rects rects{{0, 0, 800, 450}, {0, 0, 800, 450}};
  EXPECT_FALSE(client->mouse_down(rects, 1920, 1080, sender.get(), 1002, 10, 10));
  client->mouse_move(rects, 1920, 1080, sender.get(), 1003, 20, 20);
  EXPECT_FALSE(client->mouse_up(rects, 1920, 1080, sender.get(), 1004, 20, 20));
  client->mouse_leave(1005);
  client->clear_mine(1006);
  client->request_draw(1007);
  EXPECT_EQ(sender->calls, 0);
}

TEST(CoachClient, StatusFollowsStartAndStopAndIgnoresHostMessages) {
  auto client = Client::create();
  EXPECT_FALSE(client->status().enabled);
  client->start(true, nullptr, 5);
  gs_session::tallowfen::CoachRoster roster;
  roster.entries.resize(3);
  client->receive_roster(roster, 6);
  client->receive_pointers({}, 7);
  client->receive_ink({}, 8);
  client->receive_clear({}, 9);
  const Status on = client->status();
  EXPECT_TRUE(on.enabled);
  EXPECT_FALSE(on.available);
  EXPECT_EQ(on.tool, tool::none);
  client->stop();
  EXPECT_FALSE(client->status().enabled);
  client->start(false, nullptr, 10);
  EXPECT_FALSE(client->status().enabled);
}
