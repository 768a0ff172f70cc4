// View panning against our engine: a host picture twice as wide as the player's screen streams
// in the fill view, chosen automatically, and the pointer resting at the window's edge slides
// the region the engine streams. The engine captures an X display of its own with the
// software encoder, the cheapest picture of a whole X screen under load.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "child_process.h"
#include "engine_host.h"
#include "player_process.h"
#include "x_session.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kp_test::PlayerProcess;
using kp_test::write_file;
using tf::testsupport::x_session_t;

namespace {

// Our engine on `display` with the player paired (started a second time when the first start
// fails under load), and the player's arguments for it.
struct PanEngine {
  explicit PanEngine(const std::string& display) {
    for (int attempt = 0; attempt < 2 && !started; ++attempt) {
      host.emplace(TF_ENGINE_PATH);
      host->set_display(display);
      host->add_option("encoder=software");
      host->pair_client("player");
      started = host->start() && host->hold_lease();
    }
    if (!started) return;
    fs::create_directories(id);
    fs::copy_file(host->client_cert(), id / "client.pem");
    fs::copy_file(host->client_key(), id / "client.key");
    write_file(id / "uniqueid.txt", "0123456789ABCDEF\n");
    write_file(cert, host->server_cert_pem());
  }
  std::vector<std::string> args() const {
    return {"stream",         "--host",     "127.0.0.1",   "--https-port",  std::to_string(host->https_port()),
            "--http-port",    std::to_string(host->http_port()), "--identity-dir", id.string(),
            "--server-cert",  cert.string(), "--name", "Den", "--control-stdin", "--codec", "h264", "--windowed"};
  }
  test::temp_dir_t tmp;
  fs::path id = tmp.path() / "id";
  fs::path cert = tmp.path() / "host.pem";
  std::optional<test::engine_host_t> host;
  bool started = false;
};

// The shown window of this X display, "" when none shows up in time.
std::string shown_window(const x_session_t& x) {
  for (int i = 0; i < 300; ++i) {
    const std::string id = x.xdotool({"search", "--onlyvisible", "--name", "."}).output;
    if (!id.empty()) return id.substr(0, id.find('\n'));
    std::this_thread::sleep_for(100ms);
  }
  return "";
}

} // namespace

// The middle half at first; while the pointer rests on the window's right edge (not captured:
// no click) the region slides right until it meets the picture's edge.
TEST(ViewPanEngine, PointerAtTheRightEdgePansTheFillRegion) {
  std::signal(SIGPIPE, SIG_IGN);
  x_session_t host_x{{.width = 3840, .height = 1080}};
  ASSERT_TRUE(host_x.ok()) << host_x.error();
  x_session_t x{{.width = 1920, .height = 1080}};
  ASSERT_TRUE(x.ok()) << x.error();
  PanEngine engine{host_x.display()};
  ASSERT_TRUE(engine.started) << engine.host->output();
  const std::vector<std::string> env = kp_test::user_env(x.display());
  {
    // The engine tells its picture's size once it has captured it: a first stream.
    PlayerProcess first({engine.args(), env, {}});
    ASSERT_TRUE(first.wait_for_out("\"connected\"", 120s)) << first.out() << first.err() << engine.host->output();
    first.write_stdin("quit\n");
    ASSERT_EQ(first.wait(30s), 0) << first.err();
  }
  PlayerProcess p({engine.args(), env, {}});
  ASSERT_TRUE(p.wait_for_out("\"connected\"", 120s)) << p.out() << p.err() << engine.host->output();
  ASSERT_TRUE(p.wait_for_out(R"("auto_fill")", 20s)) << p.out();
  EXPECT_TRUE(engine.host->process()->wait_for_output("Kestrove Player view region 0.2500,0.0000 0.5000x1.0000", 30s))
      << engine.host->output();
  const std::string window = shown_window(x);
  ASSERT_FALSE(window.empty());

  // The pointer comes to rest on the window's last column (moved there again while nothing
  // slides: the first moves may reach the window before it takes them).
  const std::string right_end = "Kestrove Player view region 0.5000,0.0000 0.5000x1.0000";
  for (int i = 0; i < 30 && !test::contains(engine.host->output(), right_end); ++i) {
    x.xdotool({"mousemove", "--window", window, "1200", "360"});
    x.xdotool({"mousemove", "--window", window, "1279", "360"});
    std::this_thread::sleep_for(2s);
  }
  ASSERT_TRUE(engine.host->process()->wait_for_output(right_end, 30s)) << p.err() << engine.host->output();
  // The region travels one of its widths a second and the host hears it at most about 30
  // times a second: some 16 messages for the quarter of the picture it slid, never one per
  // 16 ms step of the panner (over 30).
  const std::string log = engine.host->output();
  std::size_t regions = 0;
  for (auto at = log.find("view region 0.2500,0.0000 0.5000x1.0000"); at != std::string::npos;
       at = log.find("Kestrove Player view region ", at + 1))
    ++regions;
  EXPECT_GE(regions, 3u) << log;
  EXPECT_LE(regions, 24u) << log;

  p.write_stdin("quit\n");
  EXPECT_EQ(p.wait(30s), 0) << p.err();
}
