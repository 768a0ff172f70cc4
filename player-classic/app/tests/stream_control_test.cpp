// The desktop app steering a running tallowfen-player through its standard input during a
// stream from our engine, and following it in the status lines: the commands and their
// warnings, view changes by reconnect and the view region each stream sends the engine, the
// stream window's visibility (minimised and restored under the private desktop's window
// manager), the microphone the engine does not take, and the ways the input ends the stream.

#include "player_run.h"
#include "support.h"

#include "engine_host.h"
#include "x_session.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using tp_test::field;

// Our engine with its synthetic picture, the lease held and the player's identity paired; the
// player on a private desktop, its standard input a pipe of the test.
struct ControlRig : tp_test::PlayerFiles {
  test::engine_host_t engine{TF_ENGINE_PATH};
  tf::testsupport::x_session_t x{{.width = 1920, .height = 1080}};
  tp_test::InputPipe input;
  int pid = -1;

  bool start()
  {
    tp_test::preparePlayerFolders(cwd, home);
    engine.pair_client();
    engine.set_apps_json(R"({"env":{},"apps":[{"name":"Desktop"}]})");
    if (!x.ok() || !tp_test::sharedSound().ok() || !engine.start() || !engine.hold_lease()) {
      return false;
    }
    tp_test::pairPlayerIdentity(engine, identity, serverCert);
    return true;
  }

  void spawn(const std::vector<std::string>& extra = {})
  {
    std::vector<std::string> args = tp_test::playerStreamArgs(TP_PLAYER_BIN, engine, identity, serverCert);
    args.insert(args.end(), extra.begin(), extra.end());
    pid = spawnWithInput(args, tp_test::userEnv(home, x.display()), input);
  }

  void send(const std::string& lines) { ASSERT_TRUE(input.write(lines)) << std::strerror(errno) << "\n" << diagnostics(); }

  std::vector<std::string> lines() const
  {
    tp_test::RunResult r;
    r.out = tp_test::readFile(out);
    return r.lines();
  }

  // The status lines of this event, in order.
  std::vector<std::string> events(const std::string& event) const { return tp_test::eventLines(out, event); }

  // Waits until at least `n` lines of the event were written.
  bool waitForEvents(const std::string& event, size_t n, int timeoutMs = 120000) const
  {
    return tp_test::waitForEvents(out, event, n, timeoutMs);
  }

  bool waitForEngine(const std::string& text, size_t n, int timeoutMs = 60000) const
  {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      if (tp_test::countOf(engine.output(), text) >= n) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  int finish(int timeoutMs = 120000)
  {
    const int status = tp_test::waitForPlayer(pid, timeoutMs, out, err);
    pid = -1;
    return status;
  }

  std::string diagnostics() const
  {
    const std::string log = tp_test::playerLogs(cwd);
    return "stdout:\n" + tp_test::readFile(out) + "\nstderr:\n" + tp_test::readFile(err) + "\nlog:\n" + log +
           "\nengine:\n" + engine.output();
  }

  ~ControlRig()
  {
    if (pid > 0) {
      kill(-pid, SIGKILL);
      tp_test::waitFor(pid, 10000);
    }
  }
};

// The warnings written after the first "connected" line.
std::vector<std::string> warningsAfterConnect(const ControlRig& rig)
{
  std::vector<std::string> messages;
  bool connected = false;
  for (const std::string& line : rig.lines()) {
    const std::string event = field(line, "event");
    connected = connected || event == "connected";
    if (connected && event == "warning") {
      messages.push_back(field(line, "message"));
    }
  }
  return messages;
}


// The stream window's picture as the X server holds it, one 0xRRGGBB per pixel.
struct WindowShot {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;

