// The browser invite routes called directly, as the desktop app calls them: which address a
// new link points at under each guest access policy, the view-only rule for links, the
// replies of the store's answers, and what reaches the invites file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "guest/invite_file.h"
#include "guest_links/presence.h"
#include "localapi/confighttp_invite_reach.h"
#include "localapi/confighttp_invite_routes.h"
#include "localapi/tests/confighttp_test_support.h"
#include "net/network.h"
#include "testing/log_capture.h"
#include "viewer_server/viewer_server.h"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

class invite_routes : public ::testing::Test {
protected:
  test::api_env_t env;

  void SetUp() override {
    config::nvhttp.file_state = (env.home / "state.json").string();
    config::webrtc.webrtc_allowed = "lan";
    config::webrtc.webrtc_max_viewers = 8;
    // The store is the process's own: every case starts from an empty one.
    auto& store = webrtc_invites::store();
    for (const auto& invite : store.list(now())) {
      store.revoke(invite.id);
    }
  }

  static webrtc_invites::time_point_t now() {
    return std::chrono::time_point_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now());
  }

  // Calls a handler as the desktop app does; the reply may come from another thread.
  test::reply_t call(confighttp::route_handler_t handler, std::string method, std::string body = {},
                     std::string id = {}, std::string local = "192.168.1.7") {
    test::call_t c;
    http_server::fields_t headers{{"X-Tallowfen-App-Token", env.token}};
    if (method != "DELETE" && method != "GET") {
      headers.emplace_back("Content-Type", "application/json");
    }
    auto req = test::request(method, "/api/webrtc/invites", "127.0.0.1", headers, {}, body);
    req->local = {std::move(local), 47990};
    req->path_match = {"/api/webrtc/invites"};
    if (!id.empty()) {
      req->path_match.push_back(id);
    }
    handler(c.response, req);
    c.response.reset();
    for (int i = 0; i < 500 && !c.reply->written; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    return *c.reply;
  }

  test::reply_t create(const std::string& body) {
    return call(confighttp::createWebrtcInvite, "POST", body);
  }

  static std::string error_of(const test::reply_t& r) { return r.json().value("error", ""); }

  static std::string file_text() {
    std::ifstream in{webrtc_invites::invites_file_path()};
    return {std::istreambuf_iterator<char>{in}, {}};
  }
};

TEST_F(invite_routes, AnEmptyBodyMakesAnHourLongViewOnlyLinkOnTheAddressItCameInOn) {
  if (!net::tailnet_address().empty()) {
    GTEST_SKIP() << "this host is in a tailnet: its address would come first";
  }
  const auto r = create("{}");
  ASSERT_EQ(r.status, 200u) << r.body;
  const auto body = r.json();
  const auto invite = body.at("invite");
  EXPECT_EQ(body.at("status"), true);
  EXPECT_EQ(invite.at("max_viewers"), 1);
  EXPECT_EQ(invite.at("expires").get<std::int64_t>() - invite.at("created").get<std::int64_t>(),
            3600);
  EXPECT_EQ(invite.at("role"), "watch");
  EXPECT_EQ(invite.at("require_approval"), true);
  EXPECT_EQ(invite.at("personal"), false);
  EXPECT_EQ(invite.at("downgraded"), false);
  EXPECT_EQ(invite.at("label"), "");
  EXPECT_EQ(invite.at("active_viewers"), 0);
  EXPECT_EQ(invite.size(), 11u) << invite;
  for (const auto& [name, value] : invite.at("permissions").items()) {
    EXPECT_EQ(value, false) << name;
  }
  const auto url = body.at("url").get<std::string>();
  const std::string prefix =
      "https://192.168.1.7:" + std::to_string(webrtc_viewer::port()) + "/view#t=";
  ASSERT_TRUE(url.starts_with(prefix)) << url;
  const auto token = url.substr(prefix.size());
  EXPECT_EQ(token.size(), webrtc_invites::token_length);

  // Written at once, with the token's digest only: the reply was the one place it showed.
  const auto file = file_text();
  EXPECT_NE(file.find(invite.at("id").get<std::string>()), std::string::npos) << file;
  EXPECT_EQ(file.find(token), std::string::npos) << file;
}

