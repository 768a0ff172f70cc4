// The guest routes with curl against the engine as built, holding the desktop app's lease:
// browser guests join through the owner's invites at the viewer port, the app admits one and
// ends the other, the invite of the ended guest asks for approval from then on, and host
// input priority set over the local API is still in force after a restart; all guests are
// admitted, ended and refused at once, and a device or an account no guest came with is
// removed without harm.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <child_process.h>
#include <engine_host.h>
#include <eventually.h>
#include <nlohmann/json.hpp>

#include "invite_record.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const std::string open_token = "deckDECKdeckDECKdeckDECKdeckDECKdeckDECK456";
const std::string knock_token = "knocKNOCknocKNOCknocKNOCknocKNOCknocKNOC456";

struct answer_t {
  int status = 0;
  std::string raw;
  json body;
};

std::ostream& operator<<(std::ostream& out, const answer_t& answer) {
  return out << answer.raw;
}

class guest_engine_t {
public:
  test::engine_host_t host{TF_ENGINE_PATH};

  guest_engine_t() {
    test::write_text(host.home() / "brindlow_webrtc_invites.json",
                     json{{"version", 1},
                          {"invites",
                           {test::invite_record("aaaaaaaaaaaaaaaa", "Open door", open_token, 8,
                                                false, test::invite_rights_t::point_draw),
                            test::invite_record("bbbbbbbbbbbbbbbb", "Knock first", knock_token, 8,
                                                true, test::invite_rights_t::point_draw)}}}
                         .dump());
  }

  bool start() {
    return host.start() && tf::testsupport::eventually([&] {
             return test::contains(host.output(), "WebRTC browser viewer available at");
           }) &&
           host.hold_lease();
  }

  // A request to the local API as the desktop app makes it, or to the viewer port.
  answer_t call(const std::string& method, const std::string& path, const std::string& body = {},
                bool viewer = false, const std::string& bearer = {}) {
    std::string command = "curl -sk -i --max-time 30 -X " + method + " -H 'Expect:'";
    if (viewer) {
      command += " -H 'Authorization: Bearer " + bearer + "'";
    } else {
      command +=
          " -H 'X-Tallowfen-App-Token: " + test::read_text(host.appdata() / "app_token") + "'";
    }
    if (!body.empty()) {
      const auto file = host.home() / ("body" + std::to_string(++bodies_) + ".json");
      test::write_text(file, body);
      command += " -H 'Content-Type: application/json' --data-binary @" + file.string();
    }
    const int port = viewer ? host.base_port() + 2 : host.local_api_port();
    command += " 'https://127.0.0.1:" + std::to_string(port) + path + "' 2>&1";
    answer_t answer;
    answer.raw = test::shell_output(command);
    if (answer.raw.starts_with("HTTP/1.1 ") && answer.raw.size() >= 12) {
      answer.status = std::stoi(answer.raw.substr(9, 3));
    }
    const auto split = answer.raw.find("\r\n\r\n");
    if (split != std::string::npos) {
      answer.body = json::parse(answer.raw.substr(split + 4), nullptr, false);
    }
    return answer;
  }

  std::string join(const std::string& token, const std::string& name) {
    const auto joined = call("POST", "/guest/join", json{{"name", name}}.dump(), true, token);
    EXPECT_EQ(joined.status, 201) << joined;
    return joined.body.is_object() ? joined.body.value("id", std::string{}) : std::string{};
  }

  json guests() {
    const auto list = call("GET", "/api/tallowfen/guests");
    EXPECT_EQ(list.status, 200) << list;
    return list.body;
  }

private:
  int bodies_ = 0;
};

// The engine's log reaches the test through a pipe after the reply that followed it: a line
// is looked for until it came, not only once.
bool logged(guest_engine_t& engine, const std::string& line) {
  return engine.host.process() != nullptr &&
         engine.host.process()->wait_for_output(line, std::chrono::seconds{10});
}

bool invite_requires_approval(const fs::path& file, const std::string& id) {
  const auto store = json::parse(test::read_text(file), nullptr, false);
  for (const auto& invite : store.value("invites", json::array())) {
    if (invite.value("id", "") == id) {
      return invite.value("require_approval", false);
    }
  }
  return false;
}

