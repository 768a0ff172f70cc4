// Guests at the engine's viewer port, driven with curl as a page or the desktop app would: one
// engine, enrolled with the suite's link server so that it knows the fake cloud's key, with
// the owner's invites in its invites file and the desktop app's lease held. Joins through
// invites and cloud tickets, every refusal, the status documents, and a guest's native player
// paired without a PIN that then launches the one app it may see; the app's removal of a
// device and of an account's players on the local API.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <tuple>
#include <utility>

#include "stream_client.h"
#include <child_process.h>
#include <engine_host.h>
#include <kept_certificate.h>
#include <eventually.h>
#include <fake_cloud.h>
#include <link_server.h>
#include <nlohmann/json.hpp>

#include "invite_record.h"
#include "linked_host.h"

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// The owner's invites as the engine keeps them. Tokens of 43 characters, like the engine's.
const std::string open_token = "openOPENopenOPENopenOPENopenOPENopenOPEN123";
const std::string approval_token = "waitWAITwaitWAITwaitWAITwaitWAITwaitWAIT123";
const std::string single_token = "soloSOLOsoloSOLOsoloSOLOsoloSOLOsoloSOLO123";

struct answer_t {
  int status = 0;
  std::string head;
  std::string body;

  json document() const { return json::parse(body, nullptr, false); }
  // The members in the order the engine wrote them.
  ordered_json ordered() const { return ordered_json::parse(body, nullptr, false); }
  bool has_header(const std::string& line) const {
    return std::regex_search(head, std::regex{"(^|\r\n)" + line + "\r\n", std::regex::icase});
  }
};

std::ostream& operator<<(std::ostream& out, const answer_t& answer) {
  return out << answer.head << "\r\n\r\n" << answer.body;
}

class viewer_guest_e2e : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    cloud = std::make_unique<test::fake_cloud_t>();
    link = std::make_unique<test::link_server_t>();
    const std::string code = "KMNPQ-RSTVW";
    link->set_script({{"enrollment_codes", {code}},
                      {"welcome", {{"host", "h-1"}, {"cloud_key", cloud->public_key()}}}});
    ASSERT_TRUE(link->start()) << link->output();

    host = std::make_unique<test::engine_host_t>(TF_ENGINE_PATH);
    const auto enrolled = test::link_through(*host, TF_ENGINE_PATH, *link, code);
    ASSERT_TRUE(enrolled.empty()) << enrolled << link->output();

    test::write_text(host->home() / "brindlow_webrtc_invites.json",
                     json{{"version", 1},
                          {"invites",
                           {test::invite_record("aaaaaaaaaaaaaaaa", "Open door", open_token, 16,
                                                false, test::invite_rights_t::point_draw),
                            test::invite_record("bbbbbbbbbbbbbbbb", "Knock first", approval_token,
                                                16, true, test::invite_rights_t::point_draw),
                            test::invite_record("cccccccccccccccc", "One seat", single_token, 1,
                                                false, test::invite_rights_t::point_draw)}}}
                         .dump());
    host->pair_client("deck");
    host->add_option("brindlow_name=Den Tower");
    host->add_option("webrtc_stun_servers=stun:stun.den.example:3478");
    // A picture cap for guests, which the owner's document leaves out.
    host->add_option("stream_guest_max_height=720");
    host->add_option("stream_guest_max_fps=30");
    ASSERT_TRUE(host->start()) << host->output();
    ASSERT_TRUE(tf::testsupport::eventually([&] {
      return test::contains(host->output(), "Kestrove link: online at") &&
             test::contains(host->output(), "WebRTC browser viewer available at");
    })) << host->output()
        << link->output();
    ASSERT_TRUE(host->hold_lease()) << host->output();
  }

  static void TearDownTestSuite() {
    if (host) {
      host->release_lease();
      host->stop();
    }
    host.reset();
    link.reset();
    cloud.reset();
  }

  // One request to the viewer port from source (a loopback address).
  static answer_t request(const std::string& method, const std::string& path,
                          const std::string& token = {}, const std::string& body = {},
                          const std::string& content_type = "application/json",
                          const std::string& source = "127.0.0.1") {
    std::string command =
        "curl -sk -i --max-time 30 --interface " + source + " -X " + method + " -H 'Expect:'";
    if (!token.empty()) {
      command += " -H 'Authorization: " + token + "'";
    }
    if (!body.empty()) {
      const auto file = host->home() / ("body" + std::to_string(++bodies) + ".json");
      test::write_text(file, body);
      command += " --data-binary @" + file.string();
    }
    if (!content_type.empty() && !body.empty()) {
      command += " -H 'Content-Type: " + content_type + "'";
    }
    command += " 'https://127.0.0.1:" + std::to_string(host->base_port() + 2) + path + "' 2>&1";
    const auto raw = test::shell_output(command);
    answer_t answer;
    const auto split = raw.find("\r\n\r\n");
    answer.head = raw.substr(0, split);
    answer.body = split == std::string::npos ? std::string{} : raw.substr(split + 4);
    if (answer.head.starts_with("HTTP/1.1 ") && answer.head.size() >= 12) {
      answer.status = std::stoi(answer.head.substr(9, 3));
    }
    return answer;
  }

  static std::string bearer(const std::string& token) { return "Bearer " + token; }

  static json ticket_payload(const std::string& guest_id, const std::string& name,
                             const std::string& jti, bool skip, bool owner = false) {
    const auto now = test::unix_seconds();
    return json{{"v", 1},
                {"computer", "h-1"},
                {"guest", {{"id", guest_id}, {"name", name}}},
                {"owner", owner},
                {"approval", skip ? "skip" : "required"},
                {"iat", now - 5},
                {"exp", now + 600},
                {"jti", jti},
                {"permissions", {{"gamepad", true}, {"point_draw", false}}}};
  }
  static std::string ticket(const json& payload) {
    return cloud->ticket(test::guest_ticket_prefix, payload);
  }

  // A player certificate of its own (PEM) with its key beside it.
  static std::string make_player_cert(const std::string& name) {
    const auto cert = host->home() / (name + ".pem");
    const auto key = host->home() / (name + ".key");
    test::kept_certificate(name, key, cert);
    return test::read_text(cert);
  }

  // The same body with the members that vary from run to run named instead.
  static ordered_json normalised(ordered_json document) {
    for (const auto* key : {"id", "session_token"}) {
      if (document.contains(key)) {
        document[key] = std::string{"<"} + key + ">";
      }
    }
    // What the encoder probe found depends on the machine.
    for (const auto* key : {"encoder"}) {
      if (document.contains(key)) {
        document[key] = "<encoder>";
      }
    }
    if (document.contains("picture")) {
      document["picture"]["codecs"] = "<codecs>";
    }
    return document;
  }

  static inline std::unique_ptr<test::fake_cloud_t> cloud;
  static inline std::unique_ptr<test::link_server_t> link;
  static inline std::unique_ptr<test::engine_host_t> host;
  static inline int bodies = 0;
};

} // namespace

