// Input from the player's window to our engine: the scripted test input's pad reaches the
// engine's virtual gamepad, seen at a stand-in gamepad broker as the engine's own tests see
// it, and its typed "a" and click reach a window on the X display the engine injects into.
// Each engine runs in a mount namespace of its own where the broker's socket folder is a
// private one of the test's: the pad test's broker is met by its engine only, and the key
// test's engine never meets a broker the classic player's gamepad tests serve on this
// machine. Both engines capture an X display of their own with the software encoder, the
// cheapest picture to keep up under load.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "child_process.h"
#include "engine_host.h"
#include "fake_gamepad_broker.h"
#include "player_process.h"
#include "x_session.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kp_test::PlayerProcess;
using kp_test::write_file;

namespace {

// A user's desktop with the scripted test input these cases are about, its packets logged.
std::vector<std::string> scripted_input_env(const std::string& display) {
  std::vector<std::string> env = kp_test::user_env(display);
  env.insert(env.end(), {"KESTROVE_PLAYER_TEST_INPUT=1", "KESTROVE_PLAYER_DEBUG=1"});
  return env;
}

constexpr const char* broker_folder = "/var/run/rudidirudidar";
// How long scripted input may take to show at the engine: a round comes every 4 s, and a
// loaded machine running sanitized builds slows both programs down.
constexpr std::chrono::seconds input_wait{90};

bool usable_namespaces() {
  return ::geteuid() == 0 && std::system("unshare -m --propagation private true >/dev/null 2>&1") == 0;
}

// A script that starts the engine in a mount namespace of its own with `folder` (made here,
// the superuser's and not writable by others, as the engine trusts it) bound over the broker's
// socket folder. Needs usable_namespaces().
fs::path engine_with_private_broker_folder(const fs::path& dir, const fs::path& folder) {
  fs::create_directories(folder);
  ::chmod(folder.c_str(), 0755);
  ::chmod(dir.c_str(), 0755);
  // The mount point must exist; an empty folder there changes nothing for anyone else.
  std::error_code ec;
  fs::create_directories(broker_folder, ec);
  const fs::path wrapper = dir / "engine-in-namespace";
  write_file(wrapper, std::string("#!/bin/sh\nexec unshare -m --propagation private sh -c 'mount --bind \"$0\" ") +
                          broker_folder + " && exec \"$@\"' \"" + folder.string() + "\" \"" + TF_ENGINE_PATH +
                          "\" \"$@\"\n");
  fs::permissions(wrapper, fs::perms::owner_all);
  return wrapper;
}

// Our engine on `display` with the software encoder and the player paired, started (a second
// time when the first start fails under load) and streaming the desktop app.
bool start_engine(std::optional<test::engine_host_t>& host, const std::string& engine, const std::string& display) {
  bool started = false;
  for (int attempt = 0; attempt < 2 && !started; ++attempt) {
    host.emplace(engine);
    host->set_display(display);
    host->add_option("encoder=software");
    host->pair_client("player");
    started = host->start() && host->hold_lease();
  }
  return started;
}

// Whether some report holds the stick's value 16000 little-endian, as a signed number or
// offset by 32768 (the layouts of the engine's pads differ).
bool has_stick_16000(const std::vector<std::vector<std::uint8_t>>& reports) {
  for (const auto& r : reports)
    for (std::size_t i = 0; i + 1 < r.size(); ++i)
      if (r[i] == 0x80 && (r[i + 1] == 0x3E || r[i + 1] == 0xBE)) return true;
  return false;
}

// A window over the whole of the engine's X display that waits for a press of the "a" key
// and for one of the left button.
class HostWatch {
public:
  explicit HostWatch(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (!display_) return;
    const int screen = DefaultScreen(display_);
    window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, 1280, 720, 0, 0,
                                  WhitePixel(display_, screen));
    XStoreName(display_, window_, "key watch");
    XSelectInput(display_, window_, KeyPressMask | ButtonPressMask);
    XMapRaised(display_, window_);
    XSync(display_, False);
  }
  ~HostWatch() {
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }
  std::string window() const { return std::to_string(window_); }
  // True once both came.
  bool wait_for_a_and_click(std::chrono::seconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      while (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == KeyPress && XLookupKeysym(&event.xkey, 0) == 'a') a = true;
        if (event.type == ButtonPress && event.xbutton.button == Button1) click = true;
      }
      if (a && click) return true;
      std::this_thread::sleep_for(10ms);
    }
    return a && click;
  }
  bool a = false, click = false;

private:
  Display* display_;
  ::Window window_ = 0;
};

// The engine's paired client as the player's identity folder.
fs::path player_identity(const test::engine_host_t& host, const fs::path& dir) {
  const fs::path id = dir / "id";
  fs::create_directories(id);
  fs::copy_file(host.client_cert(), id / "client.pem");
  fs::copy_file(host.client_key(), id / "client.key");
  write_file(id / "uniqueid.txt", "0123456789ABCDEF\n");
  write_file(dir / "host.pem", host.server_cert_pem());
  return id;
}

} // namespace

