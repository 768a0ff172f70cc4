// The hosting, share and source routes called directly, as the desktop app calls them: the
// hosting switch with and without the app's lease, the share bodies the route refuses, and
// the sources of a private X desktop with two displays and windows of other programs.
#include <gtest/gtest.h>

#include <QuartzDisplayServices/macsim_display_backend.h>
#include <TCC/permission_store.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/config.h"
#include "display/display_device.h"
#include "guest/webrtc_invites.h"
#include "localapi/confighttp_hosting_routes.h"
#include "app_lease/app_lease.h"
#include "localapi/tests/confighttp_test_support.h"
#include "testing/log_capture.h"
#include "video/video_capture_source.h"
#include "video/video_encoder.h"
#include "video/video_probe.h"
#include "viewer_media/viewer_share.h"
#include "viewer/webrtc_viewer.h"
#include "viewer/webrtc_viewer_share.h"
#include "x_session.h"

using nlohmann::json;

namespace {

namespace fs = std::filesystem;

constexpr auto not_open = "Kestrove isn't open on the host PC. Open Kestrove there to share.";
constexpr auto needs_type_and_id = "'source' needs 'type' ('display' or 'window') and 'id'";
constexpr auto object_or_null = "'source' must be an object or null";

// The desktop app's caller with a configuration file of the test's own, so that what a route
// saves can be read back.
class hosting_routes : public ::testing::Test {
protected:
  void SetUp() override {
    saved_config_file_ = config::brindlow.config_file;
    config::brindlow.config_file = (env_.home / "engine.conf").string();
    std::ofstream{config::brindlow.config_file} << "# test\n";
    saved_hosting_ = config::webrtc.hosting_enabled;
    saved_default_ = config::webrtc.share_default_source;
    webrtc_viewer::set_share_status_reader(&webrtc_viewer::current_share_status);
  }

  void TearDown() override {
    if (lease_) {
      app_lease::lease().end(*lease_, app_lease::end_reason_e::released);
    }
    webrtc_viewer::set_viewer_counter(nullptr);
    webrtc_viewer::set_share_source(std::nullopt, false);
    webrtc_viewer::set_share_status_reader(nullptr);
    config::webrtc.hosting_enabled = saved_hosting_;
    config::webrtc.share_default_source = saved_default_;
    config::brindlow.config_file = saved_config_file_;
  }

  test::reply_t call(confighttp::route_handler_t handler, std::string method,
                     std::string body = {}) {
    http_server::fields_t headers{{"X-Tallowfen-App-Token", env_.token}};
    if (method != "GET") {
      headers.emplace_back("Content-Type", "application/json");
    }
    test::call_t c;
    auto req = test::request(std::move(method), "/api/tallowfen", "127.0.0.1", headers, {},
                             std::move(body));
    req->path_match = {"/api/tallowfen"};
    handler(c.response, req);
    return *c.reply;
  }

  void hold_lease() {
    lease_ = app_lease::lease().acquire(app_lease::clock::now());
    ASSERT_TRUE(lease_);
    ASSERT_TRUE(app_lease::present());
  }

  std::string saved_text() const {
    std::ifstream in{config::brindlow.config_file};
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  test::api_env_t env_;
  std::optional<std::uint64_t> lease_;
  std::string saved_config_file_;
  std::string saved_default_;
  bool saved_hosting_ = true;
};

TEST_F(hosting_routes, switching_on_without_the_app_is_refused_and_off_is_always_taken) {
  webrtc_invites::hosting().set(false);
  ASSERT_FALSE(app_lease::present());

  auto r = call(confighttp::setTallowfenHosting, "POST", R"({"enabled": true})");
  ASSERT_EQ(r.status, 409u) << r.body;
  EXPECT_EQ(r.json(), (json{{"status", false},
                            {"status_code", 409},
                            {"error", not_open},
                            {"enabled", false},
                            {"app_present", false},
                            {"streaming", 0}}));
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.header("X-Frame-Options"), "DENY");
  EXPECT_EQ(r.header("Content-Security-Policy"), "frame-ancestors 'none';");
  EXPECT_FALSE(webrtc_invites::hosting().chosen()) << "the refusal changes nothing";
  EXPECT_EQ(saved_text().find("hosting_enabled"), std::string::npos) << saved_text();

