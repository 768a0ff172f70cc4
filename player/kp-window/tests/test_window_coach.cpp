// The window's coach view under a private X server: a stream with a coach shows its marks as
// layers over the video on the window's host layer and reports the marks status to the
// session; the coach's wake-up and the view's own deadline redraw them, and stopping the
// stream's input takes them off.

#include <gtest/gtest.h>

#include <Metal/macsim_gl_worker.h>

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>
#include <future>
#include <string>
#include <thread>

#include "gs_session/tallowfen.h"
#include "kp_window/app.h"
#include "kp_window/video_surface.h"
#include "window_loop.h"
#include "x_session.h"

using namespace std::chrono_literals;
using namespace kestrove_player;
namespace shell = macsim::shell;

namespace {

struct CoachSeen {
  bool view = false;
  std::size_t host_sublayers = 0;
  bool marks_shown = false; // the coach's root layer shows something
  bool host_flipped = false;
};

class CoachProbe final : public shell::ApplicationHandler {
public:
  explicit CoachProbe(window::App& app) : app_(app) {}
  void resumed(shell::ActiveLoop& loop) override { app_.resumed(loop); }
  void window_event(shell::ActiveLoop& loop, std::uint32_t id, const shell::WindowEvent& e) override {
    app_.window_event(loop, id, e);
  }
  void user_event(shell::ActiveLoop& loop, std::unique_ptr<shell::UserPayload> payload) override {
    app_.user_event(loop, std::move(payload));
    CoachSeen s;
    s.view = app_.coach_view() != nullptr;
    if (const auto& host = app_.host_layer()) {
      const auto subs = host->sublayers();
      s.host_sublayers = subs.size();
      s.marks_shown = !subs.empty() && !subs.back()->isHidden() && !subs.back()->sublayers().empty();
      s.host_flipped = host->isGeometryFlipped();
    }
    seen.push_back(s);
    if (seen.size() == 1) first.set_value();
  }
  void about_to_wait(shell::ActiveLoop& loop) override {
    app_.about_to_wait(loop);
    // The loop's own redraws, with no event behind them: the marks once shown are gone.
    if (!cleared_set_ && !seen.empty() && seen.front().marks_shown) {
      if (const auto& host = app_.host_layer()) {
        const auto subs = host->sublayers();
        if (subs.empty() || subs.back()->isHidden() || subs.back()->sublayers().empty()) {
          cleared_set_ = true;
          cleared.set_value();
        }
      }
    }
  }
  std::vector<CoachSeen> seen;
  std::promise<void> first;   // the first user event is handled
  std::promise<void> cleared; // the loop, waking by itself, drew the shown marks away

private:
  window::App& app_;
  bool cleared_set_ = false;
};

gs_session::tallowfen::CoachPointers host_pointer(std::uint8_t id, std::uint8_t flags, std::uint16_t seq) {
  gs_session::tallowfen::CoachPointer p;
  p.byte0 = id;
  p.byte1 = flags;
  p.value2 = seq;
  p.value4 = 30000;
  p.value6 = 30000;
  gs_session::tallowfen::CoachPointers all;
  all.pointers.push_back(p);
  return all;
}

// A running coach of a 1280 × 720 stream whose roster names the host.
std::shared_ptr<coach::CoachStream> started_coach() {
  auto coach = std::make_shared<coach::CoachStream>();
  coach->client = kp_coach::client::Client::create();
  coach->frame_width = 1280;
  coach->frame_height = 720;
  const std::uint64_t now = coach::raw_uptime_ms();
  coach->client->start(true, nullptr, now);
  kp_coach::client::Roster roster;
  roster.flags = 0x03;
  roster.you = 5;
  kp_coach::client::RosterEntry host;
  host.id = 0;
  host.name = "Hostname";
  host.rights = 3;
  roster.entries.push_back(host);
  coach->client->receive_roster(roster, now);
  return coach;
}

} // namespace