  std::uint32_t at(int x, int y) const
  {
    return x >= 0 && y >= 0 && x < width && y < height ? pixels[static_cast<size_t>(y) * width + x] : 0xFF000000u;
  }
};

WindowShot shoot(const ControlRig& rig, const std::string& window)
{
  WindowShot shot;
  const std::string file = rig.cwd + "/window.rgb";
  std::filesystem::remove(file);
  rig.x.run({"sh", "-c", "xwd -silent -id " + window + " | convert xwd:- -depth 8 rgb:" + file});
  const std::string geometry = rig.x.xdotool({"getwindowgeometry", "--shell", window}).output;
  if (std::sscanf(geometry.c_str(), "WINDOW=%*d\nX=%*d\nY=%*d\nWIDTH=%d\nHEIGHT=%d", &shot.width, &shot.height) != 2) {
    return WindowShot{};
  }
  const std::string bytes = tp_test::readFile(file);
  if (shot.width <= 0 || bytes.size() != static_cast<size_t>(shot.width) * shot.height * 3) {
    return WindowShot{};
  }
  shot.pixels.resize(static_cast<size_t>(shot.width) * shot.height);
  for (size_t i = 0; i < shot.pixels.size(); i++) {
    const auto byte = [&](size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i * 3 + k])); };
    shot.pixels[i] = byte(0) << 16 | byte(1) << 8 | byte(2);
  }
  return shot;
}

// Within two steps of a colour in each channel (the renderer blends the overlay in floats).
bool near(std::uint32_t pixel, std::uint32_t rgb)
{
  for (int shift = 0; shift <= 16; shift += 8) {
    const int a = static_cast<int>((pixel >> shift) & 0xFF);
    const int b = static_cast<int>((rgb >> shift) & 0xFF);
    if (std::abs(a - b) > 2) {
      return false;
    }
  }
  return true;
}

// The first x right of the middle on row y where the light bar's surface (white) ends.
int whiteEndsAt(const WindowShot& shot, int y)
{
  int x = shot.width / 2;
  while (x < shot.width && near(shot.at(x, y), 0xFFFFFF)) {
    x++;
  }
  return x;
}

} // namespace

