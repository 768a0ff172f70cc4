// The windows of the player on a private X desktop with a window manager: the idle window, a
// stream run's window with its title and size, the titles' names as the window manager reads
// them, the close button, standard-input commands, signals, and runs without an X server.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "child_process.h"
#include "kept_certificate.h"
#include "kept_place.h"
#include "player_process.h"
#include "x_session.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kp_test::close_window;
using kp_test::find_window;
using kp_test::PlayerProcess;
using tf::testsupport::x_session_t;

namespace {

const std::string idle_title = "Kestrove Player \xE2\x80\x94 Open Kestrove to play.";
const std::string stream_title = "Den \xE2\x80\x94 Kestrove";
const std::string quit_line = R"({"event":"ended","exit_code":0,"reason":"quit_requested"})";
const int port = test::refused_port();
const std::string no_connection = "Unable to reach 127.0.0.1: Connection refused (os error 111)";

std::string geometry(const x_session_t& x, const std::string& id) {
  const std::string out = x.xdotool({"getwindowgeometry", id}).output;
  const auto at = out.find("Geometry: ");
  return at == std::string::npos ? out : out.substr(at + 10, out.find('\n', at) - at - 10);
}

// A window's text property: its type's name and its bytes; an empty type when it has none.
struct text_property_t {
  std::string type;
  std::string bytes;
};

text_property_t text_property(const x_session_t& x, const std::string& id, const char* name) {
  text_property_t out;
  Display* display = XOpenDisplay(x.display().c_str());
  if (!display) return out;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, std::stoul(id), XInternAtom(display, name, False), 0, 4096, False,
                         AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
      type != None) {
    char* type_name = XGetAtomName(display, type);
    out.type = type_name;
    XFree(type_name);
    if (format == 8) out.bytes.assign(reinterpret_cast<const char*>(data), count);
  }
  if (data) XFree(data);
  XCloseDisplay(display);
  return out;
}

struct Folder {
  test::temp_dir_t tmp;
  fs::path id = tmp.path() / "id";
  fs::path cert = tmp.path() / "host.pem";
  Folder() {
    test::kept_certificate("Host", tmp.path() / "host.key", cert);
    // The identity the player made in an earlier case, as a user who ran it before has one.
    const test::kept_place_t identity(test::nth_kept_set("kestrove-identity-folder", ""),
                                      {{"client.pem", id / "client.pem"}, {"client.key", id / "client.key"}});
    kp_test::run_player({{"identity", "--identity-dir", id.string()}});
  }
  std::vector<std::string> stream(std::vector<std::string> extra) const {
    std::vector<std::string> args = {"stream", "--host", "127.0.0.1", "--https-port", std::to_string(port),
                                     "--http-port", std::to_string(port), "--name", "Den", "--identity-dir",
                                     id.string(), "--server-cert", cert.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
};

// A quality request before the first attempt keeps the run up after the attempt fails, so the
// window stays and the run waits for a quit.
const std::string hold = "prefs quality 7 auto auto auto\n";

std::string quality_error_line() {
  return R"({"applied":false,"event":"quality_error","max_height":0,"message":")" + no_connection +
         R"(","request_id":7,"requested_bitrate_kbps":0,"requested_fps":0})";
}

class PlayerWindow : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(x.ok()) << x.error();
  }
  std::vector<std::string> env() const { return kp_test::user_env(x.display()); }
  x_session_t x{{.width = 1280, .height = 720}};
};

} // namespace

TEST_F(PlayerWindow, IdleWindowClosesWithExitZero) {
  PlayerProcess p({{}, env()});
  const std::string id = find_window(x, idle_title);
  ASSERT_FALSE(id.empty()) << p.err();
  close_window(x, id);
  EXPECT_EQ(p.wait(10s), 0);
  EXPECT_EQ(p.out(), "");
}