TEST_F(viewer_guest_e2e, every_refusal_has_its_status_and_sentence) {
  const auto big_name = json{{"name", std::string(1100, 'x')}}.dump();
  // Exactly 1024 bytes is still read: here it is an object without a usable name.
  const auto edge = json{{"pad", std::string(1024 - 10, 'y')}}.dump();
  ASSERT_EQ(edge.size(), 1024u);
  const struct {
    const char* what;
    std::string method, path, token, body, type;
    int status;
    std::string text;
    bool challenge;
  } rows[] = {
      {"no credential", "POST", "/guest/join", "", "{}", "application/json", 401,
       "Missing invite token.", true},
      {"a Basic credential", "POST", "/guest/join", "Basic dXNlcjpwYXNz", "{}", "application/json",
       401, "Missing invite token.", true},
      {"an unknown invite", "POST", "/guest/join", bearer("nosuchtoken"), R"({"name":"Ann"})",
       "application/json", 401, "This invite link is invalid, expired or revoked.", true},
      {"a forged ticket", "POST", "/guest/join", bearer("tft1.abc.def"), "{}", "application/json",
       401, "This link is invalid or expired.", true},
      {"no content type", "POST", "/guest/join", bearer(open_token), R"({"name":"Ann"})", "", 415,
       "Expected application/json.", false},
      {"a type that only begins right", "POST", "/guest/join", bearer(open_token),
       R"({"name":"Ann"})", "application/json-patch", 415, "Expected application/json.", false},
      {"a body over 1024 bytes", "POST", "/guest/join", bearer(open_token), big_name,
       "application/json", 413, "Request too large.", false},
      {"a body of exactly 1024 bytes", "POST", "/guest/join", bearer(open_token), edge,
       "Application/JSON; charset=utf-8", 400, "Please enter a name.", false},
      {"an array", "POST", "/guest/join", bearer(open_token), "[1,2]", "application/json", 400,
       "Invalid JSON.", false},
      {"broken JSON", "POST", "/guest/join", bearer(open_token), "{\"name\":", "application/json",
       400, "Invalid JSON.", false},
      {"a name of spaces", "POST", "/guest/join", bearer(open_token), R"({"name":"   "})",
       "application/json", 400, "Please enter a name.", false},
      {"an unknown role", "POST", "/guest/0123456789abcdef0123456789abcdef/request", "",
       R"({"role":"admin"})", "application/json", 400, "Unknown role.", false},
      {"inputs that are no booleans", "POST", "/guest/0123456789abcdef0123456789abcdef/inputs", "",
       R"({"gamepad":1})", "application/json", 400,
       "'gamepad' and 'keyboard_mouse' must be booleans.", false},
      {"the keymap of nobody", "GET", "/guest/0123456789abcdef0123456789abcdef/keymap", "", "", "",
       404, "Not Found", false},
      {"the status of nobody", "GET", "/guest/0123456789abcdef0123456789abcdef", "", "", "", 404,
       "Not Found", false},
      {"an invite without credential", "GET", "/guest/invite", "", "", "", 401,
       "Missing invite token.", true},
      {"pairing without credential", "POST", "/guest/player-pair", "", "{}", "application/json",
       401, "Missing join session.", true},
      {"nesting no body of ours needs", "POST", "/guest/player-pair", bearer(open_token),
       std::string(8000, '[') + std::string(8000, ']'), "application/json", 400, "Invalid JSON.",
       false},
      {"pairing with a non-string name", "POST", "/guest/player-pair", bearer(open_token),
       R"({"name":5})", "application/json", 400,
       "'client_cert', 'name' and 'guest_id' must be strings.", false},
      {"pairing without a certificate", "POST", "/guest/player-pair", bearer("nosuchtoken"),
       R"({"client_cert":"not a certificate"})", "application/json", 400,
       "'client_cert' must be a PEM certificate.", false},
  };
  for (const auto& row : rows) {
    const auto answer = request(row.method, row.path, row.token, row.body, row.type);
    EXPECT_EQ(answer.status, row.status) << row.what << "\n" << answer;
    EXPECT_EQ(answer.body, row.text) << row.what << "\n" << answer;
    EXPECT_TRUE(answer.has_header("Content-Type: text/plain; charset=utf-8")) << row.what << "\n"
                                                                              << answer;
    EXPECT_EQ(answer.has_header("WWW-Authenticate: Bearer"), row.challenge) << row.what << "\n"
                                                                            << answer;
  }

  // The single-seat invite takes one guest.
  const auto first = request("POST", "/guest/join", bearer(single_token), R"({"name":"Solo"})");
  ASSERT_EQ(first.status, 201) << first;
  const auto second = request("POST", "/guest/join", bearer(single_token), R"({"name":"Late"})");
  EXPECT_EQ(second.status, 503) << second;
  EXPECT_EQ(second.body, "This invite link already has the maximum number of guests.") << second;

  // Leaving an unknown guest is still done; the one that left is remembered as having left.
  EXPECT_EQ(request("DELETE", "/guest/0123456789abcdef0123456789abcdef").status, 204);
  const auto id = first.document().value("id", "");
  const auto left = request("DELETE", "/guest/" + id);
  EXPECT_EQ(left.status, 204) << left;
  EXPECT_TRUE(left.body.empty()) << left;
  EXPECT_FALSE(left.has_header("Content-Type: .*")) << left;
  const auto ended = request("GET", "/guest/" + id);
  EXPECT_EQ(ended.status, 200) << ended;
  EXPECT_EQ(ended.body, R"({"id":")" + id + R"(","reason":"left","state":"ended"})") << ended;
}