TEST_F(invite_routes, RefusedCreateBodiesGetTheirOwnWordsAndMakeNothing) {
  const std::string range = "'ttl_minutes' must be 1-10080 and 'max_viewers' must be 1-16";
  const std::string unreachable =
      "The invite address is not reachable under the running guest access policy";
  const std::string bad_host = "Invalid 'host': use a DNS name or an IP address";
  const std::string internet =
      "Internet guest access must be enabled and applied before creating a cloud or Funnel invite";
  struct case_t {
    std::string body;
    unsigned status;
    std::string error; // "" for the parser's own words
  };
  const case_t cases[] = {
      {R"({"role":"boss"})", 400, "'role' must be 'watch', 'controller' or 'keyboard_mouse'"},
      {R"({"role":"Watch"})", 400, "'role' must be 'watch', 'controller' or 'keyboard_mouse'"},
      {R"({"role":3})", 400, ""},
      {R"({"permissions":{"point_draw":"yes"}})", 400,
       "'permissions' must be an object of booleans"},
      {R"({"permissions":[true]})", 400, "'permissions' must be an object of booleans"},
      {R"({"ttl_minutes":0,"host":"fen.example"})", 400, range},
      {R"({"ttl_minutes":10081,"host":"fen.example"})", 400, range},
      {R"({"max_viewers":0,"host":"fen.example"})", 400, range},
      {R"({"max_viewers":17,"host":"fen.example"})", 400, range},
      {R"({"ttl_minutes":"5"})", 400, ""},
      {R"({"ttl_minutes":1e12})", 400, ""},
      {R"({"link":1})", 400, ""},
      {R"({"require_approval":"yes"})", 400, ""},
      {R"({"host":7})", 400, ""},
      {R"({"label":7})", 400, ""},
      {R"({"label":)", 400, ""},
      {R"({"link":true})", 400, internet},
      {R"({"funnel":true})", 400, internet},
      {R"({"host":"203.0.113.5"})", 400, unreachable},
      {R"({"host":"LOCALHOST"})", 400, unreachable},
      {R"({"host":"cam.LocalHost"})", 400, unreachable},
      {R"({"host":"[::1]:8443"})", 400, unreachable},
      {R"({"host":"127.0.0.9"})", 400, unreachable},
      {R"({"host":"0.0.0.0"})", 400, unreachable},
      {R"({"host":"239.1.2.3"})", 400, unreachable},
      {R"({"host":"[ff02::1]"})", 400, unreachable},
      {R"({"host":"[::ffff:203.0.113.5]"})", 400, unreachable},
      {R"({"host":"fen host"})", 400, bad_host},
      {R"({"host":"-fen.example"})", 400, bad_host},
  };
  test::log_capture_t logs;
  for (const auto& c : cases) {
    const auto r = create(c.body);
    EXPECT_EQ(r.status, c.status) << c.body << " " << r.body;
    if (c.error.empty()) {
      EXPECT_FALSE(error_of(r).empty()) << c.body;
    } else {
      EXPECT_EQ(error_of(r), c.error) << c.body;
    }
  }
  EXPECT_TRUE(logs.contains("CreateWebrtcInvite: "));
  EXPECT_TRUE(webrtc_invites::store().list(now()).empty());
}

