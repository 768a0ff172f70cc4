// /launch, /resume and /cancel over real sockets: curl with paired client certificates
// against the host service's HTTPS server, apps as real shell scripts, and the display
// configuration service on the display library's scripted display system.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "config/config.h"
#include "display/display_device.h"
#include "core/globals.h"
#include "libdisplaydevice/tests/display_fixtures.h"
#include "gamestream/nvhttp.h"
#include "gamestream/nvhttp_authorization.h"
#include "gamestream/tests/nvhttp_launch_support.h"
#include "gamestream/tests/nvhttp_test_support.h"
#include "gamestream/process.h"
#include "stream/rtsp.h"
#include "testing/kept_creds.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace pt = boost::property_tree;

const std::string rikey = "rikey=00112233445566778899aabbccddeeff&rikeyid=1";

struct reply_t {
  CURLcode result = CURLE_OK;
  std::string body;
  pt::ptree tree;
  int status() const { return tree.get<int>("root.<xmlattr>.status_code", -1); }
  std::string message() const { return tree.get<std::string>("root.<xmlattr>.status_message", ""); }
  std::string child(const std::string& key) const { return tree.get<std::string>(key, "<none>"); }
};

std::size_t collect(char* data, std::size_t size, std::size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

struct client_t {
  std::string name, cert_file, key_file, uuid;
};

// Key generation is slow under the sanitizers: one certificate per name for the program.
const crypto::creds_t& creds_for(const std::string& name) {
  static std::map<std::string, crypto::creds_t> made;
  auto it = made.find(name);
  if (it == made.end()) {
    it = made.emplace(name, test::kept_creds(name)).first;
  }
  return it->second;
}

template <class F> bool eventually(F condition, std::chrono::milliseconds limit = 20000ms) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

class nvhttp_launch : public nvtest::config_fixture_t {
protected:
  void SetUp() override {
    config_fixture_t::SetUp();
    launch_test::reset();
    saved_video_ = config::video;
    saved_webrtc_ = config::webrtc;
    config::webrtc.hosting_enabled = false;
    config::stream.lan_encryption_mode = 0;
    config::stream.wan_encryption_mode = 0;

    // One monitor at 1920x1080@60 (mode 1); a 1280x720@60 stream picks mode 3.
    auto monitor = display_device::test::display(1, true);
    display_device::test::registry_entry_t entry;
    entry.vendor_id = static_cast<std::int64_t>(monitor.vendor = 101);
    entry.edid = display_device::test::makeEdid("KFN", 1, 1, "Monitor");
    displays_->addDisplay(monitor);
    displays_->addRegistryEntry(entry);
    config::video.dd.configuration_option = config::video_t::dd_t::config_option_e::verify_only;
    config::video.dd.config_revert_delay = 0ms;
    display_guard_ = display_device::init(dir_ / "display_device.state", config::video);

    auto host = test::kept_creds("Kestrove Gamestream Host");
    nvtest::write_file(config::nvhttp.cert, host.x509);
    nvtest::write_file(config::nvhttp.pkey, host.pkey);
    base_ = nvtest::free_base_port();
    ASSERT_NE(base_, 0);
    config::brindlow.port = base_;
    mail::man = std::make_shared<safe::mail_raw_t>();
    shutdown_ = mail::man->event<bool>(mail::shutdown);
    service_ = std::thread{[] { nvhttp::start(); }};
    ASSERT_TRUE(eventually([&] {
      return get("/serverinfo", {"", "", "", ""}).result != CURLE_COULDNT_CONNECT;
    }));
  }
  void TearDown() override {
    shutdown_->raise(true);
    service_.join();
    proc::proc.terminate();
    proc::proc.update_apps_and_env(proc::proc_t{{}, {}});
    nvhttp::set_session_guard({});
    launch_test::clear_pending();
    nvhttp::erase_all_clients();
    display_guard_.reset();
    config::video = saved_video_;
    config::webrtc = saved_webrtc_;
    config_fixture_t::TearDown();
  }

  client_t pair(const std::string& name, std::uint32_t bits) {
    const auto& creds = creds_for(name);
    client_t client{name, path(name + ".pem"), path(name + ".key"), {}};
    nvtest::write_file(client.cert_file, creds.x509);
    nvtest::write_file(client.key_file, creds.pkey);
    client.uuid = nvhttp::add_authorized_client(name, creds.x509, bits);
    return client;
  }

  reply_t get(const std::string& target, const client_t& client) {
    reply_t reply;
    CURL* curl = curl_easy_init();
    const auto url = "https://127.0.0.1:" + std::to_string(base_ - 5) + target;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    if (!client.cert_file.empty()) {
      curl_easy_setopt(curl, CURLOPT_SSLCERT, client.cert_file.c_str());
      curl_easy_setopt(curl, CURLOPT_SSLKEY, client.key_file.c_str());
    }
    reply.result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (reply.result == CURLE_OK) {
      reply.tree = nvtest::parse_xml(reply.body);
    }
    return reply;
  }

  // An app that records its launch environment and waits to be ended.
  void load_apps() {
    const auto script = dir_ / "game.sh";
    nvtest::write_file(script.string(), "trap 'echo ended >> " + path("game.log") +
                                            "; exit 0' TERM\n"
                                            "env | grep '^BRINDLOW_' | sort > " +
                                            path("game.env") +
                                            "\n"
                                            "echo started >> " +
                                            path("game.log") +
                                            "\n"
                                            "while true; do sleep 0.1; done\n");
    proc::ctx_t game;
    game.name = "Game";
    game.id = "1234";
    game.cmd = "/bin/sh " + script.string();
    game.auto_detach = false;
    game.exit_timeout = 10s;
    proc::proc.update_apps_and_env(proc::proc_t{{{"PATH", "/usr/bin:/bin"}}, {game}});
  }
  std::uint32_t mode_of_display() const { return *displays_->display(1)->current_mode; }

  display_device::test::fake_displays_t displays_;
  std::unique_ptr<platf::deinit_t> display_guard_;
  launch_test::lease_holder_t lease_;
  std::uint16_t base_ = 0;
  std::shared_ptr<safe::event_t<bool>> shutdown_;
  std::thread service_;
  config::video_t saved_video_;
  config::webrtc_t saved_webrtc_;
};

TEST_F(nvhttp_launch, launch_streams_the_app_and_cancel_ends_it) {
  load_apps();
  const auto deck = pair("deck", 0x3DF);
  auto reply = get("/launch?" + rikey +
                       "&appid=1234&mode=1280x720x60&sops=1&localAudioPlayMode=1&corever=1"
                       "&uniqueid=DECK&tfview=fill",
                   {deck.name, deck.cert_file, deck.key_file, ""});
  ASSERT_EQ(reply.result, CURLE_OK);
  EXPECT_EQ(reply.status(), 200) << reply.body;
  EXPECT_EQ(reply.child("root.gamesession"), "1");
  EXPECT_EQ(reply.child("root.sessionUrl0"), "rtspenc://127.0.0.1:" + std::to_string(base_ + 21));

  // The RTSP server holds the session; the app got it as its environment.
  auto session = launch_test::pending();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->client_name, "deck");
  EXPECT_EQ(session->permissions, 0x3DFu);
  EXPECT_EQ(session->appid, 1234);
  EXPECT_TRUE(session->host_audio);
  EXPECT_EQ(session->view_mode, "fill");
  ASSERT_TRUE(eventually([&] { return fs::exists(path("game.env")); }));
  ASSERT_TRUE(eventually([&] { return nvtest::read_file(path("game.log")) == "started\n"; }));
  const auto env = nvtest::read_file(path("game.env"));
  EXPECT_NE(env.find("BRINDLOW_APP_ID=1234\n"), std::string::npos) << env;
  EXPECT_NE(env.find("BRINDLOW_CLIENT_WIDTH=1280\n"), std::string::npos) << env;
  EXPECT_NE(env.find("BRINDLOW_CLIENT_HOST_AUDIO=true\n"), std::string::npos) << env;

  // The display took the stream's mode.
  EXPECT_EQ(mode_of_display(), 3u);
  EXPECT_EQ(launch_test::probe_calls, 1);
  auto info = get("/serverinfo", {deck.name, deck.cert_file, deck.key_file, ""});
  EXPECT_EQ(info.child("root.currentgame"), "1234");
  EXPECT_EQ(info.child("root.state"), "BRINDLOW_SERVER_BUSY");

  // A second launch while it runs is refused and changes nothing.
  auto again = get("/launch?" + rikey + "&appid=1234&localAudioPlayMode=0",
                   {deck.name, deck.cert_file, deck.key_file, ""});
  EXPECT_EQ(again.status(), 400);
  EXPECT_EQ(again.message(), "An app is already running on this host");
  EXPECT_EQ(mode_of_display(), 3u);

  auto cancel = get("/cancel", {deck.name, deck.cert_file, deck.key_file, ""});
  EXPECT_EQ(cancel.status(), 200) << cancel.body;
  EXPECT_EQ(cancel.child("root.cancel"), "1");
  EXPECT_EQ(proc::proc.running(), 0);
  EXPECT_TRUE(
      eventually([&] { return nvtest::read_file(path("game.log")) == "started\nended\n"; }));
  EXPECT_TRUE(eventually([&] { return mode_of_display() == 1u; }));
}

