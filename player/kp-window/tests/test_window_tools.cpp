// The window's tools view under a private X server: the first stream's tools and coach make
// it from the run's set-up, a later stream rebinds it, status lines reach it and the exit
// drops it.

#include <gtest/gtest.h>

#include <Metal/macsim_gl_worker.h>

#include <thread>

#include "kp_window/app.h"
#include "kp_window/video_surface.h"
#include "window_loop.h"
#include "x_session.h"

using namespace std::chrono_literals;
using namespace kestrove_player;
namespace shell = macsim::shell;

namespace {

// What the App's tools view looked like after each user event, read on the main thread.
struct Seen {
  bool exists = false;
  std::optional<bool> mic_muted;
  std::shared_ptr<session_tools::StreamTools> tools;
  std::string note;
};

class Probe final : public shell::ApplicationHandler {
public:
  explicit Probe(window::App& app) : app_(app) {}
  void resumed(shell::ActiveLoop& loop) override { app_.resumed(loop); }
  void window_event(shell::ActiveLoop& loop, std::uint32_t id, const shell::WindowEvent& e) override {
    app_.window_event(loop, id, e);
  }
  void user_event(shell::ActiveLoop& loop, std::unique_ptr<shell::UserPayload> payload) override {
    app_.user_event(loop, std::move(payload));
    Seen s;
    if (auto* view = app_.tools_view()) {
      s.exists = true;
      using kp_coach::tools::MicFact;
      const auto kind = view->ui().facts.mic.kind;
      if (kind == MicFact::Muted || kind == MicFact::Live) s.mic_muted = kind == MicFact::Muted;
      s.tools = view->tools();
      if (const auto* note = std::get_if<std::string>(&view->setup().microphone)) s.note = *note;
    }
    seen.push_back(std::move(s));
  }
  void about_to_wait(shell::ActiveLoop& loop) override { app_.about_to_wait(loop); }
  std::vector<Seen> seen;

private:
  window::App& app_;
};

std::shared_ptr<session_tools::StreamTools> make_tools() {
  return std::make_shared<session_tools::StreamTools>("/nonexistent", "the host", std::nullopt, nullptr, nullptr,
                                                      nullptr, nullptr);
}

} // namespace

TEST(WindowTools, StreamsMakeAndRebindTheToolsViewAndTheExitDropsIt) {
  kp_window_tests::window_loop_t ground;
  ASSERT_TRUE(ground.ok()) << ground.error();
  auto& loop = ground.loop();
  auto& surface = ground.surface;

  auto first = make_tools(), second = make_tools();
  auto coach = std::make_shared<coach::CoachStream>();
  std::thread driver([&] {
    ASSERT_TRUE(surface->target(10s));
    surface->post(window::ui_event::Stream{first, nullptr}); // without a coach stream: no view
    surface->post(window::ui_event::Stream{first, coach});
    surface->post(window::ui_event::Status{{{"event", "mic"}, {"state", "live"}}});
    surface->post(window::ui_event::Stream{second, coach});
    surface->post(window::ui_event::Exit{0});
  });
  tools_view::ToolsSetup setup;
  setup.microphone = tools_view::ToolsSetup::MicOffered{true};
  window::App app({"Tools \xE2\x80\x94 Kestrove", std::pair<std::uint32_t, std::uint32_t>{400, 600}, false}, surface,
                  std::nullopt, setup);
  Probe probe(app);
  EXPECT_EQ(loop.run(probe), std::nullopt);
  driver.join();

  ASSERT_EQ(probe.seen.size(), 5U);
  EXPECT_FALSE(probe.seen[0].exists);
  EXPECT_TRUE(probe.seen[1].exists);
  EXPECT_EQ(probe.seen[1].tools, first);
  EXPECT_EQ(probe.seen[1].mic_muted, std::optional<bool>(true)); // the run's set-up
  EXPECT_EQ(probe.seen[2].mic_muted, std::optional<bool>(false));
  EXPECT_EQ(probe.seen[3].tools, second);
  EXPECT_EQ(probe.seen[3].mic_muted, std::optional<bool>(false)); // the same bar, rebound
  EXPECT_FALSE(probe.seen[4].exists);
  EXPECT_EQ(app.exit_code(), 0);
  surface->set_proxy(std::nullopt);
  surface->with_state([](window::VideoSurface::State& s) { s.layer.reset(); });
}

// A stream window made without the run's set-up (none was left) notes why the microphone
// is not offered.
TEST(WindowTools, WithoutASetUpTheMicrophoneIsNotOffered) {
  kp_window_tests::window_loop_t ground;
  ASSERT_TRUE(ground.ok()) << ground.error();
  auto& loop = ground.loop();
  auto& surface = ground.surface;
  std::thread driver([&] {
    ASSERT_TRUE(surface->target(10s));
    surface->post(window::ui_event::Stream{make_tools(), std::make_shared<coach::CoachStream>()});
    surface->post(window::ui_event::Exit{3});
  });
  window::App app({"Tools \xE2\x80\x94 Kestrove", std::pair<std::uint32_t, std::uint32_t>{400, 600}, false}, surface,
                  std::nullopt);
  Probe probe(app);
  EXPECT_EQ(loop.run(probe), std::nullopt);
  driver.join();
  ASSERT_EQ(probe.seen.size(), 2U);
  EXPECT_TRUE(probe.seen[0].exists);
  EXPECT_EQ(probe.seen[0].mic_muted, std::nullopt);
  EXPECT_EQ(probe.seen[0].note, "Mic isn\xE2\x80\x99t in this Player on this computer yet");
  EXPECT_EQ(app.exit_code(), 3);
  surface->set_proxy(std::nullopt);
  surface->with_state([](window::VideoSurface::State& s) { s.layer.reset(); });
}