  r = call(confighttp::setTallowfenHosting, "POST", R"({"enabled": false})");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.json(),
            (json{{"status", true}, {"enabled", false}, {"app_present", false}, {"streaming", 0}}));
  EXPECT_NE(saved_text().find("disabled"), std::string::npos) << saved_text();
}

TEST_F(hosting_routes, with_the_app_present_hosting_goes_on_and_counts_the_viewers) {
  hold_lease();
  webrtc_viewer::set_viewer_counter([] { return 2; });

  auto r = call(confighttp::setTallowfenHosting, "POST", R"({"enabled": true})");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.json(),
            (json{{"status", true}, {"enabled", true}, {"app_present", true}, {"streaming", 2}}));
  EXPECT_TRUE(webrtc_invites::hosting().chosen());
  const auto text = saved_text();
  EXPECT_NE(text.find("hosting_enabled"), std::string::npos) << text;
  EXPECT_NE(text.find("enabled"), std::string::npos) << text;
  EXPECT_EQ(text.find("disabled"), std::string::npos) << text;

  r = call(confighttp::getTallowfenHosting, "GET");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.json()["enabled"], true);
  EXPECT_EQ(r.json()["streaming"], 2) << "a count, not a flag";

  // The lease gone, the stored choice stays but hosting reads off.
  app_lease::lease().end(*lease_, app_lease::end_reason_e::released);
  lease_.reset();
  r = call(confighttp::getTallowfenHosting, "GET");
  EXPECT_EQ(r.json()["enabled"], false);
  EXPECT_EQ(r.json()["app_present"], false);
  EXPECT_TRUE(webrtc_invites::hosting().chosen());
}

TEST_F(hosting_routes, a_hosting_body_without_a_boolean_is_answered_with_the_parsers_words) {
  hold_lease();
  webrtc_invites::hosting().set(false);
  for (const char* body : {"{}", R"({"enabled": 1})", R"({"enabled": "true"})",
                           R"({"enabled": null})", "[true]", "true", "{\"enabled\":"}) {
    SCOPED_TRACE(body);
    test::log_capture_t logs;
    const auto r = call(confighttp::setTallowfenHosting, "POST", body);
    ASSERT_EQ(r.status, 400u) << r.body;
    const auto error = r.json().at("error").get<std::string>();
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(r.json()["status"], false);
    EXPECT_EQ(logs.count("SetTallowfenHosting: " + error), 1);
    EXPECT_FALSE(webrtc_invites::hosting().chosen());
  }
  EXPECT_EQ(saved_text().find("hosting_enabled"), std::string::npos) << saved_text();
}

TEST_F(hosting_routes, the_state_changing_routes_check_the_content_type_before_the_caller) {
  for (auto handler : {confighttp::setTallowfenHosting, confighttp::setTallowfenShare}) {
    test::call_t c;
    auto req = test::request("POST", "/api/tallowfen", "127.0.0.1",
                             {{"Content-Type", "text/plain"}}, {}, R"({"enabled": false})");
    handler(c.response, req);
    EXPECT_EQ(c.reply->status, 400u);
    EXPECT_EQ(c.reply->json()["error"], "Content type mismatch");
  }
  // A reading route wants a caller.
  test::call_t c;
  confighttp::getTallowfenShareSources(c.response, test::request("GET", "/api/tallowfen"));
  EXPECT_EQ(c.reply->status, 401u);
}