TEST_F(nvhttp_launch, resume_joins_the_running_app_or_the_host_desktop) {
  load_apps();
  const auto deck = pair("deck", 0x3DF);
  const auto sofa = pair("sofa", 0x2);
  const client_t d{deck.name, deck.cert_file, deck.key_file, ""};
  const client_t s{sofa.name, sofa.cert_file, sofa.key_file, ""};

  // Nothing runs: a launcher has nothing to resume; a watcher joins the desktop once the
  // host is hosting, with the host's sound on.
  auto nothing = get("/resume?" + rikey, d);
  EXPECT_EQ(nothing.status(), 503);
  EXPECT_EQ(nothing.message(), "No running app to resume");
  config::webrtc.hosting_enabled = true;
  nvtest::log_capture_t log;
  auto desktop = get("/resume?" + rikey + "&appid=1234&mode=1280x720x60&sops=1", s);
  EXPECT_EQ(desktop.status(), 200) << desktop.body;
  EXPECT_EQ(desktop.child("root.resume"), "1");
  EXPECT_EQ(desktop.child("root.sessionUrl0"), "rtsp://127.0.0.1:" + std::to_string(base_ + 21));
  auto joined = launch_test::pending();
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->appid, 0);
  EXPECT_TRUE(joined->host_audio);
  EXPECT_EQ(joined->permissions, 0x2u);
  // The first stream asks the display service, which leaves the host's display to its owner.
  EXPECT_TRUE(log.has(info.severity, "Virtual display for guest sofa: not wanted (guests never "
                                     "change the host's displays)"));
  EXPECT_EQ(mode_of_display(), 1u);
  EXPECT_EQ(proc::proc.running(), 0);
  launch_test::clear_pending(); // as the player's RTSP client would take it

  auto launched =
      get("/launch?" + rikey + "&appid=1234&mode=1280x720x60&sops=1&localAudioPlayMode=0", d);
  EXPECT_EQ(launched.status(), 200) << launched.body;
  ASSERT_TRUE(launch_test::pending());
  EXPECT_FALSE(launch_test::pending()->host_audio);
  launch_test::clear_pending();

  // A watcher's launch while the app runs is a resume.
  auto as_resume = get("/launch?" + rikey + "&appid=1234&localAudioPlayMode=0", s);
  EXPECT_EQ(as_resume.status(), 200) << as_resume.body;
  EXPECT_EQ(as_resume.child("root.resume"), "1");
  EXPECT_EQ(as_resume.child("root.gamesession"), "<none>");
  ASSERT_TRUE(launch_test::pending());
  EXPECT_EQ(launch_test::pending()->appid, 1234);
  EXPECT_EQ(launch_test::pending()->permissions, 0x2u);

  // /cancel ends every stream even for a player that streams nothing.
  auto cancel = get("/cancel", d);
  EXPECT_EQ(cancel.status(), 200);
  EXPECT_EQ(proc::proc.running(), 0);
}

