// Guests at the engine's viewer port, driven with curl as a page or the desktop app would: one
// engine, enrolled with the suite's link server so that it knows the fake cloud's key, with
// the owner's invites in its invites file and the desktop app's lease held. Joins through
// invites and cloud tickets, every refusal, the status documents, and a guest's native player
// paired without a PIN that then launches the one app it may see.

#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>

#include <child_process.h>
#include <engine_host.h>
#include <eventually.h>
#include <fake_cloud.h>
#include <link_server.h>
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

std::int64_t seconds_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string sha256_hex(const std::string& text) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  std::string hex;
  for (const auto byte : digest) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", byte);
    hex += pair;
  }
  return hex;
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out{path, std::ios::binary};
  out << text;
}

// The owner's invites as the engine keeps them. Tokens of 43 characters, like the engine's.
const std::string open_token = "openOPENopenOPENopenOPENopenOPENopenOPEN123";
const std::string approval_token = "waitWAITwaitWAITwaitWAITwaitWAITwaitWAIT123";
const std::string single_token = "soloSOLOsoloSOLOsoloSOLOsoloSOLOsoloSOLO123";

json invite_record(const std::string& id, const std::string& label, const std::string& token,
                   int max_viewers, bool approval) {
  const auto now = seconds_now();
  return json{{"id", id},
              {"label", label},
              {"token_sha256", sha256_hex(token)},
              {"created", now - 60},
              {"expires", now + 3600},
              {"max_viewers", max_viewers},
              {"permissions",
               {{"gamepad", false},
                {"keyboard", false},
                {"mouse", false},
                {"keyboard_as_controller", false},
                {"point_draw", true}}},
              {"require_approval", approval}};
}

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
    const fs::path engine_path{TF_ENGINE_PATH};
    const auto link_client = engine_path.parent_path() / "tallowfen-link-client";
    const auto key_file = host->home() / "link" / "host.key";
    const auto ca = link->ca_file().string();
    const auto enrolled = test::shell_output(
        "printf '%s\\n' '" + code + "' | SSL_CERT_FILE='" + ca + "' '" + link_client.string() +
        "' enroll --server '" + link->server_url() + "' --key-file '" + key_file.string() + "'");
    ASSERT_TRUE(fs::exists(key_file)) << enrolled << link->output();

    write_file(host->home() / "brindlow_webrtc_invites.json",
               json{{"version", 1},
                    {"invites",
                     {invite_record("aaaaaaaaaaaaaaaa", "Open door", open_token, 16, false),
                      invite_record("bbbbbbbbbbbbbbbb", "Knock first", approval_token, 16, true),
                      invite_record("cccccccccccccccc", "One seat", single_token, 1, false)}}}
                   .dump());
    host->pair_client("deck");
    host->add_environment("SSL_CERT_FILE=" + ca);
    host->add_option("link_server_url=" + link->server_url());
    host->add_option("link_host_key=" + key_file.string());
    host->add_option("brindlow_name=Den Tower");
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
    std::string command = "curl -sk -i --max-time 30 --interface " + source + " -X " + method +
                          " -H 'Expect:'";
    if (!token.empty()) {
      command += " -H 'Authorization: " + token + "'";
    }
    if (!body.empty()) {
      const auto file = host->home() / ("body" + std::to_string(++bodies) + ".json");
      write_file(file, body);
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
    const auto now = seconds_now();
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

  // A fresh player certificate (PEM) with its key beside it.
  static std::string make_player_cert(const std::string& name) {
    const auto cert = host->home() / (name + ".pem");
    const auto key = host->home() / (name + ".key");
    test::shell_output("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj '/CN=" + name +
                       "' -keyout '" + key.string() + "' -out '" + cert.string() + "' 2>&1");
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
      {"a Basic credential", "POST", "/guest/join", "Basic dXNlcjpwYXNz", "{}",
       "application/json", 401, "Missing invite token.", true},
      {"an unknown invite", "POST", "/guest/join", bearer("nosuchtoken"), R"({"name":"Ann"})",
       "application/json", 401, "This invite link is invalid, expired or revoked.", true},
      {"a forged ticket", "POST", "/guest/join", bearer("tft1.abc.def"), "{}",
       "application/json", 401, "This link is invalid or expired.", true},
      {"no content type", "POST", "/guest/join", bearer(open_token), R"({"name":"Ann"})", "",
       415, "Expected application/json.", false},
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
      {"inputs that are no booleans", "POST", "/guest/0123456789abcdef0123456789abcdef/inputs",
       "", R"({"gamepad":1})", "application/json", 400,
       "'gamepad' and 'keyboard_mouse' must be booleans.", false},
      {"the keymap of nobody", "GET", "/guest/0123456789abcdef0123456789abcdef/keymap", "", "",
       "", 404, "Not Found", false},
      {"the status of nobody", "GET", "/guest/0123456789abcdef0123456789abcdef", "", "", "", 404,
       "Not Found", false},
      {"an invite without credential", "GET", "/guest/invite", "", "", "", 401,
       "Missing invite token.", true},
      {"pairing without credential", "POST", "/guest/player-pair", "", "{}", "application/json",
       401, "Missing join session.", true},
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
    EXPECT_TRUE(answer.has_header("Content-Type: text/plain; charset=utf-8"))
        << row.what << "\n" << answer;
    EXPECT_EQ(answer.has_header("WWW-Authenticate: Bearer"), row.challenge)
        << row.what << "\n" << answer;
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