TEST_F(viewer_guest_e2e, joins_answer_with_the_status_document) {
  const auto pending = request("POST", "/guest/join", bearer(approval_token), R"({"name":"Pat"})");
  const auto invite =
      request("POST", "/guest/join", bearer(open_token), R"({"name":" Ivy\u0007"})");
  const auto cloud_ticket = ticket(ticket_payload("cg-1", "Cleo", "jti-cleo", true));
  const auto cloud_join = request("POST", "/guest/join", bearer(cloud_ticket), "{}");
  const auto owner_join =
      request("POST", "/guest/join",
              bearer(ticket(ticket_payload("cg-0", "Olga", "jti-olga", true, true))), "{}");
  // The members that vary from run to run are named; everything else, and the order of the
  // keys, is as the engine wrote it.
  const std::string pending_golden =
      R"({"answer":"none","bitrate_kbps":null,"caps":"7d1","coach_request":"none",)"
      R"("connection":null,"encoder":"<encoder>","host":"Den Tower","host_active":false,)"
      R"("host_unavailable":null,"id":"<id>","input_sync":1,)"
      R"("inputs":{"granted":{"gamepad":false,"keyboard_mouse":false},"off":{"gamepad":false,)"
      R"("keyboard_mouse":false}},"mic":null,"name":"Pat","paused":false,)"
      R"("permissions":{"draw":true,"gamepad":false,"keyboard":false,)"
      R"("keyboard_as_controller":false,"mouse":false,"point":true,"point_draw":true},)"
      R"("picture":{"codecs":"<codecs>","host_max":{"fps":30,"height":720},"max_fps":30,)"
      R"("max_height":720,"native_fps":null,"native_height":null,"native_width":null},)"
      R"("request":null,"rewind":1,"role":"watch","rtt_ms":null,"source_reason":null,)"
      R"("source_state":"active","source_unavailable":false,"squad":1,"state":"pending",)"
      R"("stream":null,"window_share":false})";
  const std::string invite_golden =
      R"({"answer":"none","bitrate_kbps":null,"caps":"7d1","coach_request":"none",)"
      R"("connection":null,"encoder":"<encoder>","host":"Den Tower","host_active":false,)"
      R"("host_unavailable":null,"ice_servers":[{"urls":["stun:stun.den.example:3478"]}],)"
      R"("id":"<id>","input_sync":1,"inputs":{"granted":{"gamepad":false,)"
      R"("keyboard_mouse":false},"off":{"gamepad":false,"keyboard_mouse":false}},"mic":null,)"
      R"("name":"Ivy","paused":false,"permissions":{"draw":true,"gamepad":false,)"
      R"("keyboard":false,"keyboard_as_controller":false,"mouse":false,"point":true,)"
      R"("point_draw":true},"picture":{"codecs":"<codecs>","host_max":{"fps":30,)"
      R"("height":720},"max_fps":30,"max_height":720,"native_fps":null,"native_height":null,)"
      R"("native_width":null},"request":null,"rewind":1,"role":"watch","rtt_ms":null,)"
      R"("source_reason":null,"source_state":"active","source_unavailable":false,"squad":1,)"
      R"("state":"admitted","stream":null,"webtransport":null,"window_share":false})";
  const std::string cloud_golden =
      R"({"answer":"none","bitrate_kbps":null,"caps":"7d1","clips_cloud":1,)"
      R"("coach_request":"none",)"
      R"("connection":null,"encoder":"<encoder>","host":"Den Tower","host_active":false,)"
      R"("host_unavailable":null,"ice_servers":[{"urls":["stun:stun.den.example:3478"]}],)"
      R"("id":"<id>","input_sync":1,"inputs":{"granted":{"gamepad":true,)"
      R"("keyboard_mouse":false},"off":{"gamepad":false,"keyboard_mouse":false}},"mic":null,)"
      R"("name":"Cleo","paused":false,"permissions":{"draw":false,"gamepad":true,)"
      R"("keyboard":false,"keyboard_as_controller":false,"mouse":false,"point":false,)"
      R"("point_draw":false},"picture":{"codecs":"<codecs>","host_max":{"fps":30,)"
      R"("height":720},"max_fps":30,"max_height":720,"native_fps":null,"native_height":null,)"
      R"("native_width":null},"request":null,"rewind":1,"role":"custom","rtt_ms":null,)"
      R"("session_token":"<session_token>","source_reason":null,"source_state":"active",)"
      R"("source_unavailable":false,"squad":1,"state":"admitted","stream":null,)"
      R"("webtransport":null,"window_share":false})";
  const std::string owner_golden =
      R"({"answer":"none","bitrate_kbps":null,"caps":"7d1","clips_cloud":1,)"
      R"("coach_request":"none",)"
      R"("connection":null,"encoder":"<encoder>","host":"Den Tower","host_active":false,)"
      R"("host_unavailable":null,"ice_servers":[{"urls":["stun:stun.den.example:3478"]}],)"
      R"("id":"<id>","input_sync":1,"inputs":{"granted":{"gamepad":true,)"
      R"("keyboard_mouse":true},"off":{"gamepad":false,"keyboard_mouse":false}},)"
      R"("mic":"<mic>","name":"Olga","paused":false,"permissions":{"draw":true,)"
      R"("gamepad":true,"keyboard":true,"keyboard_as_controller":false,"mouse":true,)"
      R"("point":true,"point_draw":true},"picture":{"codecs":"<codecs>","host_max":null,)"
      R"("max_fps":60,"max_height":2160,"native_fps":null,"native_height":null,)"
      R"("native_width":null},"request":null,"rewind":1,"role":"keyboard_mouse","rtt_ms":null,)"
      R"("session_token":"<session_token>","source_reason":null,"source_state":"active",)"
      R"("source_unavailable":false,"squad":1,"state":"admitted","stream":null,)"
      R"("webtransport":null,"window_share":false})";
  const struct {
    const char* what;
    const answer_t& answer;
    const std::string& golden;
  } rows[] = {{"pending", pending, pending_golden},
              {"invite", invite, invite_golden},
              {"cloud", cloud_join, cloud_golden},
              {"owner", owner_join, owner_golden}};
  for (const auto& row : rows) {
    EXPECT_EQ(row.answer.status, 201) << row.what << "\n" << row.answer << host->output();
    EXPECT_TRUE(row.answer.has_header("Content-Type: application/json")) << row.answer;
    auto document = row.answer.ordered();
    ASSERT_TRUE(document.is_object()) << row.what << "\n" << row.answer;
    EXPECT_EQ(document.value("id", "").size(), 32u) << row.answer;
    if (document.contains("mic") && document["mic"].is_object()) {
      // The owner's microphone as the hub sees it on this machine.
      for (const auto* key : {"allowed", "device", "problem", "rendering"}) {
        EXPECT_TRUE(document["mic"].contains(key)) << key << "\n" << row.answer;
      }
      document["mic"] = "<mic>";
    }
    EXPECT_EQ(normalised(document).dump(), row.golden) << row.what;
  }
  EXPECT_FALSE(cloud_join.document().value("session_token", "").empty()) << cloud_join;
  for (const auto* line :
       {"WebRTC guest [127.0.0.1]: Pat joined with invite bbbbbbbbbbbbbbbb and is waiting for "
        "approval",
        "WebRTC guest [127.0.0.1]: Ivy joined with invite aaaaaaaaaaaaaaaa\n",
        "WebRTC guest [127.0.0.1]: Cleo joined with a Kestrove Cloud ticket\n",
        "WebRTC guest [127.0.0.1]: Olga joined with a Kestrove Cloud ticket (owner)\n"}) {
    EXPECT_TRUE(tf::testsupport::eventually([&] { return test::contains(host->output(), line); }))
        << line << "\n"
        << host->output();
  }

  // A ticket admits one join.
  const auto again = request("POST", "/guest/join", bearer(cloud_ticket), "{}");
  EXPECT_EQ(again.status, 401) << again;
  EXPECT_EQ(again.body, "This link was already used.") << again;
  EXPECT_TRUE(again.has_header("WWW-Authenticate: Bearer")) << again;

  // What the links offer: the ticket names its guest, its join session answers as the session.
  const auto by_ticket = request("GET", "/guest/invite", bearer(cloud_ticket));
  EXPECT_EQ(by_ticket.status, 200) << by_ticket;
  EXPECT_EQ(by_ticket.document().value("name", ""), "Cleo") << by_ticket;
  EXPECT_EQ(by_ticket.document().value("approval", true), false) << by_ticket;
  const auto session_token = cloud_join.document().value("session_token", "");
  const auto by_session = request("GET", "/guest/invite", bearer(session_token));
  EXPECT_EQ(by_session.status, 200) << by_session;
  EXPECT_FALSE(by_session.document().contains("name")) << by_session;
  EXPECT_EQ(by_session.document().value("approval", true), false) << by_session;
  const auto by_invite = request("GET", "/guest/invite", bearer(approval_token));
  EXPECT_EQ(by_invite.body,
            R"({"approval":true,"download_url":")" +
                by_invite.document().value("download_url", "") +
                R"(","host":"Den Tower","hosting":true,"permissions":{"draw":true,"gamepad":false,)"
                R"("keyboard":false,"keyboard_as_controller":false,"mouse":false,"point":true,)"
                R"("point_draw":true},"role":"watch"})")
      << by_invite;
  EXPECT_TRUE(by_invite.document().value("download_url", "").ends_with("/download")) << by_invite;

  // The keymap is for admitted guests only, in key order and without the guide button.
  const auto pending_id = pending.document().value("id", "");
  EXPECT_EQ(request("GET", "/guest/" + pending_id + "/keymap").status, 404);
  const auto invite_id = invite.document().value("id", "");
  const auto keymap = request("GET", "/guest/" + invite_id + "/keymap");
  ASSERT_EQ(keymap.status, 200) << keymap;
  const auto bindings = keymap.document().value("bindings", json::array());
  EXPECT_FALSE(bindings.empty()) << keymap;
  for (const auto& binding : bindings) {
    EXPECT_NE(binding.value("target", ""), "guide") << keymap;
    EXPECT_FALSE(binding.value("code", "").empty()) << keymap;
  }

  // A role beyond the guest's rights waits for the host, and a second ask within 10 s is refused.
  const auto asked =
      request("POST", "/guest/" + invite_id + "/request", "", R"({"role":"controller"})");
  EXPECT_EQ(asked.status, 202) << asked;
  EXPECT_EQ(asked.body, R"({"result":"pending"})") << asked;
  const auto again_asked =
      request("POST", "/guest/" + invite_id + "/request", "", R"({"role":"controller"})");
  EXPECT_EQ(again_asked.status, 429) << again_asked;
  EXPECT_EQ(again_asked.body, R"({"result":"rate_limited"})") << again_asked;
  const auto asking = request("GET", "/guest/" + invite_id).document();
  EXPECT_EQ(asking.value("request", json{}), (json{{"role", "controller"}})) << asking;
  // Pointing the invite already grants is applied without asking anyone.
  const auto draw = request("POST", "/guest/" + invite_id + "/request", "", R"({"coach":"draw"})");
  EXPECT_EQ(draw.status, 200) << draw;
  EXPECT_EQ(draw.body, R"({"result":"applied"})") << draw;
  const auto not_admitted =
      request("POST", "/guest/" + pending_id + "/request", "", R"({"role":"watch"})");
  EXPECT_EQ(not_admitted.status, 409) << not_admitted;
  EXPECT_EQ(not_admitted.body, R"({"result":"not_admitted"})") << not_admitted;

  // The cloud guest switches its own gamepad off: still granted, no longer effective.
  const auto cloud_id = cloud_join.document().value("id", "");
  const auto off = request("POST", "/guest/" + cloud_id + "/inputs", "", R"({"gamepad":false})");
  ASSERT_EQ(off.status, 200) << off;
  const auto switched = off.document();
  EXPECT_EQ(switched["inputs"], (json{{"granted", {{"gamepad", true}, {"keyboard_mouse", false}}},
                                      {"off", {{"gamepad", true}, {"keyboard_mouse", false}}}}))
      << off;
  EXPECT_EQ(switched["permissions"].value("gamepad", true), false) << off;
  const auto unchanged = request("POST", "/guest/" + cloud_id + "/inputs", "", "{}");
  EXPECT_EQ(unchanged.document()["inputs"], switched["inputs"]) << unchanged;
  const auto pending_inputs = request("POST", "/guest/" + pending_id + "/inputs", "", "{}");
  EXPECT_EQ(pending_inputs.status, 409) << pending_inputs;
}

