// The window list and the questions asked of it, on a private X desktop with windows of
// other processes moved, raised and minimised by the X tools.
#include <gtest/gtest.h>

#include <QuartzDisplayServices/macsim_display_backend.h>
#include <TCC/permission_store.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "video/macos/window_confinement.h"
#include "video/macos/window_list.h"
#include "video/macos/window_sources.h"
#include "viewer/webrtc_sources.h"
#include "x_session.h"

namespace {

namespace mw = platf::macos_window;
using namespace std::chrono_literals;

bool eventually_uncached(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) {
      return true;
    }
    std::this_thread::sleep_for(60ms); // longer than the on-screen cache lives
  }
  return condition();
}

struct geometry_t {
  int x = 0, y = 0, width = 0, height = 0;
};

class window_list : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // Wide enough for a window right of a second display at x = 1920.
    session = new tf::testsupport::x_session_t{{.width = 2400, .height = 900}};
  }
  static void TearDownTestSuite() {
    delete session;
    session = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(session->ok()) << session->error();
    session->use_as_default();
    // The displays of this server, dropped (and disconnected) before the server stops.
    macsim::display::setBackend(macsim::display::makeXBackend(session->display()));
    macsim::tcc::reset();
    macsim::tcc::set("screen", macsim::tcc::state_e::granted);
  }
  void TearDown() override {
    for (const auto pid : helpers) {
      ::kill(pid, SIGTERM);
    }
    macsim::display::setBackend(nullptr);
    macsim::tcc::reset();
  }

  // A window of another process; its id once the window manager lists it.
  std::uint32_t open_helper(const std::string& title, const std::string& geometry,
                            std::vector<std::string> extra = {},
                            const std::string& program = TF_WINDOW_HELPER,
                            const char* bundle_id = nullptr) {
    std::vector<std::string> argv{program, "--title", title, "--geometry", geometry};
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (bundle_id != nullptr) {
      ::setenv("TALLOWFEN_MACSIM_BUNDLE_ID", bundle_id, 1);
    }
    const auto pid = session->spawn(argv);
    ::unsetenv("TALLOWFEN_MACSIM_BUNDLE_ID");
    if (pid <= 0) {
      return 0;
    }
    helpers.push_back(pid);
    std::uint32_t id = 0;
    eventually_uncached([&] {
      for (const auto& w : mw::read(0, 0, false)) {
        if (w.title == title) {
          id = w.id;
          return true;
        }
      }
      return false;
    });
    return id;
  }

  // Where the X server says the client area is (xwininfo; xdotool's own geometry adds
  // the frame offset twice).
  geometry_t geometry_of(std::uint32_t id) {
    const auto out = session->run({"xwininfo", "-id", std::to_string(id)}).output;
    geometry_t g;
    std::istringstream lines{out};
    std::string line;
    const auto value_after = [](const std::string& text, const std::string& label) {
      const auto at = text.find(label);
      return at == std::string::npos
                 ? std::optional<int>{}
                 : std::optional<int>{std::atoi(text.c_str() + at + label.size())};
    };
    while (std::getline(lines, line)) {
      if (auto v = value_after(line, "Absolute upper-left X:")) {
        g.x = *v;
      } else if (auto v = value_after(line, "Absolute upper-left Y:")) {
        g.y = *v;
      } else if (auto v = value_after(line, "Width:")) {
        g.width = *v;
      } else if (auto v = value_after(line, "Height:")) {
        g.height = *v;
      }
    }
    return g;
  }

  void activate(std::uint32_t id) {
    session->xdotool({"windowactivate", "--sync", std::to_string(id)});
  }

  static tf::testsupport::x_session_t* session;
  std::vector<pid_t> helpers;
};

tf::testsupport::x_session_t* window_list::session = nullptr;