TEST_F(invite_routes, AnyInputRightOnALinkIsAnsweredViewOnly) {
  for (const auto* body : {R"({"role":"controller"})", R"({"role":"keyboard_mouse"})",
                           R"({"permissions":{"mouse":true}})",
                           R"({"role":"watch","permissions":{"keyboard_as_controller":true}})"}) {
    const auto r = create(body);
    EXPECT_EQ(r.status, 409u) << body;
    EXPECT_EQ(r.json(), json::parse(R"({"status":false,"status_code":409,"code":"links_view_only",
        "error":"Links are view only. Give a controller from the person's row once they are in."})"))
        << body;
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("X-Frame-Options"), "DENY");
    EXPECT_EQ(r.header("Content-Security-Policy"), "frame-ancestors 'none';");
  }
  // A role that gives input and permissions that take it back again leave a view-only link.
  const auto r = create(
      R"({"role":"controller","permissions":{"gamepad":false,"keyboard_as_controller":false},
          "host":"fen.example"})");
  EXPECT_EQ(r.status, 200u) << r.body;
}

TEST_F(invite_routes, HostsAreCheckedAgainstThePolicyInForce) {
  struct case_t {
    std::string allowed;
    std::string host;
    std::string url_host; // "" when refused
  };
  const case_t cases[] = {
      {"lan", "192.168.1.20", "192.168.1.20"},
      {"lan", " 192.168.1.20:8443\t", "192.168.1.20"},
      {"lan", "fen.example", "fen.example"},
      {"lan", "notlocalhost", "notlocalhost"},
      {"lan", "[fd00::5]", "[fd00::5]"},
      {"lan", "203.0.113.5", ""},
      {"wan", "203.0.113.5", "203.0.113.5"},
      {"wan", "2001:db8::7", "[2001:db8::7]"},
      {"wan", "localhost", ""},
  };
  const auto port = std::to_string(webrtc_viewer::port());
  for (const auto& c : cases) {
    config::webrtc.webrtc_allowed = c.allowed;
    const auto r = create(json{{"host", c.host}, {"label", "Den"}}.dump());
    if (c.url_host.empty()) {
      EXPECT_EQ(r.status, 400u) << c.host << r.body;
      continue;
    }
    ASSERT_EQ(r.status, 200u) << c.allowed << " " << c.host << " " << r.body;
    EXPECT_TRUE(r.json().at("url").get<std::string>().starts_with("https://" + c.url_host + ":" +
                                                                  port + "/view#t="))
        << r.body;
    EXPECT_EQ(r.json().at("invite").at("label"), "Den");
  }
}

TEST_F(invite_routes, GuestLinksNeedAPolicyBeyondThisPcAndAnOnlineLinkForCloudInvites) {
  config::webrtc.webrtc_allowed = "pc";
  auto r = create(R"({"host":"fen.example"})");
  EXPECT_EQ(error_of(r), "Guest links are unavailable while guest access is restricted to this PC");
  config::webrtc.webrtc_allowed = "wan";
  r = create(R"({"link":true})");
  EXPECT_EQ(error_of(r), "The Kestrove link is not online");
  // Nothing serves the viewer port through a funnel here.
  r = create(R"({"funnel":true})");
  EXPECT_EQ(r.status, 400u) << r.body;
  EXPECT_EQ(error_of(r), "Tailscale Funnel is not active for the viewer port");
  EXPECT_TRUE(webrtc_invites::store().list(now()).empty());
}

TEST(invite_reach, TheLinkOriginIsTheDefaultOnlyWhileNoOtherWayInIsNamed) {
  using confighttp::invite_reach::plan_link;
  using confighttp::invite_reach::plan_t;
  using confighttp::invite_reach::via_e;
  const confighttp::invite_reach::facts_t online{.allowed = "wan",
                                                 .link_origin = "https://link.example/h/"};
  const confighttp::invite_reach::facts_t offline{.allowed = "wan", .link_origin = ""};
  struct case_t {
    const char* body;
    const confighttp::invite_reach::facts_t* facts;
    via_e via;
  };
  const case_t cases[] = {
      {"{}", &online, via_e::link_origin},
      {R"({"host":"fen.example"})", &online, via_e::host},
      {R"({"host":""})", &online, via_e::found},
      {R"({"funnel":true})", &online, via_e::funnel},
      {R"({"host":"fen.example","link":true})", &online, via_e::link_origin},
      {R"({"link":false})", &online, via_e::found},
      {"{}", &offline, via_e::found},
      {R"({"funnel":true})", &offline, via_e::funnel},
      {R"({"host":"fen.example"})", &offline, via_e::host},
  };
  for (const auto& c : cases) {
    const auto plan = plan_link(json::parse(c.body), *c.facts);
    ASSERT_TRUE(std::holds_alternative<plan_t>(plan)) << c.body;
    EXPECT_EQ(std::get<plan_t>(plan).via, c.via) << c.body;
  }
  const auto refused = plan_link(json::parse(R"({"link":true})"), offline);
  ASSERT_TRUE(std::holds_alternative<std::string>(refused));
  EXPECT_EQ(std::get<std::string>(refused), "The Kestrove link is not online");
}

