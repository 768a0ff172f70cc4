// Applying the host cursor to a window: when a native cursor is made, set and put back, and
// what happens to the system cursor, on a recording window.

#include <gtest/gtest.h>

#include <string>

#include "cursor_messages.h"
#include "kp_cursor/host_cursor.h"

namespace {

using namespace kp_cursor_tests;
using kestrove_player::cursor::Client;
using kestrove_player::cursor::Scaled;
using kestrove_player::host_cursor::HostCursor;
using kestrove_player::host_cursor::Region;

struct FakeWindow final : kestrove_player::host_cursor::CursorWindow<int> {
  bool coach = false, coach_icon = false, hidden = false, fail = false;
  double backing = 1;
  Region region{0, 0, 960, 540};
  int made = 0;
  std::vector<std::string> log;
  std::vector<std::pair<Scaled, Scaled>> images;

  bool coach_owns_mouse() override { return coach; }
  void coach_cursor() override { log.push_back("coach"); }
  Region video_region() override { return region; }
  double backing_scale() override { return backing; }
  std::optional<int> create_cursor(const Scaled& one, const Scaled& high) override {
    if (fail) return std::nullopt;
    images.emplace_back(one, high);
    log.push_back("make " + std::to_string(++made));
    return made;
  }
  void set_cursor(const std::optional<int>& n) override { log.push_back(n ? "set " + std::to_string(*n) : "arrow"); }
  void restore_default_icon() override {
    if (coach_icon) log.push_back("default icon"), coach_icon = false;
  }
  void show_system_cursor() override {
    if (hidden) log.push_back("show"), hidden = false;
  }
  void hide_system_cursor() override {
    if (!hidden) log.push_back("hide"), hidden = true;
  }
  void warp_mouse_in_window(double, double) override {}
  std::vector<std::string> take() { return std::exchange(log, {}); }
};

using Log = std::vector<std::string>;

struct Fixture {
  Fixture() {
    client.start(true, nullptr);
    client.set_client_draws(true);
    for (const auto& p : pieces(5, 64, 64, solid(64, 64, 1, 2, 3, 255), 8, 4)) client.receive(0x5640, p, 0);
    client.receive(0x5640, piece({.id = 6, .width = 2, .height = 2}, {}), 0);
    client.receive(0x5641, state(++seq, 0x5, 5, 0.5f, 0.5f), 0);
  }
  void state_now(std::uint8_t flags, std::uint32_t shape, float scale = 1) {
    client.receive(0x5641, state(++seq, flags, shape, 0.5f, 0.5f, scale), 0);
  }
  Client client;
  FakeWindow win;
  HostCursor<int> host;
  std::uint16_t seq = 0;
};

TEST(HostCursor, MakesTheCursorOnceSetsItAndPutsTheArrowBack) {
  Fixture f;
  f.win.backing = 2;
  f.host.apply_cursor_over_video(f.win, f.client, 1920, true, false);
  EXPECT_EQ(f.win.take(), (Log{"make 1", "set 1"}));
  ASSERT_EQ(f.win.images.size(), 1u);
  EXPECT_EQ(f.win.images[0].first.width, 32u) << "video scale 960/1920";
  EXPECT_EQ(f.win.images[0].second.width, 64u) << "backing scale 2";
  EXPECT_EQ(f.win.images[0].first.hotspot_x, 4u);
  // Nothing changed: nothing made or set.
  f.host.apply_cursor_over_video(f.win, f.client, 1920, true, false);
  EXPECT_TRUE(f.win.take().empty());
  // A new scale makes a new cursor, set at once as one is set already.
  f.state_now(0x5, 5, 2);
  f.host.apply_cursor_over_video(f.win, f.client, 1920, true, false);
  EXPECT_EQ(f.win.take(), (Log{"make 2", "set 2"}));
  // Off the video: the arrow, the system cursor stays shown when asked to.
  f.host.apply_cursor_over_video(f.win, f.client, 1920, false, false);
  EXPECT_EQ(f.win.take(), (Log{"arrow"}));
  // Over the video, a shape not cached yet: the arrow stays, the system cursor is hidden
  // unless the user shows the local mouse.
  f.state_now(0x5, 77);
  f.host.apply_cursor_over_video(f.win, f.client, 1920, true, false);
  EXPECT_EQ(f.win.take(), (Log{"hide"}));
  f.host.apply_cursor_over_video(f.win, f.client, 1920, true, true);
  EXPECT_EQ(f.win.take(), (Log{"show"}));
  // Back to a known shape: set again (no new cursor), and the system cursor shown.
  f.state_now(0x5, 5, 2);
  f.win.hidden = true;
  f.host.apply_cursor_over_video(f.win, f.client, 1920, true, false);
  EXPECT_EQ(f.win.take(), (Log{"set 2", "show"}));
}

TEST(HostCursor, TheCoachTakesTheCursorAndAFailedCursorKeepsTheEarlierOne) {
  Fixture f;
  f.host.apply_cursor_over_video(f.win, f.client, 1920, true, false);
  f.win.take();
  f.win.coach = true;
  f.win.hidden = true;
  f.host.apply_cursor_over_video(f.win, f.client, 1920, true, false);
  EXPECT_EQ(f.win.take(), (Log{"coach", "show"}));
  EXPECT_FALSE(f.host.cursor_set());
  f.win.coach = false;
  f.win.coach_icon = true;
  f.win.fail = true;
  testing::internal::CaptureStderr();
  f.state_now(0x5, 6); // a new shape whose cursor cannot be made
  f.host.apply_cursor_over_video(f.win, f.client, 1920, true, false);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "kestrove-player: host cursor 1x1 could not be created\n");
  EXPECT_EQ(f.win.take(), (Log{"default icon", "set 1"})) << "the earlier cursor stays";

  // Without any earlier cursor a failure leaves the arrow and hides the system cursor.
  Fixture g;
  g.win.fail = true;
  testing::internal::CaptureStderr();
  g.host.apply_cursor_over_video(g.win, g.client, 1920, true, false);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(g.win.take(), (Log{"hide"}));
  // Drawn into the picture by the host: nothing of ours.
  Fixture h;
  h.state_now(0x7, 5);
  h.host.apply_cursor_over_video(h.win, h.client, 1920, true, true);
  EXPECT_TRUE(h.win.take().empty());
}

} // namespace