TEST_F(window_list, offers_other_programs_windows_front_to_back) {
  const auto alpha = open_helper("alpha", "300x200+100+100");
  const auto beta = open_helper("beta", "200x150+500+100");
  const auto narrow = open_helper("narrow", "39x200+800+100");
  const auto ghost = open_helper("ghost", "200x200+900+100", {"--opacity", "0"});
  const auto dock = open_helper("dock", "400x60+0+800", {"--type", "dock"});
  const auto product =
      open_helper("product", "200x200+100+400", {}, TF_WINDOW_HELPER, "dev.tallowfen.player");
  // A program named like the classic player is never offered.
  const auto player_dir = std::filesystem::path{::testing::TempDir()} / "player_copy";
  std::filesystem::create_directories(player_dir);
  const auto player = player_dir / "Tallowfen Player";
  std::filesystem::copy_file(TF_WINDOW_HELPER, player,
                             std::filesystem::copy_options::overwrite_existing);
  const auto hidden = open_helper("hidden", "200x200+400+400", {}, player.string());
  const auto mine = session->create_window(
      {.x = 700, .y = 400, .width = 200, .height = 200, .rgb = 0x00ff00, .title = "mine"});
  for (const auto id : {alpha, beta, narrow, ghost, dock, product, hidden}) {
    ASSERT_NE(id, 0u);
  }
  ASSERT_NE(mine, 0u);

  activate(alpha);
  ASSERT_TRUE(eventually_uncached([&] { return guest_input_policy::is_foreground(alpha); }));
  auto titles = [] {
    std::vector<std::string> out;
    for (const auto& w : webrtc_sources::list_windows()) {
      out.push_back(w.title);
    }
    return out;
  };
  EXPECT_EQ(titles(), (std::vector<std::string>{"alpha", "beta"}));
  activate(beta);
  ASSERT_TRUE(eventually_uncached([&] { return guest_input_policy::is_foreground(beta); }));
  EXPECT_EQ(titles(), (std::vector<std::string>{"beta", "alpha"}));
  EXPECT_FALSE(guest_input_policy::is_foreground(alpha));
  EXPECT_FALSE(guest_input_policy::is_foreground(0));

  // Described with application details.
  const auto described = webrtc_sources::describe_window(alpha);
  ASSERT_TRUE(described);
  EXPECT_EQ(described->id, std::to_string(alpha));
  EXPECT_EQ(described->exe, std::filesystem::path{TF_WINDOW_HELPER}.filename().string());
  EXPECT_GT(described->pid, 0);
  EXPECT_TRUE(webrtc_sources::window_is_shareable(alpha));
  for (const auto id : {narrow, ghost, dock, product, hidden, static_cast<std::uint32_t>(mine)}) {
    EXPECT_FALSE(webrtc_sources::describe_window(id)) << id;
    EXPECT_FALSE(webrtc_sources::window_is_shareable(id)) << id;
  }
  const auto product_info = mw::find(product);
  ASSERT_TRUE(product_info);
  EXPECT_EQ(product_info->bundle_id, "dev.tallowfen.player");
  EXPECT_EQ(mw::find(hidden)->exe, "Tallowfen Player");
  EXPECT_EQ(mw::find(dock)->layer, 20);
  EXPECT_DOUBLE_EQ(mw::find(ghost)->alpha, 0.0);

  // Window capture: any normal window of another visible program, titles and sizes aside.
  EXPECT_TRUE(webrtc_sources::window_capture_supported(0));
  EXPECT_TRUE(webrtc_sources::window_capture_supported(alpha));
  EXPECT_TRUE(webrtc_sources::window_capture_supported(narrow));
  EXPECT_FALSE(webrtc_sources::window_capture_supported(dock));
  EXPECT_FALSE(webrtc_sources::window_capture_supported(mine));
  EXPECT_FALSE(webrtc_sources::window_capture_supported(hidden));
  EXPECT_FALSE(webrtc_sources::window_capture_supported(std::uint64_t{1} << 32));

  // The owner's start time names the process.
  const auto state = webrtc_sources::window_state(alpha);
  EXPECT_TRUE(state.exists);
  EXPECT_EQ(state.started_us, mw::process_start(state.pid));
  const auto now_us = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  EXPECT_GT(state.started_us, static_cast<std::uint64_t>(now_us) - 600'000'000u);
  EXPECT_LE(state.started_us, static_cast<std::uint64_t>(now_us) + 1'000'000u);
  EXPECT_EQ(mw::process_start(0), 0u);
  EXPECT_EQ(mw::process_start(-5), 0u);

  // The foreground program is the active window's.
  EXPECT_EQ(webrtc_sources::foreground_program(),
            std::filesystem::path{TF_WINDOW_HELPER}.filename().string());
  const auto foreground = webrtc_sources::foreground_window();
  ASSERT_TRUE(foreground);
  EXPECT_EQ(std::filesystem::path{foreground->first}.filename(),
            std::filesystem::path{TF_WINDOW_HELPER}.filename());
  EXPECT_FALSE(foreground->second);
}

TEST_F(window_list, without_screen_recording_access_nothing_is_offered) {
  const auto alpha = open_helper("alpha", "300x200+100+100");
  ASSERT_NE(alpha, 0u);
  macsim::tcc::set("screen", macsim::tcc::state_e::denied);
  EXPECT_TRUE(webrtc_sources::list_windows().empty());
  EXPECT_FALSE(webrtc_sources::describe_window(alpha));
  EXPECT_FALSE(webrtc_sources::window_capture_supported(0));
  EXPECT_FALSE(webrtc_sources::window_is_shareable(alpha));
  // The state needs no access.
  EXPECT_TRUE(webrtc_sources::window_state(alpha).exists);

  for (const std::uint64_t id : {std::uint64_t{0}, std::uint64_t{1} << 32}) {
    macsim::tcc::set("screen", macsim::tcc::state_e::granted);
    EXPECT_FALSE(webrtc_sources::describe_window(id));
    const auto state = webrtc_sources::window_state(id);
    EXPECT_FALSE(state.exists);
    EXPECT_EQ(state.pid, 0);
    EXPECT_FALSE(state.bounds);
    EXPECT_FALSE(guest_input_policy::window_bounds(id));
  }
  EXPECT_FALSE(webrtc_sources::program_path(std::uint64_t{1} << 32));
  EXPECT_EQ(webrtc_sources::program_path(static_cast<std::uint64_t>(::getpid())),
            std::filesystem::read_symlink("/proc/self/exe").string());
}