TEST_F(hosting_routes, share_bodies_are_read_as_a_choice_or_refused_with_their_sentence) {
  struct case_t {
    const char* body;
    unsigned status;
    const char* error; // empty: the parser's own words
  };
  const case_t cases[] = {
      {"{}", 200, nullptr},
      {R"({"source": null})", 200, nullptr},
      {"[1]", 200, nullptr}, // not an object: no source
      {R"({"source": {"type": "display"}})", 400, needs_type_and_id},
      {R"({"source": {"type": "display", "id": ""}})", 400, needs_type_and_id},
      {R"({"source": {"type": "screen", "id": "1"}})", 400, needs_type_and_id},
      {R"({"source": {"type": "Window", "id": "1"}})", 400, needs_type_and_id},
      {R"({"source": {"id": "1"}})", 400, needs_type_and_id},
      {R"({"source": "display:1"})", 400, object_or_null},
      {R"({"source": 5})", 400, object_or_null},
      {R"({"source": [{"type": "display", "id": "1"}]})", 400, object_or_null},
      {R"({"source": {"type": 1, "id": "1"}})", 400, ""},
      {R"({"source": {"type": "display", "id": 1}})", 400, ""},
      {R"({"source": )", 400, ""},
      {R"({"source": {"type": "display", "id": "no-such-display"}})", 400, "Unknown display"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    test::log_capture_t logs;
    const auto r = call(confighttp::setTallowfenShare, "POST", c.body);
    ASSERT_EQ(r.status, c.status) << r.body;
    const auto reply = r.json();
    if (c.status == 200) {
      EXPECT_EQ(reply, (json{{"status", true},
                             {"source", nullptr},
                             {"state", "active"},
                             {"available", true},
                             {"isolated", false},
                             {"reason", nullptr}}));
      continue;
    }
    const auto error = reply.at("error").get<std::string>();
    if (c.error == std::string{}) {
      EXPECT_FALSE(error.empty());
      EXPECT_EQ(logs.count("SetTallowfenShare: " + error), 1);
    } else {
      EXPECT_EQ(error, c.error);
    }
  }
  // Only the null choices were taken, and they are saved as the default display's empty text.
  EXPECT_EQ(config::webrtc.share_default_source, "");
  EXPECT_NE(saved_text().find("share_default_source"), std::string::npos) << saved_text();
  EXPECT_EQ(saved_text().find("display:"), std::string::npos) << saved_text();
}

TEST_F(hosting_routes, a_window_share_on_the_software_encoder_is_a_conflict) {
  const auto saved_encoder = video::chosen_encoder;
  video::chosen_encoder = &video::software;
  macsim::tcc::set("screen", macsim::tcc::state_e::granted);
  ASSERT_FALSE(video::window_crop_supported());

  auto r = call(confighttp::setTallowfenShare, "POST",
                R"({"source": {"type": "window", "id": "4242"}})");
  EXPECT_EQ(r.status, 409u) << r.body;
  const auto refusal = r.json().at("error").get<std::string>();
  EXPECT_TRUE(webrtc_viewer::is_window_share_refusal(refusal)) << refusal;
  EXPECT_EQ(r.json()["status_code"], 409);
  EXPECT_FALSE(webrtc_viewer::share_source()) << "nothing chosen";

  r = call(confighttp::getTallowfenShareSources, "GET");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.json()["windows_supported"], false);
  EXPECT_EQ(r.json()["windows_isolated"], false);
  EXPECT_EQ(r.json()["window_capture_mode"], "unsupported");
  EXPECT_EQ(r.json()["windows_unavailable_reason"], refusal);
  EXPECT_EQ(r.json()["displays_selectable"], true);

  video::chosen_encoder = saved_encoder;
  macsim::tcc::reset();
}

TEST_F(hosting_routes, the_virtual_display_reports_the_configured_mode_and_no_display) {
  const auto saved = config::video.vdisplay;
  config::video.vdisplay.mode = config::video_t::vdisplay_t::mode_e::private_;
  config::video.vdisplay.driver = config::video_t::vdisplay_t::driver_e::mttvdd;
  const auto r = call(confighttp::getTallowfenVirtualDisplay, "GET");
  config::video.vdisplay = saved;
  ASSERT_EQ(r.status, 200u) << r.body;
  const auto reply = r.json();
  EXPECT_EQ(reply["status"], true);
  EXPECT_EQ(reply["mode"], "private");
  EXPECT_EQ(reply["driver"], "mttvdd");
  EXPECT_TRUE(reply["drivers"].is_array());
  EXPECT_TRUE(reply["active"].is_null());
}

