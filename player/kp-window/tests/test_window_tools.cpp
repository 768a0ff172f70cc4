// The window's tools view under a private X server: the first stream's tools and coach make
// it from the run's set-up, a later stream rebinds it, status lines reach it and the exit
// drops it. Opened with a click on its tab, the bar shows in the window's own pixels over the
// video; left alone its tab dims on the view's own deadlines; its full-screen key moves the
// window, and an editor line made in full screen waits until the window leaves it.

#include <gtest/gtest.h>

#include <Metal/macsim_gl_worker.h>

#include <QuartzCore/QuartzCore.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include <unistd.h>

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
  // The tab's opacity in the last frame, and the tools' root on the host layer.
  std::optional<double> tab_alpha() {
    std::lock_guard lock(mutex_);
    return tab_alpha_;
  }
  std::shared_ptr<CALayer> tools_root() {
    std::lock_guard lock(mutex_);
    return root_;
  }
  // Whether the bar's facts say full screen.
  bool fullscreen() {
    std::lock_guard lock(mutex_);
    return fullscreen_;
  }
  // The clip card's phase, none without a card.
  std::optional<kp_coach::tools::ClipPhase> clip() {
    std::lock_guard lock(mutex_);
    return clip_;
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
    fullscreen_ = view->ui().facts.fullscreen;
    clip_.reset();
    if (view->ui().clip) clip_ = view->ui().clip->phase;
    for (const auto& p : view->ui().last.panels)
      if (p.kind == kp_coach::tools::panel_kind::tab) tab_alpha_ = p.alpha;
    if (const auto& host = app_.host_layer())
      for (const auto& l : host->sublayers())
        if (l->zPosition() > 0) root_ = l;
  }

  window::App& app_;
  std::mutex mutex_;
  std::optional<Rect> tab_, bar_;
  std::optional<double> tab_alpha_;
  std::shared_ptr<CALayer> root_;
  bool fullscreen_ = false;
  std::optional<kp_coach::tools::ClipPhase> clip_;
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
    if (!kp_window_tests::present_video_frame(layer)) return fail("no drawable");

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
}

// Left alone, the tab dims through the view's own deadlines in the idle step, the fade
// reaching the tab's layer; closing the window takes the bar off the host layer.
TEST(WindowTools, TabDimsWithoutEventsAndTheExitTakesTheBarOff) {
  kp_window_tests::window_loop_t ground;
  ASSERT_TRUE(ground.ok()) << ground.error();
  auto& loop = ground.loop();
  auto& surface = ground.surface;
  window::App app({"Dim \xE2\x80\x94 Kestrove", std::pair<std::uint32_t, std::uint32_t>{400, 600}, false}, surface,
                  std::nullopt, tools_view::ToolsSetup{});
  BarProbe probe(app);

  std::optional<double> bright, dimmed;
  std::shared_ptr<CALayer> root;
  std::vector<float> opacities;
  std::thread driver([&] {
    if (!surface->target(10s)) {
      surface->post(window::ui_event::Exit{0});
      return;
    }
    surface->post(window::ui_event::Stream{make_tools(), std::make_shared<coach::CoachStream>()});
    bright = wait_for([&] { return probe.tab_alpha(); }, 20s);
    // The tab dims three seconds after the last input and fades for a moment more.
    dimmed = wait_for(
        [&]() -> std::optional<double> {
          const auto a = probe.tab_alpha();
          return a && *a < 0.421 ? a : std::nullopt;
        },
        20s);
    root = probe.tools_root();
    if (root)
      for (const auto& l : root->sublayers()) opacities.push_back(l->opacity());
    surface->post(window::ui_event::Exit{0});
  });
  EXPECT_EQ(loop.run(probe), std::nullopt);
  driver.join();
  ASSERT_TRUE(bright);
  EXPECT_EQ(*bright, 1.0);
  ASSERT_TRUE(dimmed);
  EXPECT_NEAR(*dimmed, 0.42, 1e-9);
  ASSERT_TRUE(root);
  ASSERT_EQ(opacities.size(), 1U); // the tab alone
  EXPECT_NEAR(opacities[0], 0.42, 1e-6);
  EXPECT_FALSE(app.tools_view());
  EXPECT_TRUE(root->sublayers().empty());
  EXPECT_EQ(root->superlayer(), nullptr);
}