TEST_F(invite_routes, WithNoHostAndNoAddressOfItsOwnTheLinkUsesTheFirstLanEndpoint) {
  if (!net::tailnet_address().empty()) {
    GTEST_SKIP() << "this host is in a tailnet: its address would come first";
  }
  std::string lan;
  for (const auto& endpoint : player_link::current_endpoints()) {
    if (endpoint.kind == "lan") {
      lan = endpoint.address;
      break;
    }
  }
  // Whatever range the endpoint is in, guests from anywhere may follow it.
  config::webrtc.webrtc_allowed = "wan";
  // Arrived on the loopback address, and on an address that could not be read.
  for (const auto* local : {"127.0.0.1", "::ffff:127.0.0.1", ""}) {
    const auto r = call(confighttp::createWebrtcInvite, "POST", "{}", {}, local);
    if (lan.empty()) {
      EXPECT_EQ(error_of(r), "Invalid 'host': use a DNS name or an IP address") << r.body;
      continue;
    }
    ASSERT_EQ(r.status, 200u) << r.body;
    const auto host = lan.find(':') == std::string::npos ? lan : "[" + lan + "]";
    EXPECT_TRUE(r.json().at("url").get<std::string>().starts_with("https://" + host + ":"))
        << r.body;
  }
  auto req = test::request("GET", "/");
  req->local = {"::ffff:192.168.1.9", 1};
  EXPECT_EQ(confighttp::guest_local_address(req), "192.168.1.9");
  req->local = {"fd00::9", 1};
  EXPECT_EQ(confighttp::guest_local_address(req), "fd00::9");
}

TEST_F(invite_routes, PointingAndDrawingMayGoWithAWatchLink) {
  auto r = create(R"({"role":"watch","permissions":{"point_draw":true},"host":"fen.example",
                      "ttl_minutes":10080,"max_viewers":16,"require_approval":false})");
  ASSERT_EQ(r.status, 200u) << r.body;
  const auto invite = r.json().at("invite");
  EXPECT_EQ(invite.at("role"), "watch");
  EXPECT_EQ(invite.at("permissions").at("point_draw"), true);
  EXPECT_EQ(invite.at("require_approval"), false);
  EXPECT_EQ(invite.at("max_viewers"), 16);
  EXPECT_EQ(invite.at("expires").get<std::int64_t>() - invite.at("created").get<std::int64_t>(),
            10080 * 60);
}