TEST(guest_routes_e2e, the_app_admits_and_ends_guests_and_its_choices_outlive_a_restart) {
  guest_engine_t engine;
  ASSERT_TRUE(engine.start()) << engine.host.output();

  const auto waiting = engine.join(knock_token, "Pat");
  const auto walked_in = engine.join(open_token, "Ivy");
  ASSERT_EQ(waiting.size(), 32u);
  ASSERT_EQ(walked_in.size(), 32u);

  auto list = engine.guests();
  EXPECT_EQ(list["status"], true);
  EXPECT_EQ(list["hosting"], true) << list;
  EXPECT_EQ(list["app_present"], true);
  ASSERT_EQ(list["guests"].size(), 2u) << list;
  for (const auto& guest : list["guests"]) {
    EXPECT_EQ(guest.size(), 29u) << guest;
    EXPECT_EQ(guest["state"], guest["id"] == waiting ? "pending" : "admitted") << guest;
  }

  // The app's ids are lower-case; any other spelling names no route.
  std::string upper = waiting;
  for (auto& c : upper) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  auto r = engine.call("POST", "/api/tallowfen/guests/" + upper, R"({"action":"allow"})");
  EXPECT_EQ(r.status, 400) << r;
  EXPECT_EQ(r.body.value("error", ""), "Bad Request") << r;

  r = engine.call("POST", "/api/tallowfen/guests/" + waiting,
                  R"({"action":"allow","role":"controller"})");
  ASSERT_EQ(r.status, 200) << r;
  EXPECT_EQ(r.body["status"], true) << r;
  EXPECT_EQ(r.body["guest"]["state"], "admitted") << r;
  EXPECT_EQ(r.body["guest"]["role"], "controller") << r;
  EXPECT_EQ(r.body["guest"]["granted"]["point_draw"], true) << r;

  const auto invites = engine.host.home() / "brindlow_webrtc_invites.json";
  ASSERT_FALSE(invite_requires_approval(invites, "aaaaaaaaaaaaaaaa"));
  r = engine.call("POST", "/api/tallowfen/guests/" + walked_in, R"({"action":"kick"})");
  ASSERT_EQ(r.status, 200) << r;
  EXPECT_EQ(r.body, (json{{"status", true}})) << r;
  EXPECT_TRUE(invite_requires_approval(invites, "aaaaaaaaaaaaaaaa"));
  EXPECT_TRUE(logged(engine, "Invite aaaaaaaaaaaaaaaa now requires approval")) << engine.host.output();

  r = engine.call("POST", "/api/tallowfen/host-priority", R"({"enabled":false,"hold_ms":2200})");
  ASSERT_EQ(r.status, 200) << r;
  EXPECT_EQ(r.body["host_priority"]["hold_ms"], 2200) << r;
  r = engine.call("POST", "/api/tallowfen/host-priority", R"({"hold_ms":3001})");
  EXPECT_EQ(r.status, 400) << r;
  EXPECT_EQ(r.body.value("error", ""), "'hold_ms' must be 1-3000") << r;

  engine.host.release_lease();
  ASSERT_TRUE(engine.host.stop().has_value()) << engine.host.output();
  const auto conf = test::read_text(engine.host.appdata() / "brindlow.conf");
  EXPECT_TRUE(test::contains(conf, "host_priority = disabled")) << conf;
  EXPECT_TRUE(test::contains(conf, "host_priority_hold_ms = 2200")) << conf;

  ASSERT_TRUE(engine.start()) << engine.host.output();
  list = engine.guests();
  EXPECT_EQ(list["host_priority"], (json{{"enabled", false},
                                         {"active", false},
                                         {"hold_ms", 2200},
                                         {"min_hold_ms", 1},
                                         {"max_hold_ms", 3000}}))
      << list;
  EXPECT_TRUE(list["guests"].empty()) << list;
  // The ended guest's invite still asks for approval: a new guest through it waits.
  const auto again = engine.join(open_token, "Ivy");
  list = engine.guests();
  ASSERT_EQ(list["guests"].size(), 1u) << list;
  EXPECT_EQ(list["guests"][0]["id"], again);
  EXPECT_EQ(list["guests"][0]["state"], "pending");
  engine.host.release_lease();
}

