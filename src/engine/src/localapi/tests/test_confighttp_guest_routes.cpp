// The guest routes called directly, as the desktop app calls them, over guests and invites
// made through the registry's and the store's own interfaces: the list's shape, each action's
// effect on the registry and on the invite of a refused guest, the refusals that change
// nothing, all guests at once, device and player removal, and host input priority with the
// options it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "coach/coach.h"
#include "config/config.h"
#include "core/crypto.h"
#include "gamestream/nvhttp.h"
#include "gamestream/nvhttp_authorization.h"
#include "guest/guest_session.h"
#include "guest/invite_file.h"
#include "input/input_host_priority.h"
#include "localapi/confighttp_admin.h"
#include "localapi/confighttp_guest_routes.h"
#include "localapi/tests/confighttp_test_support.h"
#include "testing/kept_creds.h"
#include "testing/log_capture.h"

using nlohmann::json;
namespace gs = guest_session;

namespace {

gs::time_point_t wall_now() {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in{path};
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class guest_routes_t : public ::testing::Test {
protected:
  test::api_env_t env;
  std::filesystem::path conf = env.home / "brindlow.conf";
  std::string invite_id;

  void SetUp() override {
    config::nvhttp.file_state = (env.home / "brindlow_state.json").string();
    config::brindlow.config_file = conf.string();
    std::ofstream{conf} << "# kept\n";
    gs::registry().clear(gs::end_reason_e::ended);
    const auto invite = webrtc_invites::store().create("Evening crew", 60, 8, wall_now(),
                                                       gs::permissions_t{}, false);
    ASSERT_TRUE(invite);
    invite_id = invite->info.id;
    input::set_host_priority(true, 1000, false);
  }

  void TearDown() override {
    gs::registry().clear(gs::end_reason_e::ended);
    webrtc_invites::store().revoke(invite_id);
  }

  // A guest through the test's invite; pending unless approval is off.
  std::string add_guest(const gs::permissions_t& rights = {}, bool pending = true,
                        std::string cloud_id = {}, gs::ticket_binding_t binding = {}) {
    auto added =
        gs::registry().add("Wren", invite_id, "Evening crew", "192.168.1.20", rights, pending, 8,
                           16, wall_now(), std::move(cloud_id), std::move(binding));
    const auto* guest = std::get_if<gs::guest_t>(&added);
    EXPECT_TRUE(guest);
    return guest ? guest->id : std::string{};
  }

  bool invite_requires_approval() {
    for (const auto& info : webrtc_invites::store().list(wall_now())) {
      if (info.id == invite_id) {
        return info.require_approval;
      }
    }
    ADD_FAILURE() << "the test's invite is gone";
    return false;
  }

  test::reply_t call(confighttp::route_handler_t handler, std::string method, std::string body = {},
                     std::string id = {}) {
    test::call_t c;
    http_server::fields_t headers{{"X-Tallowfen-App-Token", env.token}};
    if (method == "POST") {
      headers.emplace_back("Content-Type", "application/json");
    }
    auto req = test::request(method, "/api/tallowfen/guests", "127.0.0.1", headers, {}, body);
    req->path_match = {"/api/tallowfen/guests"};
    if (!id.empty()) {
      req->path_match.push_back(id);
    }
    handler(c.response, req);
    return *c.reply;
  }

  test::reply_t update(const std::string& id, const json& body) {
    return call(confighttp::updateTallowfenGuest, "POST", body.dump(), id);
  }
};

std::string error_of(const test::reply_t& r) {
  return r.json().value("error", std::string{});
}

json rights(bool gamepad, bool keyboard, bool mouse, bool kac, bool point_draw) {
  return gs::permissions_json({gamepad, keyboard, mouse, kac, point_draw});
}

TEST_F(guest_routes_t, TheListShowsAPendingGuestWithEveryKey) {
  gs::ticket_binding_t binding;
  binding.device_key = "p256:AbCd";
  binding.device_name = "Wren's tablet";
  const auto id = add_guest({}, true, "acct-7", binding);

  const auto r = call(confighttp::getTallowfenGuests, "GET");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  const auto list = r.json();
  for (const char* key : {"status", "hosting", "app_present", "instance_id", "guests",
                          "host_priority", "approved_apps", "now_playing"}) {
    EXPECT_TRUE(list.contains(key)) << key;
  }
  EXPECT_EQ(list["status"], true);
  EXPECT_EQ(list["instance_id"], confighttp::runtime_instance_id());
  // Hosting needs the desktop app's lease, which no test holds.
  EXPECT_EQ(list["hosting"], false);
  EXPECT_EQ(list["app_present"], false);
  EXPECT_EQ(list["host_priority"], (json{{"enabled", true},
                                         {"active", false},
                                         {"hold_ms", 1000},
                                         {"min_hold_ms", 1},
                                         {"max_hold_ms", 3000}}));
  ASSERT_TRUE(list["approved_apps"].is_object());
  EXPECT_TRUE(list["approved_apps"]["foreground"].is_string());

  ASSERT_EQ(list["guests"].size(), 1u) << r.body;
  const auto& guest = list["guests"][0];
  const std::vector<std::string> keys{
      "id",        "name",       "role",         "permissions",    "granted",
      "self_off",  "owner",      "device",       "cloud_id",       "state",
      "remote",    "since",      "invite_label", "transport",      "rtt_ms",
      "invite_id", "connection", "activity",     "pointer_age_ms", "bitrate_kbps",
      "stream",    "health",     "request",      "coach",          "rewind",
      "intent",    "squad",      "squad_with",   "squad_role"};
  std::vector<std::string> seen;
  for (const auto& [key, value] : guest.items()) {
    seen.push_back(key);
  }
  std::sort(seen.begin(), seen.end());
  auto expected = keys;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(seen, expected);

  EXPECT_EQ(guest["id"], id);
  EXPECT_EQ(guest["name"], "Wren");
  EXPECT_EQ(guest["role"], "watch");
  EXPECT_EQ(guest["state"], "pending");
  EXPECT_EQ(guest["remote"], "192.168.1.20");
  EXPECT_EQ(guest["invite_id"], invite_id);
  EXPECT_EQ(guest["invite_label"], "Evening crew");
  EXPECT_EQ(guest["transport"], "pending");
  EXPECT_EQ(guest["cloud_id"], "acct-7");
  EXPECT_EQ(guest["device"], (json{{"key", "p256:AbCd"}, {"name", "Wren's tablet"}}));
  EXPECT_EQ(guest["self_off"], (json{{"gamepad", false}, {"keyboard_mouse", false}}));
  const auto since = guest["since"].get<std::int64_t>();
  const auto now_s = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  EXPECT_LE(since, now_s);
  EXPECT_GT(since, now_s - 60);
  for (const char* key : {"rtt_ms", "connection", "pointer_age_ms", "bitrate_kbps", "stream",
                          "health", "request", "coach", "squad", "squad_with", "squad_role"}) {
    EXPECT_TRUE(guest[key].is_null()) << key;
  }
  EXPECT_EQ(guest["activity"], "idle");
  EXPECT_EQ(guest["intent"], "join");
  EXPECT_EQ(guest["rewind"],
            (json{{"look_back", true}, {"clip", true}, {"mode", "live"}, {"behind_ms", 0}}));
}

TEST_F(guest_routes_t, SelfOffAndStreamFactsShowInTheGuest) {
  const auto id = add_guest({true, false, false, true, false}, false);
  ASSERT_TRUE(gs::registry().set_self_off(id, true, std::nullopt));
  gs::stream_info_t stream;
  stream.width = 1280;
  stream.height = 720;
  stream.fps = 60;
  stream.codec = "h264";
  stream.role = "lead";
  gs::registry().set_stream(id, stream);

  const auto guest = call(confighttp::getTallowfenGuests, "GET").json()["guests"][0];
  EXPECT_EQ(guest["self_off"], (json{{"gamepad", true}, {"keyboard_mouse", false}}));
  EXPECT_EQ(guest["permissions"], rights(false, false, false, false, false));
  EXPECT_EQ(guest["granted"], rights(true, false, false, true, false));
  EXPECT_EQ(guest["role"], "controller");
  EXPECT_EQ(guest["state"], "admitted");
  EXPECT_EQ(guest["stream"]["width"], 1280);
  EXPECT_TRUE(guest["health"].is_object());
  EXPECT_EQ(guest["squad_role"], "lead");
}

TEST_F(guest_routes_t, AnUnknownGuestIsAnsweredFalseExceptForDismissingADrawRequest) {
  const std::string unknown(32, 'c');
  for (const char* action : {"allow", "deny", "kick", "grant_request", "deny_request"}) {
    const auto r = update(unknown, {{"action", action}});
    ASSERT_EQ(r.status, 200u) << action << r.body;
    EXPECT_EQ(r.json(), (json{{"status", false}})) << action;
  }
  const auto r = update(unknown, {{"action", "dismiss_draw"}});
  EXPECT_EQ(r.json(), (json{{"status", true}}));
}

// The coach as the route reaches it: which guest's drawing request it was told to drop.
struct coach_calls_t {
  static inline std::vector<std::pair<std::string, std::string>> cleared;
  static void clear(std::string_view guest_id, std::string_view player_id) {
    cleared.emplace_back(guest_id, player_id);
  }
};

TEST_F(guest_routes_t, DismissDrawDropsTheGuestsRequestAtTheCoachAndInTheRegistry) {
  static const coach::service_t stand_in{.clear_guest_request = &coach_calls_t::clear};
  coach_calls_t::cleared.clear();
  coach::set_service(&stand_in);
  const auto id = add_guest({false, false, false, false, false}, false);
  ASSERT_TRUE(gs::registry().set_player(id, "Wren's player", "player-key-9"));
  ASSERT_TRUE(gs::registry().ask_point_draw(id, wall_now()));

  const auto r = update(id, {{"action", "dismiss_draw"}});
  coach::set_service(nullptr);
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.json()["status"], true);
  EXPECT_EQ(coach_calls_t::cleared,
            (std::vector<std::pair<std::string, std::string>>{{id, "player-key-9"}}));
  const auto guest = gs::registry().get(id);
  ASSERT_TRUE(guest);
  EXPECT_FALSE(guest->point_draw_pending);
  EXPECT_EQ(guest->point_draw_answer, gs::request_answer_e::denied);
}

TEST_F(guest_routes_t, AllowAdmitsWithTheRoleOrWithTheRightsTheGuestJoinedWith) {
  const auto plain = add_guest({false, false, false, false, true});
  auto r = update(plain, {{"action", "allow"}});
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.json()["status"], true);
  EXPECT_EQ(r.json()["guest"]["state"], "admitted");
  EXPECT_EQ(r.json()["guest"]["granted"], rights(false, false, false, false, true));