// Two displays of a scripted display system and the windows of a private X desktop, window
// crop available (a hardware encoder family and screen recording access).
class share_sources_desktop : public hosting_routes {
protected:
  void SetUp() override {
    hosting_routes::SetUp();
    ASSERT_TRUE(x_.ok()) << x_.error();
    x_.use_as_default();
    displays_ = std::make_shared<macsim::display::fake_backend_t>();
    add_display(1, true, 0.0, 2560, 1440);
    add_display(2, false, 2560.0, 1920, 1080);
    macsim::display::setBackend(displays_);
    display_guard_ = display_device::init(env_.home / "display_device.state", config::video);
    ASSERT_TRUE(display_guard_);
    macsim::tcc::set("screen", macsim::tcc::state_e::granted);
    saved_encoder_ = video::chosen_encoder;
    video::chosen_encoder = &video::videotoolbox;
    ASSERT_TRUE(video::window_crop_supported());
  }

  void TearDown() override {
    hosting_routes::TearDown();
    video::set_display_override("");
    video::chosen_encoder = saved_encoder_;
    macsim::tcc::reset();
    for (const auto pid : owners_) {
      end_owner(pid);
    }
    display_guard_.reset();
    macsim::display::setBackend(nullptr);
  }

  void add_display(std::uint32_t id, bool main, double x, std::size_t width, std::size_t height) {
    macsim::display::fake_backend_t::display_t d;
    d.id = id;
    d.main = main;
    d.x = x;
    d.modes = {{1, width, height, width, height, 60.0, true}};
    d.current_mode = 1;
    displays_->addDisplay(d);
  }

  // A window of another process: the engine never offers its own.
  unsigned long others_window(const std::string& title, int x) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::pause();
      ::_exit(0);
    }
    // A failed fork's -1 must never reach kill(): it names every process.
    EXPECT_GT(pid, 0) << "fork failed";
    if (pid > 0) {
      owners_.push_back(pid);
    }
    const auto window = x_.create_window(
        {.x = x, .y = 120, .width = 300, .height = 200, .rgb = 0x4477aa, .title = title});
    EXPECT_NE(window, 0u);
    EXPECT_EQ(x_.run({"xprop", "-id", std::to_string(window), "-f", "_NET_WM_PID", "32c", "-set",
                      "_NET_WM_PID", std::to_string(pid)})
                  .status,
              0);
    return window;
  }

  static void end_owner(pid_t pid) {
    if (::kill(pid, SIGKILL) == 0) {
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
  }

  tf::testsupport::x_session_t x_;
  std::shared_ptr<macsim::display::fake_backend_t> displays_;
  std::unique_ptr<platf::deinit_t> display_guard_;
  video::encoder_t* saved_encoder_ = nullptr;
  std::vector<pid_t> owners_;
};

const json* find_by(const json& list, const std::string& key, const std::string& value) {
  for (const auto& entry : list) {
    if (entry.value(key, std::string{}) == value) {
      return &entry;
    }
  }
  return nullptr;
}