// Every family of commands during one stream: the lines that cannot run get their warnings, in
// order, and change nothing; a line longer than one read is refused whole (its "quit" tail
// does not end the stream); the view commands reconnect; the window's visibility reaches the
// engine; "QUIT" ends it.
TEST(PlayerControl, CommandsDuringAStreamFromTheEngine)
{
  ControlRig rig;
  ASSERT_TRUE(rig.start()) << rig.x.error() << rig.engine.output();
  rig.spawn();
  // Before the stream connects a view command is dropped without a word.
  rig.send("view fill\n");
  ASSERT_TRUE(rig.waitForEvents("connected", 1)) << rig.diagnostics();
  EXPECT_EQ(field(rig.events("connected")[0], "view"), "fit");
  // The view region reaches the engine once the stream is up: the whole display in fit.
  EXPECT_TRUE(rig.waitForEngine("Kestrove Player view region 0.0000,0.0000 1.0000x1.0000", 1)) << rig.engine.output();

  // The coach's status once the engine's roster came: the marks are there for the owner,
  // with the host and this player in it, and no tool taken yet.
  std::string marks;
  for (int i = 0; i < 600 && marks.empty(); i++) {
    for (const std::string& line : rig.events("marks")) {
      if (tp_test::field(line, "available") == "true") {
        marks = line;
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(marks.empty()) << rig.diagnostics();
  EXPECT_EQ(tp_test::jq(marks, "[.available,.tool,.can_point,.can_draw,(.people|length)] | map(tostring) | join(\" \")"),
            "true off true true 2");

  const std::string id = "0123456789ABCDEF0123456789ABCDEF";
  const size_t launchWarnings = rig.events("warning").size();
  rig.send("view  fit\n"
           "marks\n"
           "\n"
           "prefs max-fps 65535\n"
           "prefs  MAX-FPS   30 \n"
           "prefs max-fps -1\n"
           "prefs max-bitrate 0\n"
           "prefs max-bitrate fast\n"
           "prefs data-saver on\n"
           "mic on\n"
           "marks erase\n"
           "marks point\n"
           "controls controller on\n"
           "controls gamepad on\n"
           "clip done " +
           id.substr(1) + "\n" + "clip done " + id + "\n" + std::string(296, 'x') + "quit\n" +
           "tools open\n"
           "tools close\n"
           "stop\n");
  const std::vector<std::string> expected = {
      "Unknown stdin command: view  fit",
      "Unknown stdin command: marks",
      "Invalid prefs command: max-fps 65535",
      "Invalid prefs command: max-fps -1",
      "Invalid prefs command: max-bitrate fast",
      "mic commands need --mic",
      "Unknown marks command: erase",
      "Invalid controls command: controls gamepad on",
      "Invalid clip command: done " + std::string("0123456789abcdef0123456789abcdef").substr(1),
      "Unknown stdin command: " + std::string(255, 'x'),
      "Unknown stdin command: stop",
  };
  ASSERT_TRUE(rig.waitForEvents("warning", launchWarnings + expected.size(), 60000)) << rig.diagnostics();
  EXPECT_EQ(warningsAfterConnect(rig), expected) << rig.diagnostics();
  // Still streaming: neither the long line's tail nor anything else ended or reconnected it.
  EXPECT_TRUE(rig.events("ended").empty()) << rig.diagnostics();
  EXPECT_EQ(rig.events("connected").size(), 1u) << rig.diagnostics();

  // Each view command reconnects with the new view.
  rig.send("view fill\n");
  ASSERT_TRUE(rig.waitForEvents("connected", 2)) << rig.diagnostics();
  EXPECT_EQ(field(rig.events("connected")[1], "view"), "fill");
  EXPECT_TRUE(rig.waitForEngine("Kestrove Player view region", 2)) << rig.engine.output();
  rig.send("View Toggle\n");
  ASSERT_TRUE(rig.waitForEvents("connected", 3)) << rig.diagnostics();
  EXPECT_EQ(field(rig.events("connected")[2], "view"), "fit");
  // None of that changed the window's visibility.
  EXPECT_TRUE(rig.events("visibility").empty()) << rig.diagnostics();

  // Minimised: hidden once, and the engine pauses the video. Restored: visible once, and a key
  // frame is asked for.
  std::string window;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (window.empty() && std::chrono::steady_clock::now() < deadline) {
    window = tp_test::streamWindow(rig.x, rig.pid);
    if (window.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  }
  ASSERT_FALSE(window.empty()) << rig.diagnostics();
  const size_t paused = tp_test::countOf(rig.engine.output(), "hidden: video paused");
  ASSERT_EQ(rig.x.xdotool({"windowminimize", "--sync", window}).status, 0);
  ASSERT_TRUE(rig.waitForEvents("visibility", 1, 30000)) << rig.diagnostics();
  EXPECT_EQ(field(rig.events("visibility")[0], "state"), "hidden");
  EXPECT_TRUE(rig.waitForEngine("hidden: video paused", paused + 1)) << rig.engine.output();
  const size_t keyFrames = tp_test::countOf(rig.engine.output(), "IDX_REQUEST_IDR_FRAME");
  const size_t shown = tp_test::countOf(rig.engine.output(), "window shown");
  ASSERT_EQ(rig.x.wmctrl({"-i", "-a", window}).status, 0);
  ASSERT_TRUE(rig.waitForEvents("visibility", 2, 30000)) << rig.diagnostics();
  EXPECT_EQ(field(rig.events("visibility")[1], "state"), "visible");
  EXPECT_TRUE(rig.waitForEngine("window shown", shown + 1)) << rig.engine.output();
  EXPECT_TRUE(rig.waitForEngine("IDX_REQUEST_IDR_FRAME", keyFrames + 1)) << rig.engine.output();

  // Asking for the view already shown changes nothing.
  rig.send("view fit\n  QUIT \n");
  EXPECT_EQ(rig.finish(), 0) << rig.diagnostics();
  const std::vector<std::string> lines = rig.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(tp_test::jq(lines.back(), "[.event,.reason,.exit_code] | map(tostring) | join(\" \")"),
            "ended quit_requested 0");
  EXPECT_EQ(rig.events("connected").size(), 3u) << rig.diagnostics();
  EXPECT_EQ(rig.events("ended").size(), 1u);
  EXPECT_EQ(rig.events("visibility").size(), 2u) << rig.diagnostics();
}

// With --mic against an engine that does not take a microphone: refused when the stream
// connects; the mic commands are understood (a bad one warned about) yet start nothing; the
// end of standard input ends the stream.
TEST(PlayerControl, TheEngineRefusesTheMicrophoneAndTheEndOfInputQuits)
{
  ControlRig rig;
  ASSERT_TRUE(rig.start()) << rig.x.error() << rig.engine.output();
  rig.spawn({"--mic"});
  ASSERT_TRUE(rig.waitForEvents("connected", 1)) << rig.diagnostics();
  // The engine's capabilities lack the microphone; the bit it offers that the player does not
  // know is masked away too.
  const std::string connected = rig.events("connected")[0];
  EXPECT_EQ(std::stoul(tp_test::jq(connected, ".tallowfen_caps.effective"), nullptr, 16) & 0x18, 0u) << connected;
  ASSERT_TRUE(rig.waitForEvents("mic", 1, 30000)) << rig.diagnostics();
  EXPECT_EQ(rig.events("mic")[0], R"({"event":"mic","host_delay_ms":null,"loss_pct":null,"state":"refused",)"
                                  R"("virtual_mic":null})");

  rig.send("mic on\nmic mute\nmic loud\nMIC UNMUTE\nmic off\n");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (warningsAfterConnect(rig).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  rig.input.close();
  EXPECT_EQ(rig.finish(), 0) << rig.diagnostics();
  EXPECT_EQ(warningsAfterConnect(rig), std::vector<std::string>{"Invalid mic command: loud"}) << rig.diagnostics();
  // Nothing started, so nothing more was reported.
  EXPECT_EQ(rig.events("mic").size(), 1u) << rig.diagnostics();
  const std::vector<std::string> lines = rig.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(tp_test::jq(lines.back(), "[.event,.reason,.exit_code] | map(tostring) | join(\" \")"),
            "ended quit_requested 0");
}

// A frame-rate cap sent while streaming: the "prefs" line says it is applied, and the engine,
// which rebuilds its encoder for the cap, sends no more frames a second than it allows, as the
// "stats" lines show.
TEST(PlayerControl, AFrameRateCapWhileStreamingReachesTheEngine)
{
  ControlRig rig;
  ASSERT_TRUE(rig.start()) << rig.x.error() << rig.engine.output();
  rig.spawn({"--stats"});
  ASSERT_TRUE(rig.waitForEvents("connected", 1)) << rig.diagnostics();
  ASSERT_TRUE(rig.waitForEvents("stats", 2, 90000)) << rig.diagnostics();
  rig.send("prefs max-fps 20\n");
  ASSERT_TRUE(rig.waitForEvents("prefs", 1, 30000)) << rig.diagnostics();
  EXPECT_EQ(tp_test::jq(rig.events("prefs").back(), "[.max_fps, .applied] | map(tostring) | join(\" \")"), "20 true");
  ASSERT_TRUE(rig.waitForEngine("Rebuilding the encoder for 20 fps", 1, 120000)) << rig.diagnostics();
  // The window open when the engine rebuilt, and the next, may still hold frames of the old
  // rate that a busy player takes late.
  const size_t settled = rig.events("stats").size() + 2;
  ASSERT_TRUE(rig.waitForEvents("stats", settled + 6, 120000)) << rig.diagnostics();
  // The rate over the settled windows: a player that stalls takes the frames it missed in
  // the next window, so one window may count more than a second's worth.
  const std::vector<std::string> stats = rig.events("stats");
  double sum = 0;
  for (size_t i = settled; i < stats.size(); i++) {
    sum += std::stod(field(stats[i], "fps_received"));
  }
  const double mean = sum / static_cast<double>(stats.size() - settled);
  EXPECT_LE(mean, 22.0) << rig.diagnostics();
  EXPECT_GT(std::stod(field(stats.back(), "fps_received")), 0.0) << stats.back();
  rig.send("quit\n");
  EXPECT_EQ(rig.finish(), 0) << rig.diagnostics();
}

// The engine's input rights during a stream: its first message as the stream starts, and each
// own control that the desktop app switches through standard input, sent to the engine as the
// own-controls message, coming back in the engine's next rights. A switch to the state the
// control already has sends nothing. Opening the tools bar ends its first-run hint for good:
// the marker file appears in the identity folder.
TEST(PlayerControl, InputRightsOwnControlsAndTheToolsHintWithTheEngine)
{
  ControlRig rig;
  ASSERT_TRUE(rig.start()) << rig.x.error() << rig.engine.output();
  rig.spawn({"--absolute-mouse"});
  ASSERT_TRUE(rig.waitForEvents("connected", 1)) << rig.diagnostics();
  const std::string connected = rig.events("connected")[0];
  EXPECT_NE(std::stoul(tp_test::jq(connected, ".tallowfen_caps.effective"), nullptr, 16) & 0x400, 0u) << connected;

  const auto rights = [&rig](size_t n) {
    EXPECT_TRUE(rig.waitForEvents("input_rights", n, 60000)) << rig.diagnostics();
    const std::vector<std::string> lines = rig.events("input_rights");
    return lines.size() < n ? std::string()
                            : tp_test::jq(lines[n - 1], "[.controller,.mouse_keys,.controller_off,.mouse_keys_off]"
                                                        " | map(tostring) | join(\" \")");
  };
  // The paired player may use every input and has switched nothing off.
  EXPECT_EQ(rights(1), "true true false false");
  rig.send("controls controller off\n");
  EXPECT_EQ(rights(2), "true true true false");
  rig.send("controls controller off\ncontrols mouse-keys off\n");
  EXPECT_EQ(rights(3), "true true true true");
  rig.send("controls controller on\n");
  EXPECT_EQ(rights(4), "true true false true");

  const std::string marker = rig.identity + "/tools-hint-seen";
  EXPECT_FALSE(std::filesystem::exists(marker));
  rig.send("tools open\n");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The marker is created before its line is written: wait for the line, not the file.
  while (tp_test::readFile(marker) != "1\n" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(tp_test::readFile(marker), "1\n") << rig.diagnostics();

  // The bar on screen: on this X server the view paints through the overlay, in the light
  // theme. The handle (closed) and the open bar sit centred at the window's foot.
  const auto toolsOf = [](const std::string& line) {
    return tp_test::jq(line, "[.open,.keys] | map(tostring) | join(\" \")");
  };
  const auto toolsState = [&rig, &toolsOf](size_t n) {
    EXPECT_TRUE(rig.waitForEvents("tools", n, 60000)) << rig.diagnostics();
    const std::vector<std::string> lines = rig.events("tools");
    return lines.size() < n ? std::string() : toolsOf(lines[n - 1]);
  };
  EXPECT_EQ(toolsState(1), "true false");
  const std::string window = tp_test::streamWindow(rig.x, rig.pid);
  ASSERT_FALSE(window.empty()) << rig.diagnostics();
  rig.x.xdotool({"windowactivate", "--sync", window});
  // Waits until the picture shows what `ready` looks for (the overlay follows video frames).
  const auto shotWhen = [&](const std::function<bool(const WindowShot&)>& ready) {
    WindowShot shot;
    for (int i = 0; i < 100; i++) {
      shot = shoot(rig, window);
      if (shot.width > 0 && ready(shot)) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return shot;
  };

  // Open the first time: labelled tiles 54 high, the bar 62 high and 16 above the foot.
  WindowShot shot = shotWhen([](const WindowShot& s) { return near(s.at(s.width / 2, s.height - 78 + 2), 0xFFFFFF); });
  ASSERT_GT(shot.width, 0) << rig.diagnostics();
  const int width = shot.width;
  const int height = shot.height;
  EXPECT_TRUE(near(shot.at(width / 2, height - 78 + 2), 0xFFFFFF)) << std::hex << shot.at(width / 2, height - 78 + 2);
  // The tiles' icons and labels are darker marks inside it.
  int marks = 0;
  for (int x = width / 2 - 100; x < width / 2 + 100; x++) {
    marks += shot.at(x, height - 78 + 4 + 6 + 11) != shot.at(x - 1, height - 78 + 4 + 6 + 11) ? 1 : 0;
  }
  EXPECT_GT(marks, 4) << rig.diagnostics();

  // Shift+/ opens the keys sheet over the open bar and closes it again; the app's command
  // closes the bar.
  rig.x.xdotool({"key", "shift+slash"});
  EXPECT_EQ(toolsState(2), "true true");
  rig.x.xdotool({"key", "shift+slash"});
  EXPECT_EQ(toolsState(3), "true false");
  rig.send("tools close\n");
  EXPECT_EQ(toolsState(4), "false false");
  // Closed: the handle, 44 high and 60 above the foot, opaque while the pointer is on it.
  rig.x.xdotool({"mousemove", "--window", window, std::to_string(width / 2), std::to_string(height - 60 + 22)});
  // A picture read while the player presents may hold the frame before below a line: wait for
  // the whole handle.
  shot = shotWhen([&](const WindowShot& s) {
    return near(s.at(width / 2, height - 60 + 4), 0xFFFFFF) && near(s.at(width / 2, height - 60 + 40), 0xFFFFFF);
  });
  EXPECT_TRUE(near(shot.at(width / 2, height - 60 + 4), 0xFFFFFF)) << std::hex << shot.at(width / 2, height - 60 + 4);
  EXPECT_TRUE(near(shot.at(width / 2, height - 60 + 40), 0xFFFFFF)) << std::hex << shot.at(width / 2, height - 60 + 40);

  // The chord opens it again, now without labels: tiles 48 by 44, the bar 52 high. A click on
  // its last tile arms Leave (labels come back, the tile turns the danger colour) and a
  // second click there leaves the stream. The second click counts only within the bar's
  // confirm time, and a loaded machine may take longer to show the armed tile: then the bar is
  // closed and the pair tried again.
  const auto lastTools = [&rig, &toolsOf] {
    const std::vector<std::string> lines = rig.events("tools");
    return lines.empty() ? std::string() : toolsOf(lines.back());
  };
  const auto waitForTools = [&](const std::string& state, size_t after) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((rig.events("tools").size() <= after || lastTools() != state) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return lastTools() == state;
  };
  // The armed tile, rightmost in the bar: its danger colour found from the window's right.
  const auto dangerFromRight = [&](const WindowShot& s) {
    for (int x = s.width - 1; x > s.width / 2; x--) {
      if (near(s.at(x, height - 78 + 4 + 16), 0xB91C1C) && near(s.at(x - 10, height - 78 + 4 + 16), 0xB91C1C)) {
        return x;
      }
    }
    return -1;
  };
  bool left = false;
  for (int attempt = 0; attempt < 3 && !left; attempt++) {
    if (attempt > 0) {
      const size_t before = rig.events("tools").size();
      rig.send("tools close\n");
      if (lastTools() != "false false") {
        ASSERT_TRUE(waitForTools("false false", before)) << rig.diagnostics();
      }
    }
    const size_t before = rig.events("tools").size();
    rig.x.xdotool({"mousemove", "--window", window, "10", "10"});
    rig.x.xdotool({"key", "ctrl+alt+shift+t"});
    ASSERT_TRUE(waitForTools("true false", before)) << rig.diagnostics();
    // Each tile of a newly opened bar flashes a tint for a moment; the scan wants it settled.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    shot = shotWhen([&](const WindowShot& s) { return near(s.at(width / 2, height - 68 + 7), 0xFFFFFF); });
    const int right = whiteEndsAt(shot, height - 68 + 7);
    ASSERT_LT(right, width) << rig.diagnostics();
    rig.x.xdotool({"mousemove", "--window", window, std::to_string(right - 28), std::to_string(height - 68 + 4 + 22)});
    rig.x.xdotool({"click", "1"});
    shot = shotWhen([&](const WindowShot& s) { return dangerFromRight(s) > 0; });
    const int leave = dangerFromRight(shot);
    ASSERT_GT(leave, 0) << rig.diagnostics();
    rig.x.xdotool({"mousemove", "--window", window, std::to_string(leave - 20), std::to_string(height - 78 + 4 + 27)});
    rig.x.xdotool({"click", "1"});
    // A missed confirm leaves the stream running; a landed one writes its log line at once.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const auto gone = [&rig] {
      return tp_test::playerLogs(rig.cwd).find("Tools: leave") != std::string::npos || !rig.events("ended").empty();
    };
    while (!(left = gone()) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  EXPECT_TRUE(left) << rig.diagnostics();

  EXPECT_EQ(rig.finish(), 0) << rig.diagnostics();
  const std::string log = tp_test::playerLogs(rig.cwd);
  EXPECT_EQ(tp_test::countOf(log, "Coach: marks drawn by the overlay fallback (with video frames)"), 1u) << log;
  for (const char* line : {"Tools: bar open, keys sheet closed", "Tools: bar open, keys sheet open",
                           "Tools: bar closed, keys sheet closed", "Tools: leave"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  EXPECT_EQ(rig.events("input_rights").size(), 4u) << rig.diagnostics();
  EXPECT_TRUE(warningsAfterConnect(rig).empty()) << rig.diagnostics();
}

// The quality panel reached by keys alone, through the regions the bar's layout wrote: End
// and Left focus More, and in the panel Fit or Fill, Stats and then Quality; 720p is the
// second choice of the first row. Picking it reconnects at that size. Clips are off at the
// engine, so no Clip tile joins the bar while the keys move over it.
TEST(PlayerControl, AQualityPickInTheToolsReconnectsAtThatSize)
{
  ControlRig rig;
  rig.engine.add_option("rewind_clips=off");
  ASSERT_TRUE(rig.start()) << rig.x.error() << rig.engine.output();
  rig.spawn({"--tier", "1080"});
  ASSERT_TRUE(rig.waitForEvents("connected", 1)) << rig.diagnostics();
  const auto size = [&rig](size_t n) {
    return tp_test::jq(rig.events("connected")[n], "[.width,.height] | map(tostring) | join(\"x\")");
  };
  EXPECT_EQ(size(0), "1920x1080");
  rig.send("tools open\n");
  ASSERT_TRUE(rig.waitForEvents("tools", 1, 60000)) << rig.diagnostics();
  const std::string window = tp_test::streamWindow(rig.x, rig.pid);
  ASSERT_FALSE(window.empty()) << rig.diagnostics();
  rig.x.xdotool({"windowactivate", "--sync", window});
  // Each key waits for the redraw that lays out the regions the next one moves over: until the
  // window shows the key's effect (a key that changes nothing, such as Home already at the first
  // choice, is given a few seconds).
  WindowShot before = shoot(rig, window);
  for (const char* key : {"End", "Left", "Return", "Home", "Right", "Right", "Return", "Home", "Right", "Return"}) {
    rig.x.xdotool({"key", key});
    WindowShot after;
    for (int i = 0; i < 20; i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      after = shoot(rig, window);
      if (after.width > 0 && after.pixels != before.pixels) {
        break;
      }
    }
    before = std::move(after);
  }
  ASSERT_TRUE(rig.waitForEvents("connected", 2)) << rig.diagnostics();
  EXPECT_EQ(size(1), "1280x720") << rig.diagnostics();
  rig.send("quit\n");
  EXPECT_EQ(rig.finish(), 0) << rig.diagnostics();
  EXPECT_EQ(rig.events("connected").size(), 2u) << rig.diagnostics();
}