  const auto with_role = add_guest({false, false, false, false, true});
  r = update(with_role, {{"action", "allow"}, {"role", "keyboard_mouse"}});
  EXPECT_EQ(r.json()["status"], true);
  EXPECT_EQ(r.json()["guest"]["role"], "keyboard_mouse");
  EXPECT_EQ(r.json()["guest"]["granted"], rights(true, true, true, false, true));

  // An admitted guest is not admitted again.
  r = update(with_role, {{"action", "allow"}});
  EXPECT_EQ(r.json()["status"], false);
  EXPECT_EQ(r.json()["guest"]["state"], "admitted");
}

// The first guest in decides what is shared; the share of a later one is not applied.
TEST_F(guest_routes_t, AllowAppliesTheShareOnlyForTheFirstGuestIn) {
  const std::string unknown_display = R"({"type":"display","id":"no-such-display"})";
  const auto first = add_guest();
  auto r = call(confighttp::updateTallowfenGuest, "POST",
                R"({"action":"allow","source":)" + unknown_display + "}", first);
  EXPECT_EQ(r.status, 400u) << r.body;
  EXPECT_EQ(error_of(r), "Unknown display");
  EXPECT_EQ(gs::registry().get(first)->state, gs::state_e::pending);

  add_guest({}, false);
  r = call(confighttp::updateTallowfenGuest, "POST",
           R"({"action":"allow","source":)" + unknown_display + "}", first);
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.json()["status"], true);
  EXPECT_EQ(r.json()["guest"]["state"], "admitted");
}