// "F" typed into the open bar toggles the window's full screen, and the bar's facts follow the
// window both ways.
TEST(WindowTools, TheBarsFullScreenKeyTogglesTheWindowAndItsFacts) {
  kp_window_tests::window_loop_t ground{{.width = 1280, .height = 800}};
  ASSERT_TRUE(ground.ok()) << ground.error();
  auto& loop = ground.loop();
  auto& surface = ground.surface;
  window::App app({"Full Room", std::pair<std::uint32_t, std::uint32_t>{640, 480}, false}, surface, std::nullopt,
                  tools_view::ToolsSetup{});
  BarProbe probe(app);

  std::string failure;
  bool went_full = false, came_back = false;
  std::thread driver([&] {
    const auto done = [&] { surface->post(window::ui_event::Exit{0}); };
    const auto fail = [&](const char* why) {
      failure = why;
      done();
    };
    const std::shared_ptr<CAMetalLayer> layer = surface->target(10s);
    if (!layer) return fail("no layer");
    const std::string id = std::to_string(layer->macsim_x11Window());
    surface->post(window::ui_event::Stream{make_tools(), std::make_shared<coach::CoachStream>()});
    const auto tab = wait_for([&] { return probe.tab(); }, 20s);
    if (!tab) return fail("no tab");
    ground.x.xdotool({"windowactivate", "--sync", id});
    ground.x.xdotool({"mousemove", "--window", id, std::to_string(int(tab->x + tab->w / 2)),
                      std::to_string(int(tab->y + tab->h / 2))});
    ground.x.xdotool({"click", "1"});
    if (!wait_for([&] { return probe.open_bar(); }, 20s)) return fail("the bar did not open");
    ground.x.xdotool({"type", "--delay", "30", "f"});
    went_full = wait_for([&] { return probe.fullscreen(); }, 20s);
    if (went_full) {
      ground.x.xdotool({"type", "--delay", "30", "f"});
      came_back = wait_for([&] { return !probe.fullscreen(); }, 20s);
    }
    done();
  });
  EXPECT_EQ(loop.run(probe), std::nullopt);
  driver.join();
  EXPECT_EQ(failure, "");
  EXPECT_TRUE(went_full);
  EXPECT_TRUE(came_back);
}

namespace {

// The host's clip calls: every clip fetches as the same few bytes.
class FixedClips final : public session_tools::ClipHttp {
public:
  session_tools::ClipReply call(const std::string& method, const std::string&, const std::string&) override {
    if (method != "GET") return {true, 200, "{}"};
    return {true, 200, std::string("\0\0\0\x18" "ftypisom-edit-copy-bytes", 28)};
  }
  session_tools::ClipReply fetch(const std::string& path, const session_tools::ClipSink& sink) override {
    const auto reply = call("GET", path, "");
    sink({reinterpret_cast<const std::uint8_t*>(reply.text.data()), reply.text.size()});
    return {true, 200, {}};
  }
};

void put_le(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}

} // namespace