TEST_F(viewer_guest_e2e, a_guest_player_pairs_without_a_pin_and_plays) {
  const auto joined = request("POST", "/guest/join", bearer(open_token), R"({"name":"Rae"})");
  ASSERT_EQ(joined.status, 201) << joined;
  const auto guest_id = joined.document().value("id", "");
  const auto pair = [&](const std::string& token, const json& body) {
    return request("POST", "/guest/player-pair", bearer(token), body.dump());
  };

  // The body the desktop app posts, with the share link's token as its session.
  const auto first_cert = make_player_cert("lounge");
  const auto paired = pair(
      open_token, {{"client_cert", first_cert}, {"name", "Lounge PC"}, {"guest_id", guest_id}});
  ASSERT_EQ(paired.status, 200) << paired << host->output();
  const auto reply = paired.document();
  std::vector<std::string> keys;
  for (const auto& item : reply.items()) {
    keys.push_back(item.key());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"app", "endpoints", "guest_id", "host_name",
                                            "server_cert", "session", "status", "uuid"}))
      << paired;
  EXPECT_EQ(reply.value("app", ""), "Desktop");
  EXPECT_EQ(reply.value("session", false), true);
  EXPECT_EQ(reply.value("status", false), true);
  EXPECT_EQ(reply.value("host_name", ""), "Den Tower");
  EXPECT_EQ(reply.value("guest_id", ""), guest_id);
  EXPECT_TRUE(reply["endpoints"].is_array()) << paired;
  // The certificate the player pins is the one the host service serves.
  EXPECT_EQ(reply.value("server_cert", ""), host->server_cert_pem());
  const auto uuid = reply.value("uuid", "");
  ASSERT_FALSE(uuid.empty()) << paired;
  EXPECT_TRUE(tf::testsupport::eventually([&] {
    return test::contains(host->output(), "WebRTC guest [127.0.0.1]: Rae plays with Kestrove "
                                          "Player " +
                                              uuid + " (share link, this session only)");
  })) << host->output();

  // The host lists the player under the guest's name.
  const auto token = test::read_text(host->appdata() / "app_token");
  const auto clients =
      test::shell_output("curl -sk -H 'X-Tallowfen-App-Token: " + token + "' https://127.0.0.1:" +
                         std::to_string(host->local_api_port()) + "/api/clients/list 2>&1");
  EXPECT_TRUE(test::contains(clients, R"x("name":"Rae (Lounge PC)")x")) << clients;

  // The player connects with that certificate, no PIN asked, sees the one app and launches it.
  const auto as_player = [&](const std::string& name, const std::string& target) {
    return test::shell_output(
        "curl -sk --max-time 120 --cert '" + (host->home() / (name + ".pem")).string() +
        "' --key '" + (host->home() / (name + ".key")).string() +
        "' 'https://127.0.0.1:" + std::to_string(host->https_port()) + target + "' 2>&1");
  };
  const auto info = as_player("lounge", "/serverinfo?uniqueid=RAE");
  EXPECT_TRUE(test::contains(info, "<PairStatus>1</PairStatus>")) << info;
  const auto apps = as_player("lounge", "/applist");
  const auto app_id = e2e_stream::first_match(apps, "<ID>([0-9]+)</ID>");
  ASSERT_FALSE(app_id.empty()) << apps;
  EXPECT_TRUE(test::contains(apps, "<AppTitle>Desktop</AppTitle>")) << apps;
  const auto launch =
      as_player("lounge", "/launch?uniqueid=RAE&rikey=00112233445566778899aabbccddeeff"
                          "&rikeyid=1&appid=" +
                              app_id + "&mode=1280x720x30&localAudioPlayMode=0");
  // The guest joins the host's desktop, which is already running.
  EXPECT_TRUE(test::contains(launch, R"(<root status_code="200"><sessionUrl0>)")) << launch;
  as_player("lounge", "/cancel");

  // The same certificate again keeps its pairing; a new one for the same guest replaces it.
  const auto repeated = pair(open_token, {{"client_cert", first_cert}, {"guest_id", guest_id}});
  EXPECT_EQ(repeated.document().value("uuid", ""), uuid) << repeated;
  const auto second_cert = make_player_cert("study");
  const auto replaced = pair(open_token, {{"client_cert", second_cert}, {"guest_id", guest_id}});
  ASSERT_EQ(replaced.status, 200) << replaced;
  EXPECT_NE(replaced.document().value("uuid", ""), uuid) << replaced;
  const auto study_info = as_player("study", "/serverinfo?uniqueid=RAE");
  EXPECT_TRUE(test::contains(study_info, "<PairStatus>1</PairStatus>")) << study_info;
  const auto old_info = as_player("lounge", "/serverinfo?uniqueid=RAE");
  EXPECT_TRUE(test::contains(old_info, R"(status_code="401")")) << old_info;

  // A certificate paired with a PIN stays the computer's own.
  const auto own = pair(
      open_token, {{"client_cert", test::read_text(host->client_cert())}, {"guest_id", guest_id}});
  EXPECT_EQ(own.status, 409) << own;
  EXPECT_EQ(own.document().value("code", ""), "already_paired") << own;
  EXPECT_EQ(own.document().value("status", true), false) << own;

  // A guest still waiting for the host.
  const auto waiting = request("POST", "/guest/join", bearer(approval_token), R"({"name":"Wes"})");
  const auto waiting_id = waiting.document().value("id", "");
  const auto pending =
      pair(approval_token, {{"client_cert", first_cert}, {"guest_id", waiting_id}});
  EXPECT_EQ(pending.status, 409) << pending;
  EXPECT_EQ(pending.body, R"({"pending":true,"status":false})") << pending;

  // A guest of another invite, and one that has left.
  const auto stranger = pair(approval_token, {{"client_cert", first_cert}, {"guest_id", guest_id}});
  EXPECT_EQ(stranger.status, 403) << stranger;
  EXPECT_EQ(stranger.body, R"({"error":"This guest is no longer connected.","status":false})");
  ASSERT_EQ(request("DELETE", "/guest/" + waiting_id).status, 204);
  const auto gone = pair(approval_token, {{"client_cert", first_cert}, {"guest_id", waiting_id}});
  EXPECT_EQ(gone.status, 403) << gone;
  EXPECT_EQ(gone.body, R"({"ended":true,"error":"This guest is no longer connected.",)"
                       R"("reason":"left","status":false})");

  // Cloud pairings: through the join session handed out at join, and straight with a ticket.
  const auto cloud_join = request(
      "POST", "/guest/join", bearer(ticket(ticket_payload("cg-7", "Kit", "jti-kit", true))), "{}");
  ASSERT_EQ(cloud_join.status, 201) << cloud_join;
  const auto through_session = pair(cloud_join.document().value("session_token", ""),
                                    {{"client_cert", make_player_cert("kit")}});
  EXPECT_EQ(through_session.status, 200) << through_session;
  EXPECT_EQ(through_session.document().value("session", true), false) << through_session;
  EXPECT_EQ(through_session.document().value("guest_id", ""),
            cloud_join.document().value("id", ""));
  const auto needs_approval =
      pair(ticket(ticket_payload("cg-8", "Lou", "jti-lou", false)), {{"client_cert", first_cert}});
  EXPECT_EQ(needs_approval.status, 401) << needs_approval;
  EXPECT_EQ(needs_approval.body, "This link needs the host's approval: join first.");
  const auto direct_ticket = ticket(ticket_payload("cg-9", "Max", "jti-max", true));
  const auto direct = pair(direct_ticket, {{"client_cert", make_player_cert("max")}});
  EXPECT_EQ(direct.status, 200) << direct;
  EXPECT_EQ(direct.document().value("session", true), false) << direct;
  const auto spent = pair(direct_ticket, {{"client_cert", make_player_cert("max")}});
  EXPECT_EQ(spent.status, 401) << spent;
  EXPECT_EQ(spent.body, "This link was already used.") << spent;
  // A ticket that names its player's certificate takes no other.
  auto bound = ticket_payload("cg-4", "Bo", "jti-bo", true);
  bound["client_cert_sha256"] =
      test::shell_output("openssl x509 -in '" + (host->home() / "max.pem").string() +
                         "' -outform DER | openssl dgst -sha256 -r")
          .substr(0, 64);
  const auto wrong_player = pair(ticket(bound), {{"client_cert", make_player_cert("bo")}});
  EXPECT_EQ(wrong_player.status, 403) << wrong_player;
  EXPECT_EQ(wrong_player.body, "This Player is not the one the link was issued for.");
  // The log line reaches us through the engine's pipe, possibly after the answer.
  EXPECT_TRUE(tf::testsupport::eventually([&] {
    return test::contains(host->output(), "WebRTC guest [127.0.0.1]: Player certificate does "
                                          "not match the one the ticket names");
  })) << host->output();

  // Once the guest has left, its player may no longer stream.
  ASSERT_EQ(request("DELETE", "/guest/" + guest_id).status, 204);
  const auto after =
      as_player("study", "/launch?uniqueid=RAE&rikey=00112233445566778899aabbccddeeff"
                         "&rikeyid=1&appid=" +
                             app_id + "&mode=1280x720x30&localAudioPlayMode=0");
  EXPECT_TRUE(test::contains(after, R"(status_code="401")")) << after;
}