TEST_F(PlayerWindow, StreamWindowTitleSizesAndCloseButton) {
  Folder f;
  const struct {
    std::vector<std::string> extra;
    std::string geometry;
  } cases[] = {
      {{}, "1280x720"},
      {{"--width", "800", "--height", "600"}, "1280x720"},
      {{"--windowed", "--width", "800", "--height", "600"}, "800x600"},
      {{"--windowed", "--resolution", "200x300"}, "370x562"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> extra = {"--control-stdin"};
    extra.insert(extra.end(), c.extra.begin(), c.extra.end());
    PlayerProcess p({f.stream(extra), env()});
    p.write_stdin(hold);
    ASSERT_TRUE(p.wait_for_out("quality_error", 20s)) << p.out() << p.err();
    const std::string id = find_window(x, stream_title);
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(geometry(x, id), c.geometry);
    close_window(x, id);
    EXPECT_EQ(p.wait(10s), 0);
    const auto lines = p.out_lines();
    ASSERT_EQ(lines.size(), 4u) << p.out();
    EXPECT_TRUE(lines[0].starts_with(R"({"app":"Desktop","event":"starting","host":"127.0.0.1")")) << lines[0];
    EXPECT_TRUE(lines[1].find(R"("event":"prefs")") != std::string::npos) << lines[1];
    EXPECT_EQ(lines[2], quality_error_line());
    EXPECT_EQ(lines[3], quit_line);
  }
}

// The window manager reads the title from _NET_WM_NAME as UTF-8, byte for byte, and shows it
// so; WM_NAME carries its Latin-1 form for managers that read only that, '?' where Latin-1 has
// no character (the em dash), never the UTF-8 bytes labelled Latin-1.
TEST_F(PlayerWindow, TitlesReachTheWindowManagerAsUtf8) {
  Folder f;
  const struct {
    std::vector<std::string> args;
    std::string title;
    std::string latin1;
  } cases[] = {
      {{}, idle_title, "Kestrove Player ? Open Kestrove to play."},
      {f.stream({"--control-stdin", "--windowed"}), stream_title, "Den ? Kestrove"},
      {f.stream({"--control-stdin", "--windowed", "--name", "Caf\xC3\xA9"}), "Caf\xC3\xA9 \xE2\x80\x94 Kestrove",
       "Caf\xE9 ? Kestrove"},
  };
  for (const auto& c : cases) {
    PlayerProcess p({c.args, env()});
    const bool stream = !c.args.empty();
    if (stream) {
      p.write_stdin(hold);
      ASSERT_TRUE(p.wait_for_out("quality_error", 20s)) << p.out() << p.err();
    }
    const std::string id = find_window(x, c.title);
    ASSERT_FALSE(id.empty()) << c.title << p.err();
    const auto utf8 = text_property(x, id, "_NET_WM_NAME");
    EXPECT_EQ(utf8.type, "UTF8_STRING") << c.title;
    EXPECT_EQ(utf8.bytes, c.title);
    const auto legacy = text_property(x, id, "WM_NAME");
    EXPECT_EQ(legacy.type, "STRING") << c.title;
    EXPECT_EQ(legacy.bytes, c.latin1);
    // What the window manager took as the name it shows.
    std::string shown;
    for (int i = 0; i < 50 && shown != c.title; ++i) {
      shown = text_property(x, id, "_NET_WM_VISIBLE_NAME").bytes;
      if (shown != c.title) std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(shown, c.title);
    close_window(x, id);
    EXPECT_EQ(p.wait(10s), 0) << c.title;
  }
}

TEST_F(PlayerWindow, StandardInputWarningsAndEndOfInput) {
  Folder f;
  PlayerProcess p({f.stream({"--control-stdin"}), env()});
  p.write_stdin(hold + "hello there\nprefs max-fps 65535\n\n");
  ASSERT_TRUE(p.wait_for_out("quality_error", 20s)) << p.out() << p.err();
  p.close_stdin();
  EXPECT_EQ(p.wait(10s), 0);
  const std::string out = p.out();
  EXPECT_TRUE(test::contains(out, "{\"event\":\"warning\",\"message\":\"Unknown stdin command: hello there\"}\n"));
  EXPECT_TRUE(test::contains(out, "{\"event\":\"warning\",\"message\":\"Invalid prefs command: max-fps 65535\"}\n"));
  EXPECT_TRUE(out.ends_with(quit_line + "\n")) << out;
}

TEST_F(PlayerWindow, FirstSignalQuitsInOrderSecondEndsAtOnce) {
  Folder f;
  {
    PlayerProcess p({f.stream({"--control-stdin"}), env()});
    p.write_stdin(hold);
    ASSERT_TRUE(p.wait_for_out("quality_error", 20s)) << p.out() << p.err();
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(10s), 0);
    EXPECT_TRUE(p.out().ends_with(quit_line + "\n"));
  }
  {
    PlayerProcess p({f.stream({"--control-stdin"}), env()});
    p.write_stdin(hold);
    ASSERT_TRUE(p.wait_for_out("quality_error", 20s)) << p.out() << p.err();
    p.signal(SIGINT);
    p.signal(SIGTERM);
    // On a busy machine the first quit may finish before the second signal is seen; then the
    // run ends as after one signal. Otherwise the second ends it at once, with no last line.
    const auto code = p.wait(10s);
    if (code == 0) {
      EXPECT_TRUE(p.out().ends_with(quit_line + "\n"));
    } else {
      EXPECT_EQ(code, 1);
      // The second signal may also come after the first quit wrote its last line but before
      // the process left; then that line is the last.
      if (test::contains(p.out(), "\"ended\"")) {
        EXPECT_TRUE(p.out().ends_with(quit_line + "\n")) << p.out();
      }
    }
  }
}

TEST_F(PlayerWindow, WithoutControlStdinTheAttemptFailsAsTheRunsLastLine) {
  Folder f;
  // Standard input is closed and never read: nothing quits, the attempt ends the run.
  PlayerProcess p({f.stream({}), env()});
  p.close_stdin();
  EXPECT_EQ(p.wait(20s), 4);
  const auto lines = p.out_lines();
  ASSERT_EQ(lines.size(), 2u) << p.out();
  EXPECT_EQ(lines[1], R"({"code":"host_unreachable","event":"error","exit_code":4,"message":")" + no_connection + "\"}");
}

TEST(PlayerNoWindowSystem, IdleAndStreamRunsSayNoWindowSystem) {
  Folder f;
  for (const auto& args : {std::vector<std::string>{}, f.stream({})}) {
    const auto r = kp_test::run_player({args, {}, {"DISPLAY", "WAYLAND_DISPLAY"}});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("kestrove-player: no window system: ")) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
  }
}