TEST(InputEngine, ScriptedKeyAndClickReachTheEnginesDisplay) {
  std::signal(SIGPIPE, SIG_IGN);
  test::temp_dir_t tmp;
  tf::testsupport::x_session_t host_x{{.width = 1280, .height = 720}};
  ASSERT_TRUE(host_x.ok()) << host_x.error();
  HostWatch watch(host_x.display());
  ASSERT_TRUE(watch.ok());
  host_x.xdotool({"windowactivate", "--sync", watch.window()});

  // The scripted pad reaches this engine too: an empty private broker folder turns it away at
  // once instead of at whatever broker serves the machine's folder.
  const std::string engine = usable_namespaces()
                                 ? engine_with_private_broker_folder(tmp.path(), tmp.path() / "broker").string()
                                 : std::string(TF_ENGINE_PATH);
  std::optional<test::engine_host_t> host;
  ASSERT_TRUE(start_engine(host, engine, host_x.display())) << host->output();
  const fs::path id = player_identity(*host, tmp.path());

  tf::testsupport::x_session_t x{{.width = 1280, .height = 720}};
  ASSERT_TRUE(x.ok()) << x.error();
  PlayerProcess p({{"stream", "--host", "127.0.0.1", "--https-port", std::to_string(host->https_port()),
                    "--http-port", std::to_string(host->http_port()), "--identity-dir", id.string(),
                    "--server-cert", (tmp.path() / "host.pem").string(), "--name", "Den", "--control-stdin"},
                   scripted_input_env(x.display())});
  ASSERT_TRUE(p.wait_for_out("\"connected\"", 120s)) << p.out() << p.err() << host->output();
  // Each 4 s round of the scripted input types "a" and clicks into the player's window (a
  // click that only captures the pointer comes again in the next round).
  EXPECT_TRUE(watch.wait_for_a_and_click(input_wait)) << "a " << watch.a << ", click " << watch.click << "\n"
                                               << p.err() << host->output();

  p.write_stdin("quit\n");
  ASSERT_TRUE(p.wait(30s).has_value()) << p.err();
  EXPECT_NE(p.err().find("\"key\": "), std::string::npos) << p.err();
}

TEST(InputEngine, ScriptedTestPadReachesTheEnginesVirtualGamepad) {
  std::signal(SIGPIPE, SIG_IGN);
  if (!usable_namespaces()) GTEST_SKIP() << "needs the superuser and mount namespaces for a private broker socket";
  test::temp_dir_t tmp;
  const fs::path folder = tmp.path() / "broker";
  const fs::path engine = engine_with_private_broker_folder(tmp.path(), folder);
  ASSERT_TRUE(fs::is_directory(broker_folder));
  test::fake_gamepad_broker_t broker((folder / "broker.sock").string());

  tf::testsupport::x_session_t host_x{{.width = 1280, .height = 720}};
  ASSERT_TRUE(host_x.ok()) << host_x.error();
  std::optional<test::engine_host_t> host;
  ASSERT_TRUE(start_engine(host, engine.string(), host_x.display())) << host->output();
  const fs::path id = player_identity(*host, tmp.path());

  tf::testsupport::x_session_t x{{.width = 1280, .height = 720}};
  ASSERT_TRUE(x.ok()) << x.error();
  PlayerProcess p({{"stream", "--host", "127.0.0.1", "--https-port", std::to_string(host->https_port()),
                    "--http-port", std::to_string(host->http_port()), "--identity-dir", id.string(),
                    "--server-cert", (tmp.path() / "host.pem").string(), "--name", "Den", "--control-stdin"},
                   scripted_input_env(x.display())});
  ASSERT_TRUE(p.wait_for_out("\"connected\"", 120s)) << p.out() << p.err() << host->output();

  // The test pad arrives as a Microsoft pad.
  ASSERT_TRUE(broker.wait_for([&] { return !broker.created().empty(); }, input_wait)) << p.err() << host->output();
  EXPECT_EQ(broker.created().at(0).vendor_id, 0x045Eu);
  // Step 8 of the schedule (every 4 s) holds button 0 with the left stick at 16000, step 9 lets
  // go; the engine drops nothing of a pad's input, so both show in its reports.
  EXPECT_TRUE(broker.wait_for([&] { return has_stick_16000(broker.reports()); }, input_wait))
      << broker.reports().size() << " reports\n" << p.err() << host->output();
  const auto pressed_at = broker.reports().size();
  EXPECT_TRUE(broker.wait_for(
      [&] {
        const auto r = broker.reports();
        return r.size() > pressed_at && !has_stick_16000({r.back()});
      },
      input_wait))
      << broker.reports().size() << " reports\n" << p.err() << host->output();

  p.write_stdin("quit\n");
  ASSERT_TRUE(p.wait(30s).has_value()) << p.err();
  // The run's count of what it sent: the pad's arrival and states, numbered when the host
  // reads input-sequence markers.
  EXPECT_NE(p.err().find("input: sent {"), std::string::npos) << p.err();
  EXPECT_NE(p.err().find("\"gamepad_arrival\": 1"), std::string::npos) << p.err();
}