// The app id is read in 32 bits, wrapping: the value that decides whether an app starts is
// the one that is started and handed on.
TEST_F(nvhttp_launch, appid_is_32_bits_for_the_check_and_the_start) {
  load_apps();
  const auto deck = pair("deck", 0x1);
  const client_t d{deck.name, deck.cert_file, deck.key_file, ""};
  const struct {
    const char* appid;
    int read_as; // 0 and below stream the desktop without an app
  } cases[] = {
      {"0", 0},
      {"4294967296", 0},               // 2^32
      {"6442450944", -2147483647 - 1}, // 2^32 + 2^31: negative in 32 bits
      {"4294968530", 1234},            // 2^32 + 1234
  };
  for (const auto& c : cases) {
    auto reply = get("/launch?" + rikey + "&appid=" + c.appid + "&localAudioPlayMode=0", d);
    EXPECT_EQ(reply.status(), 200) << c.appid << ": " << reply.body;
    EXPECT_EQ(reply.child("root.gamesession"), "1") << c.appid;
    auto session = launch_test::pending();
    ASSERT_TRUE(session) << c.appid;
    EXPECT_EQ(session->appid, c.read_as) << c.appid;
    EXPECT_EQ(proc::proc.running(), std::max(c.read_as, 0)) << c.appid;
    if (c.read_as > 0) {
      // The script writes its environment before it logs that it started.
      ASSERT_TRUE(eventually([&] { return nvtest::read_file(path("game.log")) == "started\n"; }))
          << c.appid;
      EXPECT_NE(nvtest::read_file(path("game.env")).find("BRINDLOW_APP_ID=1234\n"),
                std::string::npos);
      EXPECT_EQ(get("/cancel", d).status(), 200);
    } else {
      EXPECT_FALSE(fs::exists(path("game.log"))) << c.appid;
    }
    launch_test::clear_pending();
  }
}