TEST_F(window_list, bounds_follow_moves_and_minimising) {
  const auto alpha = open_helper("alpha", "300x200+100+100");
  ASSERT_NE(alpha, 0u);
  session->xdotool({"windowmove", "--sync", std::to_string(alpha), "400", "250"});
  activate(alpha);
  ASSERT_TRUE(eventually_uncached([&] { return guest_input_policy::is_foreground(alpha); }));

  const auto g = geometry_of(alpha);
  const auto bounds = guest_input_policy::window_bounds(alpha);
  ASSERT_TRUE(bounds);
  EXPECT_EQ(*bounds, (platf::crop_rect_t{g.x, g.y, g.width, g.height}));
  EXPECT_EQ(guest_input_policy::foreground_bounds(), bounds);
  EXPECT_EQ(guest_input_policy::input_origin(), (guest_input_policy::point_t{0, 0}));
  EXPECT_FALSE(guest_input_policy::cursor_clip());
  EXPECT_FALSE(guest_input_policy::confinement_supported());

  const guest_input_policy::point_t inside{g.x + 10, g.y + 10};
  const guest_input_policy::point_t outside{g.x - 10, g.y + 10};
  EXPECT_TRUE(guest_input_policy::is_window_at(alpha, inside));
  EXPECT_FALSE(guest_input_policy::is_window_at(alpha, outside));
  EXPECT_FALSE(guest_input_policy::is_window_at(0, inside));

  // The pointer, in desktop coordinates.
  session->xdotool({"mousemove", "--sync", "321", "123"});
  EXPECT_EQ(guest_input_policy::cursor_position(), (guest_input_policy::point_t{321, 123}));

  auto state = webrtc_sources::window_state(alpha);
  EXPECT_TRUE(state.exists);
  EXPECT_FALSE(state.minimized);
  EXPECT_EQ(state.bounds, bounds);
  EXPECT_FALSE(state.display_id.empty());

  session->xdotool({"windowminimize", "--sync", std::to_string(alpha)});
  ASSERT_TRUE(eventually_uncached([&] { return webrtc_sources::window_state(alpha).minimized; }));
  state = webrtc_sources::window_state(alpha);
  EXPECT_TRUE(state.exists);
  EXPECT_FALSE(state.bounds);
  EXPECT_FALSE(guest_input_policy::window_bounds(alpha));
  EXPECT_FALSE(webrtc_sources::list_windows().size() > 0 &&
               webrtc_sources::list_windows().front().title == "alpha");
}

TEST_F(window_list, desktop_coordinates_start_at_the_left_most_display) {
  const auto window = open_helper("right", "200x150+2000+100");
  ASSERT_NE(window, 0u);
  const auto g = geometry_of(window);

  auto displays = std::make_shared<macsim::display::fake_backend_t>();
  auto add = [&](std::uint32_t id, bool main, double x, std::size_t width) {
    macsim::display::fake_backend_t::display_t d;
    d.id = id;
    d.main = main;
    d.x = x;
    d.modes = {{1, width, 1080, width, 1080, 60.0, true}};
    d.current_mode = 1;
    displays->addDisplay(d);
  };
  add(1, true, 0, 1920);
  add(2, false, 1920, 1920);
  macsim::display::setBackend(displays);

  auto bounds = guest_input_policy::window_bounds(window);
  ASSERT_TRUE(bounds);
  EXPECT_EQ(bounds->x, g.x);
  EXPECT_EQ(webrtc_sources::window_state(window).display_id, "2");
  EXPECT_EQ(mw::display_at({g.x * 1.0, 0, 10, 10}), 2u);
  EXPECT_EQ(mw::display_at({5000, 0, 10, 10}), 0u);

  add(3, false, -1280, 1280);
  bounds = guest_input_policy::window_bounds(window);
  ASSERT_TRUE(bounds);
  EXPECT_EQ(bounds->x, g.x + 1280);
  EXPECT_EQ(guest_input_policy::input_origin(), (guest_input_policy::point_t{-1280, 0}));
  const auto desktop = mw::desktop();
  EXPECT_DOUBLE_EQ(desktop.x, -1280);
  EXPECT_DOUBLE_EQ(desktop.width, 1280 + 3840);
}

} // namespace