TEST_F(guest_routes_t, ARoleAndPermissionsTogetherSetThePresetPlusTheNamedRights) {
  const auto id = add_guest({}, false);
  const auto r = update(
      id,
      {{"action", "set_permissions"}, {"role", "controller"}, {"permissions", {{"mouse", true}}}});
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.json()["status"], true);
  EXPECT_EQ(r.json()["guest"]["granted"], rights(true, false, true, true, false));
  EXPECT_EQ(r.json()["guest"]["role"], "custom");

  const auto role = update(id, {{"action", "set_role"}, {"role", "watch"}});
  EXPECT_EQ(role.json()["guest"]["role"], "watch");
}

TEST_F(guest_routes_t, RolesAndRightsChangeOnlyAdmittedGuests) {
  const auto id = add_guest();
  for (const json& body : {json{{"action", "set_role"}, {"role", "controller"}},
                           json{{"action", "set_permissions"}, {"permissions", {{"mouse", true}}}},
                           json{{"action", "set_rewind"}, {"rewind", false}}}) {
    const auto r = update(id, body);
    EXPECT_EQ(r.json()["status"], false) << body;
    EXPECT_EQ(r.json()["guest"]["granted"], rights(false, false, false, false, false)) << body;
  }
}

TEST_F(guest_routes_t, DenyTakesOnlyPendingGuestsAndKickTakesAnyAndBothLockTheInvite) {
  const auto admitted = add_guest({}, false);
  auto r = update(admitted, {{"action", "deny"}});
  EXPECT_EQ(r.json()["status"], false);
  EXPECT_TRUE(r.json().contains("guest"));
  EXPECT_FALSE(invite_requires_approval());

  test::log_capture_t logs;
  const auto pending = add_guest();
  r = update(pending, {{"action", "kick"}});
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.json(), (json{{"status", true}}));
  EXPECT_FALSE(gs::registry().get(pending));
  EXPECT_EQ(gs::registry().end_reason(pending), gs::end_reason_e::kicked);
  EXPECT_TRUE(invite_requires_approval());
  EXPECT_TRUE(logs.contains("Guest " + pending + ": kick"));
  EXPECT_TRUE(logs.contains("Invite " + invite_id + " now requires approval"));
  // The store was written with the change.
  EXPECT_NE(read_text(webrtc_invites::invites_file_path()).find(invite_id), std::string::npos);

  const auto second = add_guest();
  r = update(second, {{"action", "deny"}});
  EXPECT_EQ(r.json(), (json{{"status", true}}));
  EXPECT_EQ(gs::registry().end_reason(second), gs::end_reason_e::denied);
  // Already locked: said once.
  EXPECT_EQ(logs.count("now requires approval"), 1);
}