// Every refusal of the three routes: the status and message in the XML, the child element
// at 0, and nothing handed to the RTSP side. The HTTP status is 200 for all of them.
TEST_F(nvhttp_launch, every_refusal) {
  load_apps();
  const std::string ok_launch =
      "/launch?" + rikey + "&appid=1234&mode=1280x720x60&sops=1&localAudioPlayMode=0";
  const std::string not_hosting{nvhttp::not_hosting_text};
  struct row_t {
    const char* name;
    std::uint32_t bits;
    std::string target;
    std::function<void()> setup;
    int status;
    std::string message;
    std::string key;
    bool session_client = false;
  };
  const auto run_game = [] { ASSERT_EQ(proc::proc.execute(1234, nullptr), 0); };
  const std::vector<row_t> rows = {
      {"watcher launches, nothing to join",
       0x2,
       ok_launch,
       {},
       403,
       not_hosting,
       "root.gamesession"},
      {"gamepad-only launches",
       0x4,
       ok_launch,
       {},
       403,
       "This client is not allowed to launch applications",
       "root.gamesession"},
      {"gamepad-only resumes",
       0x4,
       "/resume?" + rikey,
       {},
       403,
       "This client is not allowed to join the running application",
       "root.resume"},
      {"watcher quits",
       0x2,
       "/cancel",
       {},
       403,
       "This client is not allowed to quit applications",
       "root.cancel"},
      {"launch, desktop app closed", 0x1, ok_launch, [&] { lease_.release(); }, 503,
       std::string{nvhttp::app_closed_text}, "root.gamesession"},
      {"resume, desktop app closed", 0x1, "/resume?" + rikey, [&] { lease_.release(); }, 503,
       std::string{nvhttp::app_closed_text}, "root.resume"},
      {"session client without a guard",
       0x1,
       ok_launch,
       {},
       401,
       std::string{nvhttp::guest_session_ended_text},
       "root.gamesession",
       true},
      {"no localAudioPlayMode",
       0x1,
       "/launch?" + rikey + "&appid=1234",
       {},
       400,
       "Missing a required launch parameter",
       "root.gamesession"},
      {"31-digit rikey",
       0x1,
       "/launch?rikey=00112233445566778899aabbccddeef&rikeyid=1&appid=1&localAudioPlayMode=0",
       {},
       400,
       "Missing a required launch parameter",
       "root.gamesession"},
      {"rikey with a non-hex digit",
       0x1,
       "/launch?rikey=00112233445566778899aabbccddeefg&rikeyid=1&appid=1&localAudioPlayMode=0",
       {},
       400,
       "Missing a required launch parameter",
       "root.gamesession"},
      {"no appid",
       0x1,
       "/launch?" + rikey + "&localAudioPlayMode=0",
       {},
       400,
       "Missing a required launch parameter",
       "root.gamesession"},
      {"app already running", 0x1, ok_launch, run_game, 400,
       "An app is already running on this host", "root.gamesession"},
      {"unknown app",
       0x1,
       "/launch?" + rikey + "&appid=99&mode=1280x720x60&sops=1&localAudioPlayMode=0",
       {},
       404,
       "Failed to start the specified application",
       "root.gamesession"},
      {"encoder probe fails", 0x1, ok_launch, [] { launch_test::probe_result = -1; }, 503,
       "Failed to initialize video capture/encoding. Is a display connected and turned on?",
       "root.gamesession"},
      {"mandatory encryption, launch", 0x1, ok_launch,
       [] { config::stream.lan_encryption_mode = 2; }, 403,
       "Encryption is mandatory for this host but unsupported by the client", "root.gamesession"},
      {"mandatory encryption, resume", 0x1, "/resume?" + rikey,
       [&] {
         run_game();
         config::stream.lan_encryption_mode = 2;
       },
       403, "Encryption is mandatory for this host but unsupported by the client", "root.resume"},
      {"RTSP side does not take the session", 0x1, ok_launch,
       [] {
         // Another launch session still waits for its RTSP client.
         ASSERT_TRUE(
             rtsp_stream::launch_session_raise(std::make_shared<rtsp_stream::launch_session_t>()));
       },
       503, std::string{nvhttp::not_handed_over_text}, "root.gamesession"},
      {"resume by a launcher, nothing runs",
       0x1,
       "/resume?" + rikey,
       {},
       503,
       "No running app to resume",
       "root.resume"},
      {"resume by a watcher, hosting off",
       0x2,
       "/resume?" + rikey,
       {},
       403,
       not_hosting,
       "root.resume"},
      {"resume without rikeyid", 0x1, "/resume?rikey=00112233445566778899aabbccddeeff", run_game,
       400, "Missing a required resume parameter", "root.resume"},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    launch_test::reset();
    lease_.take();
    config::stream.lan_encryption_mode = 0;
    const auto name = "p" + std::to_string(n++);
    client_t client;
    if (row.session_client) {
      const auto& creds = creds_for(name);
      client = {name, path(name + ".pem"), path(name + ".key"), {}};
      nvtest::write_file(client.cert_file, creds.x509);
      nvtest::write_file(client.key_file, creds.pkey);
      ASSERT_TRUE(std::holds_alternative<std::string>(
          nvhttp::pair_session_client(name, creds.x509, row.bits, "guest")));
    } else {
      client = pair(name, row.bits);
    }
    if (row.setup) {
      row.setup();
    }
    auto reply = get(row.target, client);
    ASSERT_EQ(reply.result, CURLE_OK);
    EXPECT_EQ(reply.status(), row.status) << reply.body;
    EXPECT_EQ(reply.message(), row.message);
    EXPECT_EQ(reply.child(row.key), "0") << reply.body;
    EXPECT_EQ(reply.child("root.sessionUrl0"), "<none>");
    const auto waiting = launch_test::pending();
    EXPECT_TRUE(!waiting || waiting->client_name != name);
    // Every failed launch leaves the display as it was and no app behind it.
    EXPECT_TRUE(eventually([&] { return mode_of_display() == 1u; }));
    proc::proc.terminate();
  }
}