// The desktop app removes a device from the owner's guests, and an account's players, on the
// local API: the device's guest ends and its player's pairing goes, another guest stays, and
// an account's pairing is removed once.
TEST_F(viewer_guest_e2e, the_app_removes_a_device_and_an_accounts_players) {
  const auto app = [&](const std::string& path, const json& body) {
    const auto file = host->home() / ("app-body" + std::to_string(++bodies) + ".json");
    test::write_text(file, body.dump());
    const auto raw = test::shell_output(
        "curl -sk --max-time 30 -o - -w '\\n%{http_code}' -X POST -H 'X-Tallowfen-App-Token: " +
        test::read_text(host->appdata() / "app_token") +
        "' -H 'Content-Type: application/json' --data-binary @" + file.string() +
        " 'https://127.0.0.1:" + std::to_string(host->local_api_port()) + path + "' 2>&1");
    const auto cut = raw.rfind('\n');
    return std::pair{raw.substr(cut + 1), json::parse(raw.substr(0, cut), nullptr, false)};
  };
  const auto pair = [&](const std::string& token, const std::string& cert) {
    return request("POST", "/guest/player-pair", bearer(token),
                   json{{"client_cert", make_player_cert(cert)}}.dump());
  };

  auto tablet = ticket_payload("cg-31", "Tam", "jti-tam", true);
  tablet["device"] = {{"key", "p256:TamTabletKey"}, {"name", "Tam's tablet"}};
  const auto on_tablet = request("POST", "/guest/join", bearer(ticket(tablet)), "{}");
  ASSERT_EQ(on_tablet.status, 201) << on_tablet;
  const auto tablet_id = on_tablet.document().value("id", "");
  ASSERT_EQ(pair(on_tablet.document().value("session_token", ""), "tam").status, 200);
  const auto other = request("POST", "/guest/join",
                             bearer(ticket(ticket_payload("cg-32", "Oli", "jti-oli", true))), "{}");
  ASSERT_EQ(other.status, 201) << other;
  const auto other_id = other.document().value("id", "");

  auto [status, reply] =
      app("/api/tallowfen/guests/revoke-device", {{"device_key", "p256:TamTabletKey"}});
  ASSERT_EQ(status, "200") << reply;
  EXPECT_EQ(reply, (json{{"status", true}, {"ended", 1}, {"unpaired", 1}})) << host->output();
  // The engine's log reaches the test through a pipe, after the reply may have.
  EXPECT_TRUE(tf::testsupport::eventually([&] {
    return test::contains(host->output(),
                          "Guests: device removed from the account; 1 session(s) ended, 1 "
                          "Player pairing(s) removed");
  })) << host->output();
  // The other guest is still there; the tablet's guest is gone.
  std::tie(status, reply) = app("/api/tallowfen/guests/" + tablet_id, {{"action", "kick"}});
  EXPECT_EQ(reply, (json{{"status", false}})) << reply;

  // The account's player, paired straight with a ticket, is unpaired; the account of no
  // player has nothing to remove.
  ASSERT_EQ(pair(ticket(ticket_payload("cg-33", "Ana", "jti-ana", true)), "ana").status, 200);
  std::tie(status, reply) = app("/api/tallowfen/players/unpair", {{"cloud_id", "cg-33"}});
  ASSERT_EQ(status, "200") << reply;
  EXPECT_EQ(reply, (json{{"status", true}, {"ended_sessions", 0}})) << reply;
  std::tie(status, reply) = app("/api/tallowfen/players/unpair", {{"cloud_id", "cg-33"}});
  EXPECT_EQ(reply, (json{{"status", false}, {"ended_sessions", 0}})) << reply;

  std::tie(status, reply) = app("/api/tallowfen/guests/" + other_id, {{"action", "kick"}});
  EXPECT_EQ(reply, (json{{"status", true}})) << reply;
}