TEST_F(guest_routes_t, KickWithBlockOfAGuestWithoutACloudIdLogsNoBlock) {
  test::log_capture_t logs;
  const auto local = add_guest({}, false);
  auto r = update(local, {{"action", "kick"}, {"block", true}});
  EXPECT_EQ(r.json(), (json{{"status", true}}));
  EXPECT_FALSE(logs.contains("blocked"));

  const auto cloud = add_guest({}, false, "acct-without-players");
  r = update(cloud, {{"action", "kick"}, {"block", true}});
  EXPECT_EQ(r.json(), (json{{"status", true}}));
  EXPECT_TRUE(logs.contains("Guest " + cloud + ": blocked; no Player paired"));
}

TEST_F(guest_routes_t, SetRewindChangesOnlyTheRightsGiven) {
  const auto id = add_guest({}, false);
  auto r = update(id, {{"action", "set_rewind"}, {"clip", false}});
  EXPECT_EQ(r.json()["status"], true);
  EXPECT_EQ(r.json()["guest"]["rewind"]["look_back"], true);
  EXPECT_EQ(r.json()["guest"]["rewind"]["clip"], false);
  r = update(id, {{"action", "set_rewind"}, {"rewind", false}});
  EXPECT_EQ(r.json()["guest"]["rewind"]["look_back"], false);
  EXPECT_EQ(r.json()["guest"]["rewind"]["clip"], false);
}

