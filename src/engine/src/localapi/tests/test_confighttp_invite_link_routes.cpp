// The personal invite link's routes called directly: which address a link points at under
// each guest access policy, the no-address refusal that leaves the store alone, the same link
// on every read until a rotation, the rotation's cut-off of the old link's viewers, and a link
// that still works when the invites file cannot be written.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "guest/invite_file.h"
#include "localapi/confighttp_invite_link_routes.h"
#include "localapi/confighttp_live.h"
#include "localapi/tests/confighttp_test_support.h"
#include "net/network.h"
#include "testing/log_capture.h"
#include "viewer_supervision/viewer_manager.h"
#include "viewer_record/viewer_record.h"

using nlohmann::json;

namespace {

const std::string no_address_message =
    "No guest link is available for the current access policy. Connect remote access for an "
    "internet link, or use local device pairing.";

webrtc_invites::time_point_t wall_now() {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

std::vector<webrtc_invites::invite_info_t> personal_invites() {
  std::vector<webrtc_invites::invite_info_t> out;
  for (auto& invite : webrtc_invites::store().list(wall_now())) {
    if (invite.personal) {
      out.push_back(invite);
    }
  }
  return out;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in{path};
  return {std::istreambuf_iterator<char>{in}, {}};
}

class invite_link_routes : public ::testing::Test {
protected:
  test::api_env_t env;

  void SetUp() override {
    // The invites file lives beside the state file, in this test's own home.
    config::nvhttp.file_state = (env.home / "state.json").string();
    config::webrtc.webrtc_allowed = "lan";
    config::webrtc.webrtc_port = 48100;
    for (const auto& invite : personal_invites()) {
      webrtc_invites::store().revoke(invite.id);
    }
    auto& manager = webrtc_viewer::manager();
    std::lock_guard lg{manager.mutex};
    manager.viewers.clear();
  }
  void TearDown() override {
    auto& manager = webrtc_viewer::manager();
    std::lock_guard lg{manager.mutex};
    manager.viewers.clear();
  }

  // A link on this network can only be predicted on a host without a tailnet address, which
  // links prefer.
  static bool tailnet_free() { return net::tailnet_address().empty(); }

  http_server::fields_t app_headers() const { return {{"X-Tallowfen-App-Token", env.token}}; }

  // As the desktop app calls: its token, arriving on the given local address.
  test::reply_t call(confighttp::route_handler_t handler, std::string method,
                     std::string local = "192.168.1.20",
                     std::optional<http_server::fields_t> headers = std::nullopt) {
    test::call_t c;
    auto req = test::request(std::move(method), "/api/tallowfen/invite-link", "127.0.0.1",
                             headers ? *headers : app_headers());
    req->local = {std::move(local), 47990};
    handler(c.response, req);
    return *c.reply;
  }
  test::reply_t get(std::string local = "192.168.1.20") {
    return call(confighttp::getTallowfenInviteLink, "GET", std::move(local));
  }
  test::reply_t rotate(std::string local = "192.168.1.20") {
    return call(confighttp::rotateTallowfenInviteLink, "POST", std::move(local));
  }

  static std::shared_ptr<webrtc_viewer::viewer_t> add_viewer(const std::string& invite,
                                                              char id) {
    auto viewer = std::make_shared<webrtc_viewer::viewer_t>();
    viewer->guest.id = std::string(32, id);
    viewer->guest.invite = invite;
    auto& manager = webrtc_viewer::manager();
    std::lock_guard lg{manager.mutex};
    manager.viewers.emplace(viewer->guest.id, viewer);
    return viewer;
  }
};

TEST_F(invite_link_routes, without_a_shareable_address_both_routes_refuse_and_make_nothing) {
  const struct {
    const char* policy;
    const char* local;
    const char* why;
  } cases[] = {
      {"pc", "192.168.1.20", "links are for other devices"},
      {"lan", "203.0.113.9", "the only address is beyond the allowed class"},
  };
  for (const auto& row : cases) {
    if (std::string_view{row.policy} != "pc" && !tailnet_free()) {
      continue;
    }
    config::webrtc.webrtc_allowed = row.policy;
    for (auto handler : {confighttp::getTallowfenInviteLink, confighttp::rotateTallowfenInviteLink}) {
      const auto r = call(handler, "GET", row.local);
      ASSERT_EQ(r.status, 409u) << row.why << "\n" << r.body;
      EXPECT_EQ(r.json(), (json{{"status", false},
                                {"error", "no_shareable_address"},
                                {"message", no_address_message},
                                {"webrtc_allowed", row.policy}}))
          << row.why;
      EXPECT_EQ(r.header("Cache-Control"), "no-store");
      EXPECT_EQ(r.header("Content-Type"), "application/json");
      EXPECT_EQ(r.header("X-Frame-Options"), "DENY");
      EXPECT_EQ(r.header("Content-Security-Policy"), "frame-ancestors 'none';");
    }
    EXPECT_TRUE(personal_invites().empty()) << row.why << ": the store must stay untouched";
    EXPECT_FALSE(std::filesystem::exists(webrtc_invites::invites_file_path())) << row.why;
  }
}

TEST_F(invite_link_routes, a_link_on_this_network_points_at_the_address_the_request_came_to) {
  if (!tailnet_free()) {
    GTEST_SKIP() << "this host has a tailnet address, which links prefer";
  }
  const struct {
    const char* policy;
    const char* local;
    int port;
    const char* prefix;
  } cases[] = {
      {"lan", "192.168.1.20", 48100, "https://192.168.1.20:48100/view#t="},
      {"lan", "192.168.1.20", 443, "https://192.168.1.20/view#t="},
      {"lan", "::ffff:10.0.0.7", 48100, "https://10.0.0.7:48100/view#t="},
      // Without the link server's origin a wide policy still links on our own address.
      {"wan", "203.0.113.9", 48100, "https://203.0.113.9:48100/view#t="},
  };
  for (const auto& row : cases) {
    config::webrtc.webrtc_allowed = row.policy;
    config::webrtc.webrtc_port = row.port;
    const auto r = get(row.local);
    ASSERT_EQ(r.status, 200u) << row.local << "\n" << r.body;
    const auto body = r.json();
    const auto personal = webrtc_invites::store().personal(wall_now());
    ASSERT_TRUE(personal);
    EXPECT_EQ(body["url"], row.prefix + personal->token) << row.local << " port " << row.port;
    EXPECT_EQ(body["status"], true);
    EXPECT_EQ(body["invite"]["id"], personal->info.id);
  }
}

TEST_F(invite_link_routes, the_personal_invite_is_described_whole_and_kept_in_the_invites_file) {
  if (!tailnet_free()) {
    GTEST_SKIP() << "this host has a tailnet address, which links prefer";
  }
  const auto r = get();
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.header("X-Frame-Options"), "DENY");
  const auto invite = r.json()["invite"];
  EXPECT_EQ(invite.size(), 11u) << invite.dump();
  EXPECT_EQ(invite["label"], "Personal link");
  EXPECT_EQ(invite["personal"], true);
  EXPECT_EQ(invite["require_approval"], true);
  EXPECT_EQ(invite["downgraded"], false);
  EXPECT_EQ(invite["max_viewers"], 16);
  EXPECT_EQ(invite["active_viewers"], 0);
  EXPECT_EQ(invite["role"], "watch");
  EXPECT_EQ(invite["permissions"]["gamepad"], false);
  EXPECT_EQ(invite["permissions"]["point_draw"], false);
  const auto now_s = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  EXPECT_NEAR(invite["created"].get<double>(), static_cast<double>(now_s), 5.0);
  // A hundred years of seconds: the link does not run out.
  EXPECT_EQ(invite["expires"].get<std::int64_t>() - invite["created"].get<std::int64_t>(),
            3'155'695'200);
  const auto file = read_file(webrtc_invites::invites_file_path());
  EXPECT_NE(file.find(invite["id"].get<std::string>()), std::string::npos) << file;
}

TEST_F(invite_link_routes, reads_repeat_the_link_until_a_rotation_cuts_off_its_viewers) {
  if (!tailnet_free()) {
    GTEST_SKIP() << "this host has a tailnet address, which links prefer";
  }
  const auto first = get().json();
  const auto again = get().json();
  EXPECT_EQ(again["url"], first["url"]);
  EXPECT_EQ(again["invite"]["id"], first["invite"]["id"]);
  const auto old_id = first["invite"]["id"].get<std::string>();

  // The rights the owner gave the link go over to the new one.
  guest_session::permissions_t draw;
  draw.point_draw = true;
  ASSERT_TRUE(std::holds_alternative<webrtc_invites::invite_info_t>(
      webrtc_invites::store().update(old_id, draw, std::nullopt, wall_now())));
  const auto old_viewer = add_viewer(old_id, 'a');
  const auto other_viewer = add_viewer("00112233445566ff", 'b');

  test::log_capture_t logs;
  const auto r = rotate();
  ASSERT_EQ(r.status, 200u) << r.body;
  const auto rotated = r.json();
  EXPECT_NE(rotated["url"], first["url"]);
  EXPECT_NE(rotated["invite"]["id"], first["invite"]["id"]);
  EXPECT_TRUE(rotated["url"].get<std::string>().starts_with("https://192.168.1.20:48100/view#t="));
  EXPECT_EQ(rotated["invite"]["personal"], true);
  EXPECT_EQ(rotated["invite"]["permissions"]["point_draw"], true);
  EXPECT_TRUE(old_viewer->supervision.closing.load());
  EXPECT_FALSE(other_viewer->supervision.closing.load());
  EXPECT_EQ(logs.count_exact(::info.severity, "WebRTC invites: personal link rotated"), 1);
  logs.stop();

  EXPECT_EQ(get().json()["url"], rotated["url"]);
  ASSERT_EQ(personal_invites().size(), 1u);
  const auto file = read_file(webrtc_invites::invites_file_path());
  EXPECT_EQ(file.find(old_id), std::string::npos) << file;
  EXPECT_NE(file.find(rotated["invite"]["id"].get<std::string>()), std::string::npos) << file;
}

TEST_F(invite_link_routes, a_rotation_without_a_personal_link_makes_one_and_ends_nobody) {
  if (!tailnet_free()) {
    GTEST_SKIP() << "this host has a tailnet address, which links prefer";
  }
  // A viewer that came in without an invite must not look like one of "no link".
  const auto plain_viewer = add_viewer("", 'c');
  const auto r = rotate();
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_FALSE(plain_viewer->supervision.closing.load());
  const auto made = personal_invites();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(r.json()["invite"]["id"], made.front().id);
}

TEST_F(invite_link_routes, an_unwritable_invites_file_still_gives_the_link_with_a_warning) {
  if (!tailnet_free()) {
    GTEST_SKIP() << "this host has a tailnet address, which links prefer";
  }
  // A folder where the file goes: the rename over it fails, even for root.
  std::filesystem::create_directories(webrtc_invites::invites_file_path() / "in-the-way");
  test::log_capture_t logs;
  const auto read = get();
  EXPECT_EQ(read.status, 200u) << read.body;
  const auto rotated = rotate();
  EXPECT_EQ(rotated.status, 200u) << rotated.body;
  EXPECT_NE(rotated.json()["url"], read.json()["url"]);
  EXPECT_EQ(logs.count_exact(::warning.severity,
                             "WebRTC invites: the personal link works now but will not survive a "
                             "restart"),
            1);
  EXPECT_EQ(logs.count_exact(::warning.severity,
                             "WebRTC invites: the new personal link works now but will not survive "
                             "a restart"),
            1);
}

TEST_F(invite_link_routes, callers_are_checked_before_the_policy_and_rotation_needs_csrf) {
  config::webrtc.webrtc_allowed = "pc";
  // Who asks comes before whether a link can be offered.
  auto r = call(confighttp::getTallowfenInviteLink, "GET", "192.168.1.20", http_server::fields_t{});
  EXPECT_EQ(r.status, 401u) << r.body;
  r = call(confighttp::rotateTallowfenInviteLink, "POST", "192.168.1.20", http_server::fields_t{});
  EXPECT_EQ(r.status, 401u) << r.body;

  // A logged-in page from elsewhere may not rotate without the CSRF token, and nothing moves.
  config::webrtc.webrtc_allowed = "lan";
  if (tailnet_free()) {
    ASSERT_EQ(get().status, 200u);
  }
  const auto before = personal_invites();
  r = call(confighttp::rotateTallowfenInviteLink, "POST", "192.168.1.20",
           http_server::fields_t{{"Authorization", test::basic("admin:s3cret:pass")},
                                 {"Origin", "https://elsewhere.example"}});
  EXPECT_EQ(r.status, 400u) << r.body;
  EXPECT_EQ(r.json()["error"], "Missing CSRF token");
  EXPECT_EQ(personal_invites(), before);

  // The rotation reads no body, so it asks for no content type, nor does its body gate.
  auto head = test::request("POST", "/api/tallowfen/invite-link/rotate", "127.0.0.1",
                            app_headers());
  test::call_t gate;
  EXPECT_EQ(confighttp::admit_live_body(gate.response, head), std::nullopt);
  EXPECT_FALSE(gate.reply->written);
  if (tailnet_free()) {
    r = call(confighttp::rotateTallowfenInviteLink, "POST", "192.168.1.20", app_headers());
    EXPECT_EQ(r.status, 200u) << r.body;
    EXPECT_NE(personal_invites(), before);
  }
}

} // namespace