// Blocks two addresses, fills the host with guests and lets the lease go: last in the suite.
TEST_F(viewer_guest_e2e, limits_and_hosting_close_the_door) {
  // Ten wrong tokens from one address within 600 s, and then even the right one is refused.
  const std::string guesser = "127.0.0.9";
  for (int i = 0; i < 10; ++i) {
    const auto wrong = request("POST", "/guest/join", bearer("wrong" + std::to_string(i)),
                               R"({"name":"Eve"})", "application/json", guesser);
    ASSERT_EQ(wrong.status, 401) << i << "\n" << wrong;
  }
  for (const auto& [method, body] :
       {std::pair{"POST", R"({"name":"Eve"})"}, std::pair{"GET", ""}}) {
    const auto path = std::string{method} == "POST" ? "/guest/join" : "/guest/invite";
    const auto blocked =
        request(method, path, bearer(open_token), body, "application/json", guesser);
    EXPECT_EQ(blocked.status, 429) << path << "\n" << blocked;
    EXPECT_EQ(blocked.body, "Too many invalid attempts. Try again later.") << blocked;
    EXPECT_FALSE(blocked.has_header("WWW-Authenticate: Bearer")) << blocked;
  }
  // Another address is not blocked by the first one's guesses.
  const auto other = request("POST", "/guest/join", bearer(open_token), R"({"name":"Abe"})");
  EXPECT_EQ(other.status, 201) << other;
  const auto other_id = other.document().value("id", "");

  // Pairing with the id of another invite's guest counts as a guess too.
  const std::string prober = "127.0.0.10";
  const auto cert = make_player_cert("probe");
  for (int i = 0; i < 10; ++i) {
    const auto probe = request("POST", "/guest/player-pair", bearer(approval_token),
                               json{{"client_cert", cert}, {"guest_id", other_id}}.dump(),
                               "application/json", prober);
    ASSERT_EQ(probe.status, 403) << i << "\n" << probe;
  }
  const auto probe_blocked = request("POST", "/guest/player-pair", bearer(open_token),
                                     json{{"client_cert", cert}, {"guest_id", other_id}}.dump(),
                                     "application/json", prober);
  EXPECT_EQ(probe_blocked.status, 429) << probe_blocked;

  // The host takes 32 guests in all; each invite holds at most its own count.
  answer_t last;
  for (int i = 0; i < 40; ++i) {
    last = request("POST", "/guest/join", bearer(i % 2 ? open_token : approval_token),
                   R"({"name":"Crowd"})");
    if (last.status != 201 &&
        last.body != "This invite link already has the maximum number of guests.") {
      break;
    }
  }
  EXPECT_EQ(last.status, 503) << last;
  EXPECT_EQ(last.body, "Too many guests right now.") << last;
  // A cloud guest finds the host as full; its join session is given back.
  const auto crowd_ticket = ticket(ticket_payload("cg-6", "Fay", "jti-fay", true));
  const auto full = request("POST", "/guest/join", bearer(crowd_ticket), "{}");
  EXPECT_EQ(full.status, 503) << full;
  EXPECT_EQ(full.body, "Too many guests right now.") << full;

  // Without the desktop app's lease the host is not open; a wrong token is still just wrong.
  host->release_lease();
  ASSERT_TRUE(tf::testsupport::eventually([&] {
    return request("POST", "/guest/join", bearer(open_token), R"({"name":"Zed"})").status == 409;
  })) << host->output();
  const auto closed = request("POST", "/guest/join", bearer(open_token), R"({"name":"Zed"})");
  EXPECT_EQ(closed.body, "Kestrove isn't open on the host PC. Open Kestrove there to share.");
  const auto wrong = request("POST", "/guest/join", bearer("wrong"), R"({"name":"Zed"})");
  EXPECT_EQ(wrong.status, 401) << wrong;
  const auto ticket_closed = request(
      "POST", "/guest/join", bearer(ticket(ticket_payload("cg-5", "Ned", "jti-ned", true))), "{}");
  EXPECT_EQ(ticket_closed.status, 409) << ticket_closed;
  EXPECT_EQ(ticket_closed.body, closed.body) << ticket_closed;
  // The page still learns what the link offers, with hosting off.
  const auto offer = request("GET", "/guest/invite", bearer(open_token));
  EXPECT_EQ(offer.status, 200) << offer;
  EXPECT_EQ(offer.document().value("hosting", true), false) << offer;
}