TEST_F(nvhttp_launch, a_client_refused_at_the_hand_over_loses_the_app_it_started) {
  load_apps();
  const auto& creds = creds_for("guest-player");
  const client_t client{"guest-player", path("g.pem"), path("g.key"), {}};
  nvtest::write_file(client.cert_file, creds.x509);
  nvtest::write_file(client.key_file, creds.pkey);
  ASSERT_TRUE(std::holds_alternative<std::string>(
      nvhttp::pair_session_client("guest-player", creds.x509, 0x1, "g7")));
  // The guest leaves while the stream is being prepared: alive at the first check only.
  std::atomic<int> calls{0};
  nvhttp::set_session_guard([&](std::string_view, std::string_view) { return calls++ == 0; });

  auto reply =
      get("/launch?" + rikey + "&appid=1234&mode=1280x720x60&sops=1&localAudioPlayMode=0", client);
  EXPECT_EQ(reply.status(), 401) << reply.body;
  EXPECT_EQ(reply.message(), nvhttp::guest_session_ended_text);
  EXPECT_EQ(reply.child("root.gamesession"), "0");
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(proc::proc.running(), 0);
  EXPECT_TRUE(eventually([&] { return mode_of_display() == 1u; }));
  EXPECT_FALSE(launch_test::pending());
}

} // namespace