TEST_F(guest_routes_t, ARoleRequestShowsUntilGrantedOrDenied) {
  const auto id = add_guest({}, false);
  ASSERT_EQ(gs::registry().request_role(id, gs::role_e::controller, wall_now()),
            gs::request_result_e::pending);
  auto guest = call(confighttp::getTallowfenGuests, "GET").json()["guests"][0];
  EXPECT_EQ(guest["request"]["role"], "controller");
  EXPECT_TRUE(guest["request"]["since"].is_number_integer());

  auto r = update(id, {{"action", "grant_request"}});
  EXPECT_EQ(r.json()["status"], true);
  EXPECT_TRUE(r.json()["guest"]["request"].is_null());
  EXPECT_EQ(r.json()["guest"]["role"], "controller");
  // Nothing is pending any more.
  r = update(id, {{"action", "deny_request"}});
  EXPECT_EQ(r.json()["status"], false);
}

TEST_F(guest_routes_t, RefusedBodiesChangeNothing) {
  const auto id = add_guest();
  struct refusal_t {
    std::string body;
    std::string error; // empty: the JSON library's own words
  };
  const std::vector<refusal_t> cases{
      {R"({"action":"allow","role":"admin"})",
       "'role' must be 'watch', 'controller' or 'keyboard_mouse'"},
      {R"({"action":"allow","permissions":{"mouse":"yes"}})",
       "'permissions' must be an object of booleans"},
      {R"({"action":"allow","permissions":[true]})", "'permissions' must be an object of booleans"},
      {R"({"action":"set_role"})", "'set_role' requires 'role'"},
      {R"({"action":"set_permissions","role":"watch"})",
       "'set_permissions' requires 'permissions'"},
      {R"({"action":"set_rewind","rewind":1})", "'rewind' and 'clip' must be booleans"},
      {R"({"action":"set_rewind","rewind":true,"clip":"no"})",
       "'rewind' and 'clip' must be booleans"},
      {R"({"action":"promote"})", "Unknown 'action'"},
      {R"({})", "Unknown 'action'"},
      {R"({"action":"allow","source":7})", "'source' must be an object or null"},
      {R"({"action":"allow","source":{"type":"display"}})",
       "'source' needs 'type' ('display' or 'window') and 'id'"},
      {R"({"action":"kick","block":"yes"})", ""},
      {R"({"action":5})", ""},
      {R"({"action":"allow","role":3})", ""},
      {R"(["allow"])", ""},
      {R"({"action":)", ""},
  };
  test::log_capture_t logs;
  for (const auto& c : cases) {
    const auto r = call(confighttp::updateTallowfenGuest, "POST", c.body, id);
    EXPECT_EQ(r.status, 400u) << c.body;
    const auto error = error_of(r);
    if (c.error.empty()) {
      EXPECT_NE(error.find("[json.exception."), std::string::npos) << c.body << " " << error;
      EXPECT_TRUE(logs.contains("UpdateTallowfenGuest: " + error)) << c.body;
    } else {
      EXPECT_EQ(error, c.error) << c.body;
    }
    const auto guest = gs::registry().get(id);
    ASSERT_TRUE(guest) << c.body;
    EXPECT_EQ(guest->state, gs::state_e::pending) << c.body;
  }
  EXPECT_FALSE(invite_requires_approval());
}

