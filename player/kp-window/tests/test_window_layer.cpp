// The player's window and its Metal layer under a private X server: the layer handed to other
// threads is on the shell's window at the window's size, what is drawn on it shows in that
// window, and a resize reaches the layer's drawable size. The window's size, scale and state
// answer while the GL worker is busy, and a resize's event finds them already changed.

#include <gtest/gtest.h>

#include <Metal/macsim_gl_worker.h>
#include <QuartzCore/QuartzCore.h>

#include <future>
#include <optional>
#include <tuple>
#include <thread>

#include "kp_window/app.h"
#include "kp_window/video_surface.h"
#include "video_frame.h"
#include "window_loop.h"
#include "xwd_pixel.h"
#include "x_session.h"

using namespace std::chrono_literals;
using namespace kestrove_player;
namespace shell = macsim::shell;

namespace {

using kp_window_tests::xwd_pixel;

const std::string title = "Layer Room \xE2\x80\x94 Kestrove";

// Runs on a thread of its own while the event loop runs, as the stream's threads do.
void check_layer(const tf::testsupport::x_session_t& x, window::VideoSurface& surface) {
  const auto screen = surface.screen(10s);
  ASSERT_TRUE(screen);
  const std::shared_ptr<CAMetalLayer> layer = surface.target(10s);
  ASSERT_TRUE(layer);
  ASSERT_NE(layer->macsim_x11Window(), 0u);
  const std::string id = std::to_string(layer->macsim_x11Window());
  EXPECT_EQ(x.xdotool({"getwindowname", id}).output, title + "\n");
  EXPECT_EQ(layer->drawableSize().width, 400);
  EXPECT_EQ(layer->drawableSize().height, 600);
  EXPECT_EQ(screen->inner_width, 400u);
  EXPECT_EQ(layer->contentsScale(), 1.0);

  const auto drawable = kp_window_tests::present_video_frame(layer);
  ASSERT_TRUE(drawable);
  EXPECT_GT(drawable->presentedTime(), 0.0);
  const auto shot = x.run({"xwd", "-silent", "-id", id});
  ASSERT_EQ(shot.status, 0);
  EXPECT_EQ(xwd_pixel(shot.output, 200, 300), 0xcc3300u);
  EXPECT_EQ(xwd_pixel(shot.output, 0, 0), 0xcc3300u);

  ASSERT_EQ(x.xdotool({"windowsize", id, "500", "650"}).status, 0);
  for (int i = 0; i < 100 && layer->drawableSize().width != 500; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(layer->drawableSize().width, 500);
  EXPECT_EQ(layer->drawableSize().height, 650);
}

} // namespace

TEST(WindowLayer, DrawnPicturesShowInThePlayerWindowAndFollowItsSize) {
  kp_window_tests::window_loop_t ground;
  ASSERT_TRUE(ground.ok()) << ground.error();
  auto& loop = ground.loop();
  auto& surface = ground.surface;

  std::thread checker([&] {
    check_layer(ground.x, *surface);
    surface->post(window::ui_event::Exit{5});
  });
  {
    window::App app({title, std::pair<std::uint32_t, std::uint32_t>{400, 600}, false}, surface, std::nullopt);
    EXPECT_EQ(loop.run(app), std::nullopt);
    EXPECT_EQ(app.exit_code(), 5);
  }
  checker.join();
  // The layer outlives the window: nothing is shown any more, and nothing breaks.
  const auto layer = surface->target(0s);
  ASSERT_TRUE(layer);
  auto drawable = layer->nextDrawable();
  ASSERT_TRUE(drawable);
  std::promise<double> presented;
  drawable->addPresentedHandler([&](CAMetalDrawable& d) { presented.set_value(d.presentedTime()); });
  drawable->present();
  auto shown = presented.get_future();
  ASSERT_EQ(shown.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(shown.get(), 0.0);
}

namespace {

// Makes one window; reads it from another thread while a task holds the GL worker, then
// resizes it and reads it again when the resize's event comes.
class window_reads_t final : public shell::ApplicationHandler {
public:
  explicit window_reads_t(const tf::testsupport::x_session_t& x) : x_(x) {}

  void resumed(shell::ActiveLoop& loop) override {
    deadline_ = std::chrono::steady_clock::now() + 60s;
    loop.set_wait_until(deadline_);
    shell::WindowAttributes attributes;
    attributes.title = "Busy Room";
    attributes.inner_size = std::pair<std::uint32_t, std::uint32_t>{320, 240};
    auto created = loop.create_window(attributes);
    if (auto* error = std::get_if<std::string>(&created)) {
      error_ = *error;
      loop.exit();
      return;
    }
    window_ = std::move(std::get<std::unique_ptr<shell::Window>>(created));
    auto worker = macsim::mtl::shared_worker(nullptr);
    if (!worker) {
      error_ = "no GL worker";
      loop.exit();
      return;
    }
    // The worker busy as with a slow frame: the reads must not wait for it.
    std::promise<void> holding, release;
    auto released = release.get_future().share();
    worker->post([&holding, released] {
      holding.set_value();
      released.wait();
    });
    holding.get_future().wait();
    auto reads = std::async(std::launch::async, [this] {
      return std::tuple{window_->inner_size(), window_->scale_factor(), window_->is_fullscreen(),
                        window_->is_minimized()};
    });
    answered_while_busy = reads.wait_for(30s) == std::future_status::ready;
    release.set_value();
    busy_reads = reads.get();
    const std::string id = x_.xdotool({"search", "--name", "Busy Room"}).output;
    x_.xdotool({"windowsize", id.substr(0, id.find('\n')), "400", "300"});
  }

  void window_event(shell::ActiveLoop& loop, std::uint32_t, const shell::WindowEvent& event) override {
    if (const auto* r = std::get_if<shell::window_event::Resized>(&event); r && r->width == 400) {
      resized = std::pair{r->width, r->height};
      read_at_resize = window_->inner_size();
      window_.reset();
      loop.exit();
    }
  }
  void user_event(shell::ActiveLoop&, std::unique_ptr<shell::UserPayload>) override {}
  void about_to_wait(shell::ActiveLoop& loop) override {
    if (window_ && std::chrono::steady_clock::now() >= deadline_) {
      window_.reset();
      loop.exit();
    }
  }

  std::string error_;
  bool answered_while_busy = false;
  std::optional<std::tuple<std::pair<std::uint32_t, std::uint32_t>, double, bool, bool>> busy_reads;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> resized, read_at_resize;

private:
  const tf::testsupport::x_session_t& x_;
  std::unique_ptr<shell::Window> window_;
  std::chrono::steady_clock::time_point deadline_;
};

} // namespace

TEST(WindowLayer, WindowReadsAnswerWhileTheWorkerIsBusyAndFollowAResize) {
  kp_window_tests::window_loop_t ground;
  ASSERT_TRUE(ground.ok()) << ground.error();
  window_reads_t probe(ground.x);
  EXPECT_EQ(ground.loop().run(probe), std::nullopt);
  ASSERT_EQ(probe.error_, "");
  EXPECT_TRUE(probe.answered_while_busy);
  ASSERT_TRUE(probe.busy_reads);
  EXPECT_EQ(std::get<0>(*probe.busy_reads), (std::pair<std::uint32_t, std::uint32_t>{320, 240}));
  EXPECT_EQ(std::get<1>(*probe.busy_reads), 1.0);
  EXPECT_FALSE(std::get<2>(*probe.busy_reads));
  EXPECT_FALSE(std::get<3>(*probe.busy_reads));
  ASSERT_TRUE(probe.resized);
  EXPECT_EQ(*probe.resized, (std::pair<std::uint32_t, std::uint32_t>{400, 300}));
  EXPECT_EQ(probe.read_at_resize, probe.resized);
}
