// The window's tools view under a private X server: the first stream's tools and coach make
// it from the run's set-up, a later stream rebinds it, status lines reach it and the exit
// drops it. Opened with a click on its tab, the bar shows in the window's own pixels over the
// video.

#include <gtest/gtest.h>

#include <Metal/macsim_gl_worker.h>

#include <QuartzCore/QuartzCore.h>

#include <mutex>
#include <thread>

#include "kp_window/app.h"
#include "kp_window/video_surface.h"
#include "window_loop.h"
#include "xwd_pixel.h"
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
      if (view->mic().kind == MicFact::Off) s.note = view->mic().reason;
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
  setup.mic = {kp_coach::tools::MicFact::Muted, {}};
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

namespace {

struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
};

// Where the bar's tab and bar lie in the last frame, read on the main thread after each step.
class BarProbe final : public shell::ApplicationHandler {
public:
  explicit BarProbe(window::App& app) : app_(app) {}
  void resumed(shell::ActiveLoop& loop) override {
    app_.resumed(loop);
    record();
  }
  void window_event(shell::ActiveLoop& loop, std::uint32_t id, const shell::WindowEvent& e) override {
    app_.window_event(loop, id, e);
    record();
  }
  void user_event(shell::ActiveLoop& loop, std::unique_ptr<shell::UserPayload> payload) override {
    app_.user_event(loop, std::move(payload));
    record();
  }
  void about_to_wait(shell::ActiveLoop& loop) override {
    app_.about_to_wait(loop);
    record();
  }

  std::optional<Rect> tab() {
    std::lock_guard lock(mutex_);
    return tab_;
  }
  // The bar once it is open.
  std::optional<Rect> open_bar() {
    std::lock_guard lock(mutex_);
    return bar_;
  }

private:
  void record() {
    auto* view = app_.tools_view();
    if (!view) return;
    std::lock_guard lock(mutex_);
    bar_.reset();
    // The hit areas: a panel's rectangle also holds its shadow.
    using kp_coach::tools::Target;
    for (const auto& h : view->ui().last.hits) {
      if (h.target.tag == Target::Tab) tab_ = Rect{h.x, h.y, h.w, h.h};
      if (h.target.tag == Target::Bar && view->ui().open) bar_ = Rect{h.x, h.y, h.w, h.h};
    }
  }

  window::App& app_;
  std::mutex mutex_;
  std::optional<Rect> tab_, bar_;
};

template <typename F>
auto wait_for(F&& f, std::chrono::milliseconds within) -> decltype(f()) {
  const auto until = std::chrono::steady_clock::now() + within;
  for (;;) {
    auto value = f();
    if (value || std::chrono::steady_clock::now() > until) return value;
    std::this_thread::sleep_for(20ms);
  }
}

// Each channel within a few steps of the other's.
bool near(std::uint32_t a, std::uint32_t b) {
  for (int shift = 0; shift < 24; shift += 8) {
    const int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
    if (d < -4 || d > 4) return false;
  }
  return true;
}

} // namespace

TEST(WindowTools, ClickedTabOpensTheBarOverTheVideoInTheWindowsPixels) {
  kp_window_tests::window_loop_t ground;
  ASSERT_TRUE(ground.ok()) << ground.error();
  auto& loop = ground.loop();
  auto& surface = ground.surface;
  window::App app({"Bar \xE2\x80\x94 Kestrove", std::pair<std::uint32_t, std::uint32_t>{400, 600}, false}, surface,
                  std::nullopt, tools_view::ToolsSetup{});
  BarProbe probe(app);

  std::uint32_t inside = 0, corner = 0, before = 0;
  std::string failure;
  std::thread driver([&] {
    const auto done = [&] { surface->post(window::ui_event::Exit{0}); };
    const auto fail = [&](const char* why) {
      failure = why;
      done();
    };
    const std::shared_ptr<CAMetalLayer> layer = surface->target(10s);
    if (!layer) return fail("no layer");
    auto device = MTLCreateSystemDefaultDevice();
    layer->setDevice(device);
    auto drawable = layer->nextDrawable();
    if (!drawable) return fail("no drawable");
    auto buffer = device->newCommandQueue()->commandBuffer();
    MTLRenderPassDescriptor pass;
    pass.colorAttachments[0].texture = drawable->texture();
    pass.colorAttachments[0].loadAction = MTLLoadAction::Clear;
    pass.colorAttachments[0].clearColor = {0.8, 0.2, 0.0, 1};
    buffer->renderCommandEncoderWithDescriptor(pass)->endEncoding();
    buffer->presentDrawable(drawable);
    buffer->commit();
    buffer->waitUntilCompleted();

    const std::string id = std::to_string(layer->macsim_x11Window());
    const auto shot = [&] { return ground.x.run({"xwd", "-silent", "-id", id}).output; };
    before = kp_window_tests::xwd_pixel(shot(), 200, 300);
    if (probe.tab()) return fail("a tab before the stream");

    surface->post(window::ui_event::Stream{make_tools(), std::make_shared<coach::CoachStream>()});
    const auto shown_tab = wait_for([&] { return probe.tab(); }, 20s);
    if (!shown_tab) return fail("no tab");
    const int tx = int(shown_tab->x + shown_tab->w / 2), ty = int(shown_tab->y + shown_tab->h / 2);
    ground.x.xdotool({"mousemove", "--window", id, std::to_string(tx), std::to_string(ty)});
    ground.x.xdotool({"click", "1"});
    const auto bar = wait_for([&] { return probe.open_bar(); }, 20s);
    if (!bar) return fail("the bar did not open");

    // A point of the bar's own background, left of its first tile and clear of its corners.
    const auto px = std::size_t(bar->x + 4), py = std::size_t(bar->y + bar->h / 2);
    // The dark theme's surface, 94 % over the video.
    const std::uint32_t expected = 0x21171D;
    wait_for(
        [&] {
          const auto dump = shot();
          inside = kp_window_tests::xwd_pixel(dump, px, py);
          corner = kp_window_tests::xwd_pixel(dump, 5, 5);
          return near(inside, expected);
        },
        20s);
    done();
  });
  EXPECT_EQ(loop.run(probe), std::nullopt);
  driver.join();
  EXPECT_EQ(failure, "");
  EXPECT_EQ(before, 0xcc3300u); // the video alone
  EXPECT_TRUE(near(inside, 0x21171D)) << std::hex << inside;
  EXPECT_EQ(corner, 0xcc3300u); // the video still shows around the bar
  surface->set_proxy(std::nullopt);
  surface->with_state([](window::VideoSurface::State& s) { s.layer.reset(); });
}