TEST_F(invite_routes, TheListShowsTheLiveInvitesAndWhatANewLinkWouldNeed) {
  auto r = call(confighttp::getWebrtcInvites, "GET");
  ASSERT_EQ(r.status, 200u) << r.body;
  auto list = r.json();
  EXPECT_EQ(list.at("invites"), json::array());
  EXPECT_EQ(list.at("status"), true);
  EXPECT_EQ(list.at("viewer_port"), webrtc_viewer::port());
  EXPECT_EQ(list.at("max_viewers"), 8);
  EXPECT_EQ(list.at("active_viewers"), 0);
  EXPECT_EQ(list.at("funnel"), nullptr);
  EXPECT_EQ(list.at("webrtc_allowed"), "lan");
  EXPECT_EQ(list.at("suggested_host"), net::tailnet_address());
  EXPECT_EQ(list.at("invite_link_policy"), "runtime_reach");
  // The request came in on a private address, which a LAN policy lets guests reach.
  EXPECT_EQ(list.at("invite_link_available"), true);
  EXPECT_EQ(list.at("cloud_invites_available"), false);

  const auto first = create(R"({"host":"fen.example","label":"first"})").json();
  const auto personal = webrtc_invites::store().personal(now());
  ASSERT_TRUE(personal);
  list = call(confighttp::getWebrtcInvites, "GET").json();
  ASSERT_EQ(list.at("invites").size(), 2u) << list;
  EXPECT_EQ(list.at("invites")[0], first.at("invite"));
  EXPECT_EQ(list.at("invites")[1].at("personal"), true);
  EXPECT_EQ(list.at("invites")[1].at("id"), personal->info.id);

  config::webrtc.webrtc_allowed = "pc";
  list = call(confighttp::getWebrtcInvites, "GET").json();
  EXPECT_EQ(list.at("invite_link_available"), false);
}

TEST_F(invite_routes, ChangesNeedSomethingToChangeAndAKnownInvite) {
  const auto id =
      create(R"({"host":"fen.example"})").json().at("invite").at("id").get<std::string>();
  struct case_t {
    std::string body;
    std::string invite;
    unsigned status;
    std::string error;
  };
  const std::string give = "Give 'role', 'permissions' or 'require_approval'";
  const case_t cases[] = {
      {"{}", id, 400, give},
      {R"({"label":"x"})", id, 400, give},
      {"[]", id, 400, give},
      {R"("role")", id, 400, give},
      {R"({"require_approval":"yes"})", id, 400, "'require_approval' must be a boolean"},
      {R"({"require_approval":null})", id, 400, "'require_approval' must be a boolean"},
      {R"({"role":"boss"})", id, 400, "'role' must be 'watch', 'controller' or 'keyboard_mouse'"},
      {R"({"permissions":{"mouse":1}})", id, 400, "'permissions' must be an object of booleans"},
      {R"({"role":"controller"})", id, 409,
       "Links are view only. Give a controller from the "
       "person's row once they are in."},
      {R"({"require_approval":false})", "00000000deadbeef", 404, "Unknown invite"},
      {R"({"role":"watch"})", "00000000deadbeef", 404, "Unknown invite"},
  };
  for (const auto& c : cases) {
    const auto r = call(confighttp::updateWebrtcInvite, "POST", c.body, c.invite);
    EXPECT_EQ(r.status, c.status) << c.body << r.body;
    EXPECT_EQ(error_of(r), c.error) << c.body;
  }
  // None of them changed it.
  const auto listed = webrtc_invites::store().list(now());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].permissions, guest_session::permissions_t{});
  EXPECT_TRUE(listed[0].require_approval);
}

TEST_F(invite_routes, AChangeKeepsWhatItDoesNotNameAndReachesTheFile) {
  const auto id = create(R"({"host":"fen.example","permissions":{"point_draw":true}})")
                      .json()["invite"]["id"]
                      .get<std::string>();
  auto r = call(confighttp::updateWebrtcInvite, "POST", R"({"require_approval":false})", id);
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.json().at("invite").at("require_approval"), false);
  EXPECT_EQ(r.json().at("invite").at("permissions").at("point_draw"), true);
  EXPECT_EQ(r.json().at("status"), true);

  // A role keeps pointing and drawing; only the four input rights follow a role.
  r = call(confighttp::updateWebrtcInvite, "POST", R"({"role":"watch"})", id);
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.json().at("invite").at("permissions").at("point_draw"), true);
  EXPECT_EQ(r.json().at("invite").at("require_approval"), false);
  r = call(confighttp::updateWebrtcInvite, "POST", R"({"permissions":{"point_draw":false}})", id);
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.json().at("invite").at("permissions").at("point_draw"), false);

  // What the file holds is what a restart reads back.
  webrtc_invites::invite_store_t reread;
  webrtc_invites::load_from_file(reread, webrtc_invites::invites_file_path(), now());
  const auto listed = reread.list(now());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_FALSE(listed[0].require_approval);
  EXPECT_FALSE(listed[0].permissions.point_draw);
}

