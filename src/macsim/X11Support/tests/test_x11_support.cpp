// The shared X helpers against a private Xvfb + openbox desktop.

#include <X11Support/X11Support.h>

#include "x_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <unistd.h>

namespace {

using macsim::x11::connection_t;
using tf::testsupport::x_session_t;

class X11SupportTest : public testing::Test {
protected:
  static void SetUpTestSuite() { session = new x_session_t{{.width = 1024, .height = 768}}; }
  static void TearDownTestSuite() {
    delete session;
    session = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(session->ok()) << session->error();
    connection = connection_t::open(session->display());
    ASSERT_TRUE(connection);
  }
  static x_session_t* session;
  std::unique_ptr<connection_t> connection;
};
x_session_t* X11SupportTest::session = nullptr;

TEST_F(X11SupportTest, MonitorsAndDesktopMatchTheScreen) {
  const auto monitors = macsim::x11::monitors(connection->get());
  ASSERT_EQ(monitors.size(), 1U);
  EXPECT_EQ(monitors[0].width, 1024);
  EXPECT_EQ(monitors[0].height, 768);
  EXPECT_NE(monitors[0].output_id, 0U);
  const auto desktop = macsim::x11::desktop_bounds(connection->get());
  EXPECT_EQ(desktop.width, 1024);
  EXPECT_EQ(desktop.height, 768);
}

TEST_F(X11SupportTest, ClientWindowsAreListedAndDescribedInStackingOrder) {
  const auto first = session->create_window(
      {.x = 50, .y = 60, .width = 200, .height = 120, .rgb = 0xff0000, .title = "first ü"});
  const auto second = session->create_window(
      {.x = 300, .y = 200, .width = 180, .height = 90, .rgb = 0x00ff00, .title = "second"});
  ASSERT_NE(first, 0U);
  ASSERT_NE(second, 0U);

  auto position = [&](unsigned long window) {
    const auto list = macsim::x11::client_list_stacking(connection->get());
    return std::find(list.begin(), list.end(), window) - list.begin();
  };
  EXPECT_LT(position(first), position(second));
  ASSERT_EQ(session->xdotool({"windowraise", std::to_string(first)}).status, 0);
  // The window manager restacks asynchronously.
  for (int i = 0; i < 200 && position(first) < position(second); ++i) {
    usleep(10000);
  }
  EXPECT_GT(position(first), position(second));

  const auto info = macsim::x11::window_info(connection->get(), first);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->title, "first ü");
  EXPECT_EQ(info->pid, ::getpid());
  EXPECT_EQ(info->wm_class, "TfSession");
  EXPECT_EQ(info->width, 200);
  EXPECT_EQ(info->height, 120);
  EXPECT_TRUE(info->viewable);
  EXPECT_FALSE(info->hidden);
  EXPECT_EQ(info->window_type, "");
  // openbox reparents the client into a decorated frame.
  EXPECT_NE(info->frame, first);
  EXPECT_EQ(macsim::x11::top_level_of(connection->get(), first), info->frame);
  const auto children = macsim::x11::root_children(connection->get());
  EXPECT_NE(std::find(children.begin(), children.end(), info->frame), children.end());
  EXPECT_GT(info->frame_top, 0);

  ASSERT_EQ(session->xdotool({"windowminimize", "--sync", std::to_string(second)}).status, 0);
  auto minimised = macsim::x11::window_info(connection->get(), second);
  for (int i = 0; i < 200 && minimised && minimised->viewable; ++i) {
    usleep(10000);
    minimised = macsim::x11::window_info(connection->get(), second);
  }
  ASSERT_TRUE(minimised);
  EXPECT_TRUE(minimised->hidden);
  EXPECT_FALSE(minimised->viewable);

  session->destroy_window(first);
  session->destroy_window(second);
  // A window that is gone gives no answer and no X error ends the process.
  EXPECT_FALSE(macsim::x11::window_info(connection->get(), first));
  EXPECT_EQ(macsim::x11::top_level_of(connection->get(), first), 0U);
}

TEST_F(X11SupportTest, ErrorTrapReportsAnErrorOfItsOwnRequests) {
  macsim::x11::error_trap_t trap{connection->get()};
  EXPECT_FALSE(macsim::x11::window_info(connection->get(), 0x7fffff0));
  EXPECT_EQ(trap.sync(), 0); // the inner trap took the error
}

TEST(X11SupportNoServer, NothingReachableWithoutDisplay) {
  const char* saved = std::getenv("DISPLAY");
  const std::string previous = saved != nullptr ? saved : "";
  ::unsetenv("DISPLAY");
  EXPECT_FALSE(connection_t::open());
  EXPECT_FALSE(macsim::x11::server_reachable());
  EXPECT_FALSE(connection_t::open(":250"));
  if (saved != nullptr) {
    ::setenv("DISPLAY", previous.c_str(), 1);
  }
}

TEST(X11SupportNoServer, ServerGoingAwayBreaksTheConnectionButNotTheProcess) {
  auto session = std::make_unique<x_session_t>(x_session_t::options_t{.window_manager = false});
  ASSERT_TRUE(session->ok()) << session->error();
  auto connection = connection_t::open(session->display());
  ASSERT_TRUE(connection);
  session.reset();
  EXPECT_TRUE(macsim::x11::root_children(connection->get()).empty());
  EXPECT_TRUE(connection->broken());
}

} // namespace
