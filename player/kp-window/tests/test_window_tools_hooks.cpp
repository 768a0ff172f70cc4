// The tools bar's hooks: the run's set-up, the keys and chords the bar takes, and the App
// carrying out the bar's commands on a real window under a private X server (volume, the
// capture given back when the bar closes, inputs the host does not grant, session commands).

#include <gtest/gtest.h>

#include <Metal/macsim_gl_worker.h>

#include <future>
#include <thread>

#include "kp_tools/session_tools.h"
#include "kp_window/app.h"
#include "kp_window/input_session.h"
#include "kp_window/tools_hooks.h"
#include "app_probe.h"
#include "window_loop.h"
#include "x_session.h"

using namespace std::chrono_literals;
using namespace kestrove_player;
namespace shell = macsim::shell;
namespace tools = kp_coach::tools;

TEST(ToolsHooks, SetUpFromTheOptions) {
  options::Options o;
  auto s = window::tools_setup(o, std::filesystem::path("/id"));
  EXPECT_EQ(s.marker, std::filesystem::path("/id/tools-first-run-seen"));
  using tools::MicFact;
  EXPECT_EQ(s.mic.kind, MicFact::Off);
  EXPECT_EQ(s.mic.reason, "Mic is off \xC2\xB7 \xE2\x80\x9CSend my microphone\xE2\x80\x9D in Kestrove settings");
  EXPECT_FALSE(s.stats);
  o.mic = true;
  o.mic_muted = true;
  o.overlay = true;
  s = window::tools_setup(o, std::nullopt);
  EXPECT_FALSE(s.marker);
  EXPECT_EQ(s.mic.kind, MicFact::Muted);
  EXPECT_TRUE(s.stats);
  o.mic_muted = false;
  EXPECT_EQ(window::tools_setup(o, std::nullopt).mic.kind, MicFact::Live);
}

TEST(ToolsHooks, KeysAndChords) {
  using K = tools::Key;
  struct Case {
    std::uint32_t key_code;
    std::optional<K::Code> code;
    char32_t ch;
  };
  const std::vector<Case> cases = {
      {'q', K::Char, U'q'},          {0xE9, K::Char, U'\u00E9'}, {'\r', K::Enter, 0},
      {'\t', K::Tab, 0},                  {' ', K::Space, 0},             {'\b', K::Backspace, 0},
      {0x1B, K::Escape, 0},               {0x40000050, K::Left, 0},       {0x4000004F, K::Right, 0},
      {0x40000052, K::Up, 0},             {0x40000051, K::Down, 0},       {0x4000003A, std::nullopt, 0}, // F1
      {0x400000E1, std::nullopt, 0},      {0, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key_code);
    const auto k = window::tools_key({0, true, false, c.key_code});
    ASSERT_EQ(k.has_value(), c.code.has_value());
    if (!k) continue;
    EXPECT_EQ(k->code, *c.code);
    EXPECT_EQ(k->ch, c.ch);
  }
  const std::vector<std::pair<std::uint32_t, std::optional<std::uint8_t>>> chords = {
      {23, 0}, {19, 1}, {7, 2}, {42, 3}, {6, 4}, {5, 5}, {21, 6}, {16, 7}, {56, 8}, {22, 9}, {25, 10}, {9, 11},
      {20, 12}, {4, std::nullopt}, {0, std::nullopt}};
  for (const auto& [usage, code] : chords) EXPECT_EQ(window::tool_chord(usage), code) << usage;
}

namespace {

tools::Command command(std::uint8_t tag, std::uint8_t arg = 0, std::array<std::uint32_t, 3> words = {}) {
  tools::Command c;
  c.tag = tag;
  c.arg = arg;
  c.words = words;
  return c;
}

} // namespace