TEST_F(invite_routes, ThePersonalLinkAlwaysAsksAndCanBeRevoked) {
  const auto personal = webrtc_invites::store().personal(now());
  ASSERT_TRUE(personal);
  const auto& id = personal->info.id;
  auto r = call(confighttp::updateWebrtcInvite, "POST", R"({"require_approval":false})", id);
  EXPECT_EQ(r.status, 400u);
  EXPECT_EQ(error_of(r), "The personal link always requires approval");
  r = call(confighttp::updateWebrtcInvite, "POST", R"({"require_approval":true})", id);
  EXPECT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.json().at("invite").at("personal"), true);

  test::log_capture_t logs;
  r = call(confighttp::deleteWebrtcInvite, "DELETE", {}, id);
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.json(), json::parse(R"({"status":true})"));
  EXPECT_TRUE(logs.contains("WebRTC invites: revoked invite " + id));
  EXPECT_TRUE(webrtc_invites::store().list(now()).empty());
  EXPECT_EQ(file_text().find(id), std::string::npos);
  r = call(confighttp::deleteWebrtcInvite, "DELETE", {}, id);
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.json(), json::parse(R"({"status":false})"));
}

TEST_F(invite_routes, AnUnwritableFileLeavesTheChangeInForceAndSaysSo) {
  config::nvhttp.file_state = (env.home / "missing" / "state.json").string();
  test::log_capture_t logs;
  const auto r = create(R"({"host":"fen.example","ttl_minutes":5})");
  ASSERT_EQ(r.status, 200u) << r.body;
  const auto id = r.json().at("invite").at("id").get<std::string>();
  EXPECT_TRUE(logs.contains("WebRTC invites: the new invite works now but will not survive a "
                            "restart"));
  EXPECT_TRUE(logs.contains("WebRTC invites: created invite " + id + " for 5 minutes"));
  auto changed = call(confighttp::updateWebrtcInvite, "POST", R"({"require_approval":false})", id);
  EXPECT_EQ(changed.status, 200u);
  EXPECT_TRUE(logs.contains("WebRTC invites: the change works now but will not survive a restart"));
  changed = call(confighttp::deleteWebrtcInvite, "DELETE", {}, id);
  EXPECT_EQ(changed.json().at("status"), true);
  EXPECT_TRUE(logs.contains(
      "WebRTC invites: revocation is active now but the invite file could not be updated"));
}

TEST_F(invite_routes, TheChecksComeBeforeTheBody) {
  // A text body is refused for its type before anyone asks who sent it.
  test::call_t c;
  auto req = test::request("POST", "/api/webrtc/invites", "127.0.0.1",
                           {{"Content-Type", "text/plain"}}, {}, "{}");
  confighttp::createWebrtcInvite(c.response, req);
  EXPECT_EQ(c.reply->status, 400u);
  EXPECT_EQ(c.reply->json().at("error"), "Content type mismatch");
  // A login from another page needs the CSRF token, also to revoke.
  test::call_t d;
  req = test::request("DELETE", "/api/webrtc/invites/0123456789abcdef", "127.0.0.1",
                      {{"Authorization", test::basic("admin:s3cret:pass")},
                       {"Origin", "https://elsewhere.example"}});
  req->path_match = {req->path, "0123456789abcdef"};
  confighttp::deleteWebrtcInvite(d.response, req);
  EXPECT_EQ(d.reply->status, 400u);
  EXPECT_EQ(d.reply->json().at("error"), "Missing CSRF token");
  // Without credentials the list answers nothing of the invites.
  test::call_t e;
  req = test::request("GET", "/api/webrtc/invites");
  confighttp::getWebrtcInvites(e.response, req);
  EXPECT_EQ(e.reply->status, 401u);
}

} // namespace