TEST_F(guest_routes_t, BulkActionsCountTheGuestsTheyTouch) {
  test::log_capture_t logs;
  auto r = call(confighttp::bulkTallowfenGuests, "POST", R"({"action":"kick_all"})");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.json(), (json{{"status", true}, {"count", 0}}));
  EXPECT_FALSE(logs.contains("Guests: "));

  const auto first = add_guest();
  add_guest();
  const auto admitted = add_guest({}, false);
  r = call(confighttp::bulkTallowfenGuests, "POST", R"({"action":"allow_all"})");
  EXPECT_EQ(r.json()["count"], 2);
  EXPECT_EQ(gs::registry().get(first)->state, gs::state_e::admitted);
  EXPECT_TRUE(logs.contains("Guests: allow_all (2)"));
  EXPECT_FALSE(invite_requires_approval());

  add_guest();
  r = call(confighttp::bulkTallowfenGuests, "POST", R"({"action":"deny_all"})");
  EXPECT_EQ(r.json()["count"], 1);
  EXPECT_EQ(gs::registry().list().size(), 3u);
  EXPECT_TRUE(invite_requires_approval());

  r = call(confighttp::bulkTallowfenGuests, "POST", R"({"action":"kick_all"})");
  EXPECT_EQ(r.json()["count"], 3);
  EXPECT_EQ(gs::registry().end_reason(admitted), gs::end_reason_e::kicked);
  EXPECT_TRUE(gs::registry().list().empty());

  for (const std::string body : {R"({"action":"allow"})", R"({})"}) {
    r = call(confighttp::bulkTallowfenGuests, "POST", body);
    EXPECT_EQ(r.status, 400u) << body;
    EXPECT_EQ(error_of(r), "'action' must be 'allow_all', 'deny_all' or 'kick_all'") << body;
  }
  r = call(confighttp::bulkTallowfenGuests, "POST", R"({"action":true})");
  EXPECT_EQ(r.status, 400u);
  EXPECT_TRUE(logs.contains("BulkTallowfenGuests: " + error_of(r)));
}

TEST_F(guest_routes_t, RevokingADeviceEndsItsGuestsAndAlwaysSaysSo) {
  test::log_capture_t logs;
  gs::ticket_binding_t binding;
  binding.device_key = "p256:Dev1";
  const auto on_device = add_guest({}, false, "acct-1", binding);
  binding.device_key = "p256:Dev1x";
  const auto other = add_guest({}, false, "acct-1", binding);

  auto r = call(confighttp::revokeTallowfenDevice, "POST", R"({"device_key":"p256:nobody"})");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.json(), (json{{"status", true}, {"ended", 0}, {"unpaired", 0}}));
  EXPECT_TRUE(logs.contains(
      "Guests: device removed from the account; 0 session(s) ended, 0 Player pairing(s) removed"));

  r = call(confighttp::revokeTallowfenDevice, "POST", R"({"device_key":"p256:Dev1"})");
  EXPECT_EQ(r.json(), (json{{"status", true}, {"ended", 1}, {"unpaired", 0}}));
  EXPECT_FALSE(gs::registry().get(on_device));
  EXPECT_TRUE(gs::registry().get(other));

  for (const std::string body :
       {R"({})", R"({"device_key":""})", R"({"device_key":7})", R"(["p256:Dev1x"])", "null"}) {
    r = call(confighttp::revokeTallowfenDevice, "POST", body);
    EXPECT_EQ(r.status, 400u) << body;
    EXPECT_EQ(error_of(r), "'device_key' must be the device's key") << body;
  }
  EXPECT_TRUE(gs::registry().get(other));
}

TEST_F(guest_routes_t, UnpairingPlayersNeedsACloudId) {
  test::log_capture_t logs;
  auto r = call(confighttp::unpairTallowfenPlayers, "POST", R"({"cloud_id":"acct-none"})");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.json(), (json{{"status", false}, {"ended_sessions", 0}}));

  r = call(confighttp::unpairTallowfenPlayers, "POST", R"({"cloud_id":""})");
  EXPECT_EQ(r.status, 400u);
  EXPECT_EQ(error_of(r), "'cloud_id' must not be empty");
  for (const std::string body : {R"({})", R"({"cloud_id":12})", "[]"}) {
    r = call(confighttp::unpairTallowfenPlayers, "POST", body);
    EXPECT_EQ(r.status, 400u) << body;
    EXPECT_TRUE(logs.contains("UnpairTallowfenPlayers: " + error_of(r))) << body;
  }
}