TEST(guest_routes_e2e, all_guests_at_once_and_the_account_and_device_removals) {
  guest_engine_t engine;
  ASSERT_TRUE(engine.start()) << engine.host.output();
  ASSERT_EQ(engine.join(knock_token, "Pat").size(), 32u);
  ASSERT_EQ(engine.join(knock_token, "Lee").size(), 32u);
  ASSERT_EQ(engine.join(open_token, "Ivy").size(), 32u);

  const auto states = [&] {
    std::multiset<std::string> seen;
    const auto list = engine.guests();
    for (const auto& guest : list["guests"]) {
      seen.insert(guest.value("state", ""));
    }
    return seen;
  };
  const auto bulk = [&](const std::string& action) {
    return engine.call("POST", "/api/tallowfen/guests/bulk", json{{"action", action}}.dump());
  };
  auto r = bulk("allow_all");
  ASSERT_EQ(r.status, 200) << r;
  EXPECT_EQ(r.body, (json{{"status", true}, {"count", 2}})) << r;
  EXPECT_EQ(states(), (std::multiset<std::string>{"admitted", "admitted", "admitted"}));
  EXPECT_TRUE(logged(engine, "Guests: allow_all (2)")) << engine.host.output();

  const auto invites = engine.host.home() / "brindlow_webrtc_invites.json";
  ASSERT_FALSE(invite_requires_approval(invites, "aaaaaaaaaaaaaaaa"));
  r = bulk("kick_all");
  ASSERT_EQ(r.status, 200) << r;
  EXPECT_EQ(r.body, (json{{"status", true}, {"count", 3}})) << r;
  EXPECT_TRUE(states().empty());
  EXPECT_TRUE(invite_requires_approval(invites, "aaaaaaaaaaaaaaaa"));

  // The open invite asks for approval now: the next guest through it waits, and is refused.
  ASSERT_EQ(engine.join(open_token, "Max").size(), 32u);
  EXPECT_EQ(states(), (std::multiset<std::string>{"pending"}));
  r = bulk("kick_all");
  EXPECT_EQ(r.body, (json{{"status", true}, {"count", 0}})) << "no admitted guest: " << r;
  r = bulk("deny_all");
  EXPECT_EQ(r.body, (json{{"status", true}, {"count", 1}})) << r;
  EXPECT_TRUE(states().empty());
  r = bulk("everyone_out");
  EXPECT_EQ(r.status, 400) << r;
  EXPECT_EQ(r.body.value("error", ""), "'action' must be 'allow_all', 'deny_all' or 'kick_all'");

  // A device and an account that no guest came with: nothing to end, and the summary is logged.
  r = engine.call("POST", "/api/tallowfen/guests/revoke-device", R"({"device_key":"p256:NoSuch"})");
  ASSERT_EQ(r.status, 200) << r;
  EXPECT_EQ(r.body, (json{{"status", true}, {"ended", 0}, {"unpaired", 0}})) << r;
  EXPECT_TRUE(logged(engine, "Guests: device removed from the account; 0 session(s) ended, 0 "
                             "Player pairing(s) removed"))
      << engine.host.output();
  r = engine.call("POST", "/api/tallowfen/players/unpair", R"({"cloud_id":"acct-nobody"})");
  ASSERT_EQ(r.status, 200) << r;
  EXPECT_EQ(r.body, (json{{"status", false}, {"ended_sessions", 0}})) << r;

  struct refusal_t {
    std::string path;
    std::string body;
    std::string error;
  };
  for (const auto& c : std::vector<refusal_t>{
           {"/api/tallowfen/guests/revoke-device", R"({"device_key":""})",
            "'device_key' must be the device's key"},
           {"/api/tallowfen/guests/revoke-device", R"({"device_key":7})",
            "'device_key' must be the device's key"},
           {"/api/tallowfen/guests/revoke-device", "[]", "'device_key' must be the device's key"},
           {"/api/tallowfen/players/unpair", R"({"cloud_id":""})", "'cloud_id' must not be empty"},
       }) {
    SCOPED_TRACE(c.body);
    r = engine.call("POST", c.path, c.body);
    EXPECT_EQ(r.status, 400) << r;
    EXPECT_EQ(r.body, (json{{"status_code", 400}, {"status", false}, {"error", c.error}})) << r;
  }
  // No "cloud_id" at all is the JSON library's complaint, passed on as it is.
  r = engine.call("POST", "/api/tallowfen/players/unpair", R"({"id":"acct-nobody"})");
  EXPECT_EQ(r.status, 400) << r;
  EXPECT_TRUE(test::contains(r.body.value("error", ""), "cloud_id")) << r;
  engine.host.release_lease();
}

} // namespace
