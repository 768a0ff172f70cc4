// The host cursor drawn by the player against our engine: the engine captures an X desktop of
// its own (flat grey, its pointer moved with xdotool) with the software encoder, and the player,
// on a second X display, draws the host cursor itself in the remote-desktop mouse mode. The
// player's debug lines tell the cursor messages it takes; screenshots of its window tell
// whether the decoded video carries the cursor; XFixes on its display tells which cursor its
// window shows. A second player that never asks to draw the cursor joins and leaves again.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xfixes.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "engine_host.h"
#include "player_process.h"
#include "x_session.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kp_test::PlayerProcess;
using kp_test::write_file;
using tf::testsupport::x_session_t;

// Named: the stream tests share one unity file.
namespace cursor_engine_test {

constexpr int host_width = 1280;
constexpr int host_height = 720;

// Our engine on `display` with the software encoder and two paired players: "player" (the one
// that draws the cursor) and "plain".
struct Engine {
  explicit Engine(const std::string& display) {
    for (int attempt = 0; attempt < 2 && !started; ++attempt) {
      host.emplace(TF_ENGINE_PATH);
      host->set_display(display);
      host->add_option("encoder=software");
      host->pair_client("player");
      host->pair_other_client("plain", 991);
      started = host->start() && host->hold_lease();
    }
    if (!started) return;
    identity(drawing_id, host->client_cert(), host->client_key());
    identity(plain_id, host->other_client_cert("plain"), host->other_client_key("plain"));
    write_file(cert, host->server_cert_pem());
  }
  void identity(const fs::path& dir, const fs::path& pem, const fs::path& key) const {
    fs::create_directories(dir);
    fs::copy_file(pem, dir / "client.pem");
    fs::copy_file(key, dir / "client.key");
    write_file(dir / "uniqueid.txt", "0123456789ABCDEF\n");
  }
  std::vector<std::string> args(const fs::path& id, std::vector<std::string> extra) const {
    std::vector<std::string> a = {"stream",         "--host",     "127.0.0.1",
                                  "--https-port",   std::to_string(host->https_port()),
                                  "--http-port",    std::to_string(host->http_port()),
                                  "--identity-dir", id.string(),
                                  "--server-cert",  cert.string(),
                                  "--name",         "Den",
                                  "--control-stdin", "--codec", "h264", "--windowed"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  test::temp_dir_t tmp;
  fs::path drawing_id = tmp.path() / "drawing";
  fs::path plain_id = tmp.path() / "plain";
  fs::path cert = tmp.path() / "host.pem";
  std::optional<test::engine_host_t> host;
  bool started = false;
};

// A player whose cursor messages are logged on standard error, its pointer never warped (the
// test moves the host's pointer itself).
std::vector<std::string> debug_env(const std::string& display) {
  auto env = kp_test::user_env(display);
  env.insert(env.end(), {"KESTROVE_PLAYER_DEBUG=1", "KESTROVE_PLAYER_TEST_NO_WARP=1"});
  return env;
}

std::vector<std::string> cursor_lines(const PlayerProcess& p) {
  std::vector<std::string> lines;
  std::istringstream in(p.err());
  for (std::string line; std::getline(in, line);)
    if (line.rfind("cursor: ", 0) == 0) lines.push_back(line);
  return lines;
}

// The index of the first cursor line from `from` on that holds every one of `parts`.
std::optional<std::size_t> find_line(const std::vector<std::string>& lines, std::size_t from,
                                     const std::vector<std::string>& parts) {
  for (std::size_t i = from; i < lines.size(); ++i) {
    bool all = true;
    for (const auto& part : parts) all = all && lines[i].find(part) != std::string::npos;
    if (all) return i;
  }
  return std::nullopt;
}

// Waits for such a line after the first `from` cursor lines; its index.
std::optional<std::size_t> wait_line(const PlayerProcess& p, std::size_t from, const std::vector<std::string>& parts,
                                     std::chrono::seconds timeout = 30s) {
  for (auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;) {
    if (const auto at = find_line(cursor_lines(p), from, parts)) return at;
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

std::string player_window(const x_session_t& x) {
  for (int i = 0; i < 300; ++i) {
    const std::string id = x.xdotool({"search", "--onlyvisible", "--name", "."}).output;
    if (!id.empty()) return id.substr(0, id.find('\n'));
    std::this_thread::sleep_for(100ms);
  }
  return "";
}

// How many pixels of the player's window around where the host point (x, y) shows stand out
// from the flat grey desktop: the host cursor painted into the video. -1 when the window
// cannot be read.
int cursor_pixels_in_video(const std::string& display_name, const std::string& window, int x, int y) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return -1;
  int count = -1;
  XWindowAttributes attributes{};
  const auto id = static_cast<::Window>(std::stoul(window));
  if (XGetWindowAttributes(display, id, &attributes) && attributes.width > 0 && attributes.height > 0) {
    // The picture fills a window of the host's aspect; the cursor lies right of and below its
    // hotspot.
    const double s = double(attributes.width) / host_width;
    const int left = std::max(0, int(std::lround((x - 6) * s)));
    const int top = std::max(0, int(std::lround((y - 6) * s)));
    const int right = std::min(attributes.width, int(std::lround((x + 24) * s)));
    const int bottom = std::min(attributes.height, int(std::lround((y + 30) * s)));
    if (XImage* image = XGetImage(display, id, left, top, unsigned(right - left), unsigned(bottom - top), AllPlanes,
                                  ZPixmap)) {
      count = 0;
      for (int j = 0; j < bottom - top; ++j)
        for (int i = 0; i < right - left; ++i) {
          const auto rgb = static_cast<std::uint32_t>(XGetPixel(image, i, j));
          for (int shift : {0, 8, 16})
            if (std::abs(int((rgb >> shift) & 0xFF) - 0x80) > 64) {
              ++count;
              break;
            }
        }
      XDestroyImage(image);
    }
  }
  XCloseDisplay(display);
  return count;
}

// Polls the window until pred accepts the count; the last count.
int wait_video(const x_session_t& x, const std::string& window, int hx, int hy, const std::function<bool(int)>& pred,
               std::chrono::seconds timeout = 30s) {
  int count = -1;
  for (auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;) {
    count = cursor_pixels_in_video(x.display(), window, hx, hy);
    if (count >= 0 && pred(count)) return count;
    std::this_thread::sleep_for(200ms);
  }
  return count;
}

struct cursor_size_t {
  int width = 0, height = 0, xhot = 0, yhot = 0;
  unsigned long serial = 0;
};

// The cursor the X server shows on this display now.
std::optional<cursor_size_t> shown_cursor(const std::string& display_name) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return std::nullopt;
  std::optional<cursor_size_t> size;
  if (XFixesCursorImage* image = XFixesGetCursorImage(display)) {
    size = cursor_size_t{image->width, image->height, image->xhot, image->yhot, image->cursor_serial};
    XFree(image);
  }
  XCloseDisplay(display);
  return size;
}

} // namespace cursor_engine_test

using namespace cursor_engine_test;

// After its mode message the player that draws the cursor gets the host cursor's pieces, then
// states that follow the host pointer, and the video leaves the cursor out; a player that never
// asks for the cursor gets no cursor message, and while it watches the video carries the cursor
// for both; its window then shows the host's cursor shape.
TEST(CursorEngine, APlayerThatDrawsTheCursorGetsItsShapeAndStatesInsteadOfVideoPixels) {
  std::signal(SIGPIPE, SIG_IGN);
  x_session_t host_x{{.width = host_width, .height = host_height, .window_manager = false}};
  ASSERT_TRUE(host_x.ok()) << host_x.error();
  // A flat desktop, and a hand as the root's cursor: another shape than the player's display
  // shows by itself.
  ASSERT_EQ(host_x.run({"xsetroot", "-solid", "#808080"}).status, 0);
  ASSERT_TRUE(host_x.set_root_cursor(XC_hand2));
  host_x.xdotool({"mousemove", "640", "360"});
  const auto host_cursor = shown_cursor(host_x.display());
  ASSERT_TRUE(host_cursor);

  x_session_t x{{.width = 1920, .height = 1080}};
  ASSERT_TRUE(x.ok()) << x.error();
  const auto own_cursor = shown_cursor(x.display());
  ASSERT_TRUE(own_cursor);
  ASSERT_FALSE(own_cursor->width == host_cursor->width && own_cursor->xhot == host_cursor->xhot &&
               own_cursor->yhot == host_cursor->yhot);
  // The player's pointer stays off its window: in this mouse mode its moves would move the host's.
  x.xdotool({"mousemove", "1919", "1079"});
  cursor_engine_test::Engine engine{host_x.display()};
  ASSERT_TRUE(engine.started) << engine.host->output();

  PlayerProcess drawing({engine.args(engine.drawing_id, {"--absolute-mouse"}), debug_env(x.display()), {}});
  ASSERT_TRUE(drawing.wait_for_out("\"connected\"", 120s)) << drawing.out() << drawing.err() << engine.host->output();

  // The pieces of the hand come before the first state that has the player draw it; that state
  // puts the hotspot at the middle of the frame, or a pixel off it while the engine's one-pixel
  // nudge of the host pointer at the session's start has not gone back yet.
  const auto first_state = wait_line(drawing, 0, {"cursor: state", "flags 0x5"});
  ASSERT_TRUE(first_state) << drawing.err() << engine.host->output();
  const auto lines = cursor_lines(drawing);
  {
    double at_x = 0;
    double at_y = 0;
    const auto at = lines[*first_state].find(" at ");
    ASSERT_NE(at, std::string::npos) << lines[*first_state];
    ASSERT_EQ(std::sscanf(lines[*first_state].c_str() + at, " at %lf,%lf", &at_x, &at_y), 2)
        << lines[*first_state];
    EXPECT_NEAR(at_x, 0.5, 2.0 / host_width) << lines[*first_state];
    EXPECT_NEAR(at_y, 0.5, 2.0 / host_height) << lines[*first_state];
  }
  const auto first_piece = find_line(lines, 0, {"cursor: 0x5640"});
  ASSERT_TRUE(first_piece) << drawing.err();
  EXPECT_LT(*first_piece, *first_state) << drawing.err();
  const std::size_t pixel_bytes = std::size_t(host_cursor->width) * std::size_t(host_cursor->height) * 4;
  const std::size_t pieces = std::max<std::size_t>(1, (pixel_bytes + 479) / 480);
  std::size_t piece_lines = 0;
  for (std::size_t i = 0; i < *first_state; ++i) piece_lines += lines[i].rfind("cursor: 0x5640", 0) == 0 ? 1 : 0;
  EXPECT_EQ(piece_lines, pieces) << drawing.err();
  // Until the capture has seen that the player draws, the picture carries the cursor (kind 2),
  // or, before the capture has placed the picture at all, there is nothing to show (kind 0).
  for (std::size_t i = 0; i < *first_state; ++i) {
    if (lines[i].rfind("cursor: state", 0) == 0) {
      EXPECT_TRUE(lines[i].find("flags 0x2 ") != std::string::npos ||
                  lines[i].find("flags 0x0 ") != std::string::npos)
          << lines[i];
    }
  }

  // The host pointer moves: a state of kind 5 follows it.
  host_x.xdotool({"mousemove", "320", "180"});
  const auto moved = wait_line(drawing, *first_state + 1, {"cursor: state", "flags 0x5", "at 0.2500,0.2500"});
  ASSERT_TRUE(moved) << drawing.err();

  const std::string window = player_window(x);
  ASSERT_FALSE(window.empty());
  // Every viewer draws the cursor: the video leaves it out.
  EXPECT_LE(wait_video(x, window, 320, 180, [](int n) { return n <= 2; }), 2) << "the cursor stays in the video";

  // A player that never asks to draw the cursor joins: it gets no cursor message, the video
  // carries the cursor again and the drawing player is told so (kind 2).
  x_session_t plain_x{{.width = 1920, .height = 1080}};
  ASSERT_TRUE(plain_x.ok()) << plain_x.error();
  plain_x.xdotool({"mousemove", "1919", "1079"});
  {
    const std::size_t before = cursor_lines(drawing).size();
    PlayerProcess plain({engine.args(engine.plain_id, {}), debug_env(plain_x.display()), {}});
    ASSERT_TRUE(plain.wait_for_out("\"connected\"", 120s)) << plain.out() << plain.err() << engine.host->output();
    EXPECT_TRUE(wait_line(drawing, before, {"cursor: state", "flags 0x2"})) << drawing.err();
    EXPECT_GE(wait_video(x, window, 320, 180, [](int n) { return n >= 10; }), 10) << "no cursor in the video";

    // The video of the plain player carries it too, at the same place.
    const std::string plain_window = player_window(plain_x);
    ASSERT_FALSE(plain_window.empty());
    EXPECT_GE(wait_video(plain_x, plain_window, 320, 180, [](int n) { return n >= 10; }), 10);
    EXPECT_TRUE(cursor_lines(plain).empty()) << plain.err();

    const std::size_t leaving = cursor_lines(drawing).size();
    plain.write_stdin("quit\n");
    EXPECT_EQ(plain.wait(30s), 0) << plain.err();
    EXPECT_TRUE(cursor_lines(plain).empty()) << plain.err();

    // Alone again, the drawing player draws it and the video leaves it out.
    EXPECT_TRUE(wait_line(drawing, leaving, {"cursor: state", "flags 0x5", "at 0.2500,0.2500"})) << drawing.err();
    EXPECT_LE(wait_video(x, window, 320, 180, [](int n) { return n <= 2; }), 2) << "the cursor stays in the video";
  }

  // Over the player's window its display shows the host's hand, scaled from the frame to the
  // window. (The pointer's arrival moves the host pointer too, which changes nothing here.)
  x.xdotool({"mousemove", "--window", window, "100", "100"});
  XWindowAttributes attributes{};
  {
    Display* display = XOpenDisplay(x.display().c_str());
    ASSERT_NE(display, nullptr);
    XGetWindowAttributes(display, static_cast<::Window>(std::stoul(window)), &attributes);
    XCloseDisplay(display);
  }
  const double scale = double(attributes.width) / host_width;
  const auto like_host = [&](const cursor_size_t& c) {
    return std::abs(c.width - host_cursor->width * scale) <= 1.5 &&
           std::abs(c.height - host_cursor->height * scale) <= 1.5 &&
           std::abs(c.xhot - host_cursor->xhot * scale) <= 1.5 && std::abs(c.yhot - host_cursor->yhot * scale) <= 1.5;
  };
  std::optional<cursor_size_t> shown;
  for (int i = 0; i < 100 && !(shown && like_host(*shown)); ++i) {
    std::this_thread::sleep_for(100ms);
    shown = shown_cursor(x.display());
  }
  ASSERT_TRUE(shown);
  EXPECT_TRUE(like_host(*shown)) << "shown " << shown->width << "x" << shown->height << " hot " << shown->xhot << ","
                                 << shown->yhot << "; host " << host_cursor->width << "x" << host_cursor->height
                                 << " hot " << host_cursor->xhot << "," << host_cursor->yhot << " at " << scale;

  drawing.write_stdin("quit\n");
  EXPECT_EQ(drawing.wait(30s), 0) << drawing.err();
}