TEST(WindowCoach, MarksShowOnTheHostLayerAndLeaveWithTheStreamsInput) {
  kp_window_tests::window_loop_t ground;
  ASSERT_TRUE(ground.ok()) << ground.error();
  auto& loop = ground.loop();
  auto& surface = ground.surface;

  auto coach = started_coach();
  coach->client->receive_pointers(host_pointer(0, 1, 1), coach::raw_uptime_ms());

  auto [sender, receiver] = kestrove_player::channel::make<session::Input>();
  window::App app({"Coach \xE2\x80\x94 Kestrove", std::pair<std::uint32_t, std::uint32_t>{640, 360}, false}, surface,
                  sender);
  CoachProbe probe(app);
  auto shown = probe.first.get_future();
  std::thread driver([&, coach] {
    ASSERT_TRUE(surface->target(10s));
    surface->post(window::ui_event::Stream{nullptr, coach});
    shown.wait();
    // The pointer is hidden: the coach wakes the window, which redraws without it.
    coach->client->receive_pointers(host_pointer(0, 0, 2), coach::raw_uptime_ms() - 400);
    surface->post(window::ui_event::Coach{});
    auto ack = std::make_shared<window::Ack>();
    surface->post(window::ui_event::StopInput{ack});
    surface->post(window::ui_event::Exit{0});
  });
  setenv("KESTROVE_PLAYER_DEBUG", "1", 1);
  // Standard error into a file of the test's own while the loop runs.
  // Named by the process: other runs of this program may share the temporary folder.
  const std::string err_path = testing::TempDir() + "window-coach-stderr-" + std::to_string(::getpid()) + ".txt";
  std::fflush(stderr);
  const int saved = ::dup(2);
  const int file = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  ::dup2(file, 2);
  ::close(file);
  EXPECT_EQ(loop.run(probe), std::nullopt);
  driver.join();
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  std::ifstream in(err_path);
  const std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(err_path.c_str());
  unsetenv("KESTROVE_PLAYER_DEBUG");

  ASSERT_EQ(probe.seen.size(), 4U);
  EXPECT_TRUE(probe.seen[0].view);
  EXPECT_TRUE(probe.seen[0].host_flipped);
  EXPECT_EQ(probe.seen[0].host_sublayers, 1U);
  EXPECT_TRUE(probe.seen[0].marks_shown); // the host's pointer and its tag
  EXPECT_TRUE(probe.seen[1].view);
  EXPECT_FALSE(probe.seen[1].marks_shown); // faded out by the time of the wake
  EXPECT_FALSE(probe.seen[2].view);
  EXPECT_EQ(probe.seen[2].host_sublayers, 0U);
  EXPECT_NE(err.find("coach: layer above the Metal layer, backing geometryFlipped=true\n"), std::string::npos) << err;
  EXPECT_NE(err.find("coach: most in one scene: inks 0, rings 0, pointers 1, tags 1, edge markers 0\n"),
            std::string::npos)
      << err;

  // The session heard the marks status once, for the first update: nothing it reports changed.
  std::vector<nlohmann::json> marks;
  while (auto input = receiver.try_recv()) {
    if (const auto* s = std::get_if<session::input::Stream>(&*input)) {
      if (const auto* e = std::get_if<session::stream_event::Event>(&s->event); e && e->name == "marks")
        marks.push_back(e->fields);
    }
  }
  ASSERT_EQ(marks.size(), 1U);
  EXPECT_EQ(marks[0]["available"], true);
  EXPECT_EQ(marks[0]["people"][0]["kind"], "host");
}

// A ping's rings run on the view's own deadline: the loop redraws them without any event and
// they are gone when the ping is over.
TEST(WindowCoach, RingsRunOnTheViewsDeadlineWithoutEvents) {
  kp_window_tests::window_loop_t ground;
  ASSERT_TRUE(ground.ok()) << ground.error();
  auto& loop = ground.loop();
  auto& surface = ground.surface;
  auto coach = started_coach();
  // The view's marks time stands still until the test moves it, so a busy machine cannot end
  // the ping before the first drawing; the loop still wakes on the real clock.
  std::atomic<std::uint64_t> now{coach::raw_uptime_ms()};
  const coach::ViewClock clock{[&now] { return now.load(); }, [] { return std::chrono::steady_clock::now(); }};
  // A ping that arrived 500 ms ago: its last ring ends 100 ms from now.
  gs_session::tallowfen::CoachInkRelay ping;
  ping.value1 = 1;
  ping.points.push_back({30000, 30000});
  coach->client->receive_ink(ping, now.load() - 500);

  window::App app({"Coach \xE2\x80\x94 Kestrove", std::pair<std::uint32_t, std::uint32_t>{640, 360}, false}, surface,
                  std::nullopt, std::nullopt, clock);
  CoachProbe probe(app);
  auto shown = probe.first.get_future();
  auto cleared = probe.cleared.get_future();
  std::thread driver([&, coach] {
    ASSERT_TRUE(surface->target(10s));
    surface->post(window::ui_event::Stream{nullptr, coach});
    shown.wait();
    // Past the ping's end: the view's next deadline, 100 ms on, finds it over.
    now += 200;
    EXPECT_EQ(cleared.wait_for(60s), std::future_status::ready) << "the loop never drew the ended ping away";
    surface->post(window::ui_event::Tools{}); // not the coach's: only shows what the loop drew
    surface->post(window::ui_event::Exit{0});
  });
  EXPECT_EQ(loop.run(probe), std::nullopt);
  driver.join();
  ASSERT_EQ(probe.seen.size(), 3U);
  EXPECT_TRUE(probe.seen[0].marks_shown);
  EXPECT_TRUE(probe.seen[1].view);
  EXPECT_FALSE(probe.seen[1].marks_shown);
}