// A share-link guest's player that the host disables or removes from the paired clients is
// refused: the guest may not pair another one.
TEST_F(guest_routes_t, RemovingOrDisablingAGuestsPlayerRefusesTheGuestAnother) {
  test::log_capture_t logs;
  nvhttp::erase_all_clients();
  const struct {
    const char* how;
    confighttp::route_handler_t handler;
    const char* body_tail;
  } cases[] = {
      {"unpaired", confighttp::unpair, "}"},
      {"disabled", confighttp::updateClient, R"(,"enabled":false})"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    const auto id = add_guest({}, false);
    const auto cert = test::kept_creds("den-player-" + std::to_string(n++)).x509;
    const auto paired = nvhttp::pair_session_client("Den's player", cert, 0x1, id);
    ASSERT_TRUE(std::holds_alternative<std::string>(paired));
    const auto uuid = std::get<std::string>(paired);
    ASSERT_FALSE(gs::registry().get(id)->player_refused);

    const auto r = call(c.handler, "POST", R"({"uuid":")" + uuid + "\"" + c.body_tail);
    EXPECT_EQ(r.json(), (json{{"status", true}})) << r.body;
    EXPECT_TRUE(gs::registry().get(id)->player_refused);
    EXPECT_TRUE(logs.contains("guest " + id + " may not pair another"));
    EXPECT_FALSE(logs.contains("No guest registry"));
  }
  nvhttp::erase_all_clients();
}

// A cloud account's paired player goes with a blocked guest, with its device, or on its own.
TEST_F(guest_routes_t, PlayerPairingsGoWithABlockTheDeviceOrTheAccount) {
  test::log_capture_t logs;
  nvhttp::erase_all_clients();
  const auto cert = test::kept_creds("wren-player").x509;
  auto paired = [&] {
    const auto uuid = nvhttp::pair_cloud_client("Wren's player", cert, 0x3DF, "acct-9");
    EXPECT_FALSE(uuid.empty());
    return uuid;
  };
  const auto player_gone = [&] { return nvhttp::get_all_clients().empty(); };

  paired();
  const auto blocked = add_guest({}, false, "acct-9");
  auto r = update(blocked, {{"action", "kick"}, {"block", true}});
  EXPECT_EQ(r.json(), (json{{"status", true}}));
  EXPECT_TRUE(logs.contains("Guest " + blocked + ": blocked; Player pairing removed"));
  EXPECT_TRUE(player_gone());

  gs::ticket_binding_t binding;
  binding.device_key = "p256:Tablet";
  const auto on_device = add_guest({}, false, "acct-9", binding);
  ASSERT_TRUE(gs::registry().set_player(on_device, "Wren's player", "key", paired()));
  r = call(confighttp::revokeTallowfenDevice, "POST", R"({"device_key":"p256:Tablet"})");
  EXPECT_EQ(r.json(), (json{{"status", true}, {"ended", 1}, {"unpaired", 1}}));
  EXPECT_TRUE(player_gone());

  paired();
  r = call(confighttp::unpairTallowfenPlayers, "POST", R"({"cloud_id":"acct-9"})");
  EXPECT_EQ(r.json(), (json{{"status", true}, {"ended_sessions", 0}}));
  EXPECT_TRUE(player_gone());
}