// An owner who chose not to host while the desktop app is open.
TEST(viewer_guest_hosting_e2e, a_host_that_is_not_hosting_says_so) {
  test::engine_host_t host{TF_ENGINE_PATH};
  test::write_text(host.home() / "brindlow_webrtc_invites.json",
                   json{{"version", 1},
                        {"invites",
                         {test::invite_record("dddddddddddddddd", "Open door", open_token, 4, false,
                                              test::invite_rights_t::point_draw)}}}
                       .dump());
  host.add_option("hosting_enabled=disabled");
  ASSERT_TRUE(host.start()) << host.output();
  ASSERT_TRUE(host.hold_lease()) << host.output();
  const auto body = host.home() / "join.json";
  test::write_text(body, R"({"name":"Ann"})");
  const auto join = [&](const std::string& token) {
    return test::shell_output("curl -sk -i -H 'Content-Type: application/json' -H "
                              "'Authorization: Bearer " +
                              token + "' --data-binary @" + body.string() + " https://127.0.0.1:" +
                              std::to_string(host.base_port() + 2) + "/guest/join 2>&1");
  };
  ASSERT_TRUE(tf::testsupport::eventually([&] {
    return test::contains(join(open_token), "The host isn't hosting right now.");
  })) << join(open_token)
      << host.output();
  EXPECT_TRUE(test::contains(join(open_token), "HTTP/1.1 409")) << join(open_token);
  EXPECT_TRUE(test::contains(join("wrong"), "HTTP/1.1 401")) << join("wrong");
  host.release_lease();
  EXPECT_EQ(host.stop(), 0) << host.output();
}