// A clip handed to the editor while the window is full screen keeps its "clip" line back; the
// bar's full-screen key brings the window out and the line out with it, once.
TEST(WindowTools, EditorLineWaitsUntilTheWindowLeavesFullScreen) {
  kp_window_tests::window_loop_t ground{{.width = 1280, .height = 800}};
  ASSERT_TRUE(ground.ok()) << ground.error();
  auto& loop = ground.loop();
  auto& surface = ground.surface;
  const auto folder = std::filesystem::temp_directory_path() /
                      ("window-tools-edits-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                       "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);

  std::mutex lock;
  std::vector<nlohmann::json> lines;
  std::optional<std::uint16_t> asked;
  auto tools = std::make_shared<session_tools::StreamTools>(
      "/nonexistent", "Studio Box", session_tools::EditorLink(folder), nullptr,
      [surface] { surface->post(window::ui_event::Tools{}); },
      [&](std::string name, nlohmann::json fields) {
        std::lock_guard l(lock);
        if (name == "clip") lines.push_back(std::move(fields));
      },
      [] { return std::uint64_t(0); });
  tools->connected(
      session_tools::rewind_capability,
      [&](std::uint16_t type, std::span<const std::uint8_t> bytes) {
        std::lock_guard l(lock);
        if (type == session_tools::clip_request_message && bytes.size() >= 4) asked = std::uint16_t(bytes[2] | bytes[3] << 8);
      },
      std::make_shared<FixedClips>());
  std::vector<std::uint8_t> rewind(52, 0);
  rewind[0] = 1;
  rewind[1] = 0x04; // recording
  rewind[3] = 30;
  put_le(rewind, 16, 60000000, 8);
  ASSERT_TRUE(tools->receive(session_tools::rewind_state_message, rewind));

  window::App app({"Edit Room", std::pair<std::uint32_t, std::uint32_t>{640, 480}, true}, surface, std::nullopt,
                  tools_view::ToolsSetup{});
  BarProbe probe(app);
  using kp_coach::tools::ClipPhase;
  const auto phase_is = [&](ClipPhase::Kind kind) {
    return [&, kind] {
      const auto p = probe.clip();
      return p && p->kind == kind ? p : std::nullopt;
    };
  };

  std::string failure;
  std::optional<ClipPhase> in_editor;
  std::size_t held = 99, after = 0;
  bool left = false;
  std::thread driver([&] {
    const auto done = [&] { surface->post(window::ui_event::Exit{0}); };
    const auto fail = [&](const char* why) {
      failure = why;
      done();
    };
    const std::shared_ptr<CAMetalLayer> layer = surface->target(10s);
    if (!layer) return fail("no layer");
    const std::string id = std::to_string(layer->macsim_x11Window());
    surface->post(window::ui_event::Stream{tools, std::make_shared<coach::CoachStream>()});
    if (!wait_for([&] { return probe.fullscreen(); }, 20s)) return fail("not full screen");
    ground.x.xdotool({"windowactivate", "--sync", id});
    // Full screen holds the pointer for the game: the bar's own chord opens it.
    ground.x.xdotool({"key", "ctrl+alt+shift+t"});
    if (!wait_for([&] { return probe.open_bar(); }, 20s)) return fail("the bar did not open");
    ground.x.xdotool({"type", "--delay", "30", "c"});
    const auto request = wait_for(
        [&] {
          std::lock_guard l(lock);
          return asked;
        },
        20s);
    if (!request) return fail("no clip request");
    std::vector<std::uint8_t> status(32, 0);
    status[0] = 1;
    status[1] = 2; // ready
    put_le(status, 2, *request, 2);
    put_le(status, 8, 12000, 4);
    status[16] = 0x5A;
    tools->receive(session_tools::clip_status_message, status);
    if (!wait_for(phase_is(ClipPhase::Ready), 20s)) return fail("no ready card");
    ground.x.xdotool({"type", "--delay", "30", "e"});
    in_editor = wait_for(phase_is(ClipPhase::InEditor), 20s);
    if (!in_editor) return fail("not in the editor");
    {
      std::lock_guard l(lock);
      held = lines.size();
    }
    ground.x.xdotool({"type", "--delay", "30", "f"});
    left = wait_for([&] { return !probe.fullscreen(); }, 20s);
    wait_for(
        [&] {
          std::lock_guard l(lock);
          return !lines.empty();
        },
        10s);
    // Further updates out of full screen print nothing more.
    ground.x.xdotool({"mousemove", "--window", id, "20", "20"});
    std::this_thread::sleep_for(300ms);
    {
      std::lock_guard l(lock);
      after = lines.size();
    }
    done();
  });
  EXPECT_EQ(loop.run(probe), std::nullopt);
  driver.join();
  EXPECT_EQ(failure, "");
  ASSERT_TRUE(in_editor);
  EXPECT_TRUE(in_editor->later);
  EXPECT_EQ(held, 0U);
  EXPECT_TRUE(left);
  EXPECT_EQ(after, 1U);
  if (!lines.empty()) {
    EXPECT_EQ(lines[0].value("id", ""), "5a000000000000000000000000000000") << lines[0].dump();
  }
  session_tools::remove_edit_files();
  std::filesystem::remove_all(folder);
}