TEST_F(guest_routes_t, HostPriorityRefusesHoldsOutsideTheRangeAndChangesNothing) {
  test::log_capture_t logs;
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"({"hold_ms":0})", "'hold_ms' must be 1-3000"},
      {R"({"hold_ms":3001})", "'hold_ms' must be 1-3000"},
      {R"({"hold_ms":1.5})", "'hold_ms' must be 1-3000"},
      {R"({"hold_ms":-4})", "'hold_ms' must be 1-3000"},
      {R"({"hold_ms":4294968296})", "'hold_ms' must be 1-3000"},
      {R"({"hold_ms":"500"})", "'hold_ms' must be 1-3000"},
      {R"({"enabled":"no"})", "'enabled' must be a boolean"},
      {R"({"enabled":false,"hold_ms":0})", "'hold_ms' must be 1-3000"},
      {R"([1])", "Expected a JSON object"},
      {R"(null)", "Expected a JSON object"},
  };
  for (const auto& [body, error] : cases) {
    const auto r = call(confighttp::setTallowfenHostPriority, "POST", body);
    EXPECT_EQ(r.status, 400u) << body;
    EXPECT_EQ(error_of(r), error) << body;
  }
  const auto status = input::host_priority_status();
  EXPECT_TRUE(status.enabled);
  EXPECT_EQ(status.hold, 1000);
  EXPECT_EQ(read_text(conf), "# kept\n");

  const auto r = call(confighttp::setTallowfenHostPriority, "POST", R"({"hold_ms":)");
  EXPECT_EQ(r.status, 400u);
  EXPECT_TRUE(logs.contains("SetTallowfenHostPriority: " + error_of(r)));
}

TEST_F(guest_routes_t, HostPriorityAppliesAndSavesWhatWasGiven) {
  auto r =
      call(confighttp::setTallowfenHostPriority, "POST", R"({"enabled":false,"hold_ms":2500})");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.json(), (json{{"status", true},
                            {"host_priority",
                             {{"enabled", false},
                              {"active", false},
                              {"hold_ms", 2500},
                              {"min_hold_ms", 1},
                              {"max_hold_ms", 3000}}}}));
  auto text = read_text(conf);
  EXPECT_NE(text.find("host_priority = disabled"), std::string::npos) << text;
  EXPECT_NE(text.find("host_priority_hold_ms = 2500"), std::string::npos) << text;

  // An empty body applies the current values again and saves only the switch.
  std::ofstream{conf} << "# kept\n";
  r = call(confighttp::setTallowfenHostPriority, "POST", "{}");
  EXPECT_EQ(r.json()["host_priority"]["hold_ms"], 2500);
  text = read_text(conf);
  EXPECT_NE(text.find("host_priority = disabled"), std::string::npos) << text;
  EXPECT_EQ(text.find("host_priority_hold_ms"), std::string::npos) << text;
}

TEST_F(guest_routes_t, AConfiguredHoldAboveTheLimitIsKeptButNotChosen) {
  // As the configuration may set it at start.
  ASSERT_TRUE(input::set_host_priority(true, 4000, true));
  auto r = call(confighttp::setTallowfenHostPriority, "POST", R"({"enabled":true})");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.json()["host_priority"]["hold_ms"], 4000);
  EXPECT_EQ(r.json()["host_priority"]["max_hold_ms"], 3000);

  r = call(confighttp::setTallowfenHostPriority, "POST", R"({"hold_ms":4000})");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(input::host_priority_status().hold, 4000);
  EXPECT_EQ(read_text(conf).find("host_priority_hold_ms"), std::string::npos);

  r = call(confighttp::setTallowfenHostPriority, "POST", R"({"hold_ms":4500})");
  EXPECT_EQ(r.status, 400u);
  EXPECT_EQ(error_of(r), "'hold_ms' must be 1-3000");
  EXPECT_EQ(input::host_priority_status().hold, 4000);
}

TEST_F(guest_routes_t, ChangesNeedTheLoginAndAJsonBody) {
  const auto id = add_guest();
  test::call_t c;
  auto req = test::request("POST", "/api/tallowfen/guests/" + id, "127.0.0.1",
                           {{"Content-Type", "application/json"}}, {}, R"({"action":"allow"})");
  req->path_match = {req->path, id};
  confighttp::updateTallowfenGuest(c.response, req);
  EXPECT_EQ(c.reply->status, 401u);

  test::call_t typed;
  req = test::request("POST", "/api/tallowfen/guests/bulk", "127.0.0.1",
                      {{"X-Tallowfen-App-Token", env.token}, {"Content-Type", "text/plain"}}, {},
                      R"({"action":"allow_all"})");
  confighttp::bulkTallowfenGuests(typed.response, req);
  EXPECT_EQ(typed.reply->status, 400u);
  EXPECT_EQ(gs::registry().get(id)->state, gs::state_e::pending);
}

} // namespace