TEST_F(share_sources_desktop, the_sources_hold_both_displays_and_only_other_programs_windows) {
  const auto mill = others_window("Copper mill", 100);
  const auto quay = others_window("Slate quay", 500);
  const auto own = x_.create_window({.x = 900,
                                     .y = 120,
                                     .width = 200,
                                     .height = 150,
                                     .rgb = 0x22aa44,
                                     .title = "Engine own panel"});
  ASSERT_NE(own, 0u);

  const auto r = call(confighttp::getTallowfenShareSources, "GET");
  ASSERT_EQ(r.status, 200u) << r.body;
  const auto reply = r.json();
  EXPECT_EQ(reply["status"], true);
  EXPECT_EQ(reply["windows_supported"], true);
  EXPECT_EQ(reply["windows_isolated"], true);
  EXPECT_EQ(reply["window_capture_mode"], "sck_isolated");
  EXPECT_TRUE(reply["windows_unavailable_reason"].is_null());
  EXPECT_EQ(reply["displays_selectable"], true);

  const auto& displays = reply["displays"];
  ASSERT_EQ(displays.size(), 2u) << displays;
  EXPECT_EQ(displays[0]["width"], 2560);
  EXPECT_EQ(displays[0]["height"], 1440);
  EXPECT_EQ(displays[0]["primary"], true);
  EXPECT_EQ(displays[1]["width"], 1920);
  EXPECT_EQ(displays[1]["primary"], false);
  for (const auto& display : displays) {
    for (const char* key : {"id", "name", "display_name"}) {
      EXPECT_TRUE(display[key].is_string()) << key;
    }
  }
  EXPECT_NE(displays[0]["id"], displays[1]["id"]);

  const auto& windows = reply["windows"];
  const auto* listed = find_by(windows, "id", std::to_string(mill));
  ASSERT_NE(listed, nullptr) << windows;
  EXPECT_EQ((*listed)["title"], "Copper mill");
  EXPECT_EQ((*listed)["pid"], owners_[0]);
  EXPECT_TRUE((*listed)["bundle_id"].is_null()) << "an X program has no bundle id";
  for (const char* key : {"app_name", "exe"}) {
    EXPECT_TRUE((*listed)[key].is_string()) << key;
  }
  EXPECT_NE(find_by(windows, "id", std::to_string(quay)), nullptr) << windows;
  EXPECT_EQ(find_by(windows, "id", std::to_string(own)), nullptr) << "the engine's own window";
  EXPECT_EQ(find_by(windows, "title", "Engine own panel"), nullptr);
}

TEST_F(share_sources_desktop,
       a_chosen_display_is_saved_and_a_chosen_window_that_closes_reads_closed) {
  const auto sources = call(confighttp::getTallowfenShareSources, "GET").json();
  const auto second = sources["displays"][1]["id"].get<std::string>();

  auto r = call(confighttp::setTallowfenShare, "POST",
                json{{"source", {{"type", "display"}, {"id", second}}}}.dump());
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.json()["source"], (json{{"type", "display"}, {"id", second}}));
  EXPECT_EQ(r.json()["state"], "active");
  EXPECT_NE(saved_text().find("display:" + second), std::string::npos) << saved_text();

  const auto window = others_window("Lantern harbour", 300);
  const auto id = std::to_string(window);
  r = call(confighttp::setTallowfenShare, "POST",
           json{{"source", {{"type", "window"}, {"id", id}}}}.dump());
  ASSERT_EQ(r.status, 200u) << r.body;
  auto reply = r.json();
  EXPECT_EQ(reply["source"], (json{{"type", "window"},
                                   {"id", id},
                                   {"title", "Lantern harbour"},
                                   {"app_name", reply["source"]["app_name"]},
                                   {"exe", reply["source"]["exe"]},
                                   {"pid", owners_.back()},
                                   {"isolated", true}}));
  EXPECT_EQ(reply["state"], "active");
  EXPECT_EQ(reply["available"], true);
  EXPECT_EQ(reply["isolated"], true);
  EXPECT_TRUE(reply["reason"].is_null());
  EXPECT_NE(saved_text().find("window:" + id), std::string::npos) << saved_text();

  x_.destroy_window(window);
  r = call(confighttp::getTallowfenShare, "GET");
  ASSERT_EQ(r.status, 200u) << r.body;
  reply = r.json();
  EXPECT_EQ(reply["state"], "closed");
  EXPECT_EQ(reply["available"], false);
  EXPECT_EQ(reply["isolated"], true);
  EXPECT_EQ(reply["reason"], "The shared app window was closed.");
  EXPECT_EQ(reply["source"]["id"], id) << "the choice stays until another is made";

  // Choosing the closed window again is refused and leaves the choice as it was.
  r = call(confighttp::setTallowfenShare, "POST",
           json{{"source", {{"type", "window"}, {"id", id}}}}.dump());
  EXPECT_EQ(r.status, 400u) << r.body;
  EXPECT_EQ(r.json()["error"], "That window is not available for sharing");
}

} // namespace