TEST(ToolsHooks, TheAppCarriesOutTheBarsCommands) {
  kp_window_tests::window_loop_t ground;
  ASSERT_TRUE(ground.ok()) << ground.error();
  auto& loop = ground.loop();
  auto& surface = ground.surface;
  auto proxy = loop.proxy();
  auto volume = std::make_shared<std::atomic<std::uint8_t>>(100);
  auto st = std::make_shared<session_tools::StreamTools>("/nonexistent", "the host", std::nullopt, volume, nullptr,
                                                         nullptr, nullptr);
  auto coach = std::make_shared<coach::CoachStream>();
  coach->client = kp_coach::client::Client::create();
  auto [sender, receiver] = channel::make<session::Input>();
  window::App app({"Hooks", std::pair<std::uint32_t, std::uint32_t>{640, 600}, false}, surface, sender);

  const auto on_loop = [&](std::function<void()> f) { kp_window_tests::on_loop(proxy, std::move(f)); };
  std::thread driver([&] {
    ASSERT_TRUE(surface->target(10s));
    window::ui_event::Stream stream{st, coach};
    stream.width = 640;
    stream.height = 600;
    surface->post(std::move(stream));
    on_loop([&] {
      ASSERT_TRUE(app.input_session());
      auto& s = *app.input_session();
      app.tools_commands({command(tools::Command::SetVolume, 0, {150, 0, 0})});
      EXPECT_EQ(volume->load(), 100) << "at most 100";
      app.tools_commands({command(tools::Command::SetVolume, 0, {40, 0, 0})});
      EXPECT_EQ(volume->load(), 40);

      // Captured when the bar opens: the capture comes back when it closes.
      s.capture_again();
      ASSERT_TRUE(s.capture_active());
      app.tools_commands({command(tools::Command::Open, 1)});
      EXPECT_FALSE(s.capture_active()) << "the pointer is the bar's";
      app.tools_commands({command(tools::Command::Open, 0)});
      EXPECT_TRUE(s.capture_active());
      // Free when it opens: free when it closes.
      s.release_for_controls(*app.window());
      app.tools_commands({command(tools::Command::Open, 1)});
      app.tools_commands({command(tools::Command::Open, 0)});
      EXPECT_FALSE(s.capture_active());

      // A kind the host does not grant stays off whatever the user keeps.
      st->connected(session_tools::input_rights_capability, [](std::uint16_t, std::span<const std::uint8_t>) {},
                    nullptr);
      const std::array<std::uint8_t, 4> rights{1, 0x01, 0x00, 0}; // the controller only
      st->receive(session_tools::input_rights_message, rights);
      app.tools_commands({command(tools::Command::SetInputsOff, 0)});
      EXPECT_EQ(s.inputs_off(), input::inputs_off::mouse_and_keys);
      app.tools_commands({command(tools::Command::SetInputsOff, 0x01)});
      EXPECT_EQ(s.inputs_off(), input::inputs_off::mouse_and_keys | input::inputs_off::controller);

      // Commands for the session loop.
      app.tools_commands({command(tools::Command::SetMic, 1), command(tools::Command::SetMic, 0),
                          command(tools::Command::ToggleView), command(tools::Command::SetQuality, 0, {720, 30, 5000}),
                          command(tools::Command::Leave), command(tools::Command::FirstRunSeen),
                          command(tools::Command::SetStats, 1)});
    });
    surface->post(window::ui_event::Exit{0});
  });
  kp_window_tests::AppProbe probe(app);
  EXPECT_EQ(loop.run(probe), std::nullopt);
  driver.join();
  std::vector<session::Input> inputs;
  std::size_t marks = 0; // the coach view's status, reported once at its first update
  while (auto in = receiver.try_recv()) {
    if (const auto* s = std::get_if<session::input::Stream>(&*in)) {
      const auto* e = std::get_if<session::stream_event::Event>(&s->event);
      if (e && e->name == "marks") {
        ++marks;
        continue;
      }
    }
    inputs.push_back(std::move(*in));
  }
  EXPECT_EQ(marks, 1u);
  ASSERT_EQ(inputs.size(), 5u);
  const auto command_of = [&](std::size_t i) { return std::get<session::input::Command>(inputs[i]).command; };
  EXPECT_TRUE(std::holds_alternative<control::cmd::MicUnmute>(command_of(0)));
  EXPECT_TRUE(std::holds_alternative<control::cmd::MicMute>(command_of(1)));
  EXPECT_TRUE(std::holds_alternative<control::cmd::ViewToggle>(command_of(2)));
  const auto quality = std::get<control::cmd::Quality>(command_of(3));
  EXPECT_EQ(quality.request_id, std::nullopt);
  EXPECT_EQ(quality.height, 720u);
  EXPECT_EQ(quality.fps, 30u);
  EXPECT_EQ(quality.bitrate_kbps, 5000u);
  EXPECT_FALSE(std::get<session::input::UserQuit>(inputs[4]).quit_app);
}
