// The engine's viewer port as users meet it, with curl and openssl s_client: its start-up
// lines, the default rules of its route table, the request limit, the funnel address asked of
// a fake tailnet tool without stalling other requests, the start without a port, without a
// readable key or on a taken port, and the share-link pairings it removes when it stops.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>


#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <child_process.h>
#include <engine_host.h>
#include <kept_certificate.h>
#include <eventually.h>
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

struct answer_t {
  int status = 0;
  std::string head;
  std::string body;

  bool has_header(const std::string& line) const {
    return std::regex_search(head, std::regex{"(^|\r\n)" + line + "\r\n", std::regex::icase});
  }
  bool has_header_named(const std::string& name) const {
    return std::regex_search(head, std::regex{"(^|\r\n)" + name + ":", std::regex::icase});
  }
};

std::ostream& operator<<(std::ostream& out, const answer_t& answer) {
  return out << answer.head << "\r\n\r\n" << answer.body.substr(0, 200);
}

answer_t parse_answer(const std::string& raw) {
  answer_t answer;
  const auto split = raw.find("\r\n\r\n");
  answer.head = raw.substr(0, split);
  answer.body = split == std::string::npos ? std::string{} : raw.substr(split + 4);
  if (answer.head.starts_with("HTTP/1.1 ") && answer.head.size() >= 12) {
    answer.status = std::stoi(answer.head.substr(9, 3));
  }
  return answer;
}

// An invite of the owner's, as the engine keeps it in its invites file.
const std::string invite_token = "doorDOORdoorDOORdoorDOORdoorDOORdoorDOOR123";

std::string invites_file() {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  return json{{"version", 1},
              {"invites",
               {{{"id", "dddddddddddddddd"},
                 {"label", "Front door"},
                 {"token_sha256", ::test::engine_host_t::token_sha256(invite_token)},
                 {"created", now - 60},
                 {"expires", now + 3600},
                 {"max_viewers", 4},
                 {"permissions",
                  {{"gamepad", true},
                   {"keyboard", false},
                   {"mouse", false},
                   {"keyboard_as_controller", false},
                   {"point_draw", false}}},
                 {"require_approval", false}}}}}
      .dump();
}

// One engine for the cases of a test: a fake tailnet tool first on its PATH, which notes each
// run, waits until the test opens its gate and then reports a funnel address for the viewer
// port (or is killed by the engine after 3 s).
class viewer_server_e2e : public ::testing::Test {
protected:
  void SetUp() override {
    host = std::make_unique<test::engine_host_t>(TF_ENGINE_PATH);
    tools = host->home() / "tools";
    fs::create_directories(tools);
    const auto viewer_port = std::to_string(host->base_port() + 2);
    test::write_text(tools / "tailscale",
                     "#!/bin/sh\necho \"$@\" >> '" + (tools / "runs").string() + "'\n" +
                         "while [ ! -e '" + (tools / "gate").string() +
                         "' ]; do sleep 0.05; done\n"
                         "echo '{\"AllowFunnel\":{\"fen-desk.crane-lake.example:443\":true},"
                         "\"Web\":{\"fen-desk.crane-lake.example:443\":{\"Handlers\":{\"/\":"
                         "{\"Proxy\":\"https+insecure://localhost:" +
                         viewer_port + "\"}}}}}'\n");
    fs::permissions(tools / "tailscale", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    host->add_environment("PATH=" + tools.string() + ":" + (path ? path : "/usr/bin:/bin"));
    test::write_text(host->home() / "brindlow_webrtc_invites.json", invites_file());
    host->pair_client("deck");
    ASSERT_TRUE(host->start()) << host->output();
    ASSERT_TRUE(tf::testsupport::eventually([&] {
      return test::contains(host->output(), "WebRTC browser viewer available at");
    })) << host->output();
  }

  void TearDown() override {
    if (host) {
      host->release_lease();
      host->stop();
    }
  }

  std::string viewer_url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(host->base_port() + 2) + path;
  }

  // One request with curl; extra is more of curl's arguments.
  answer_t curl(const std::string& method, const std::string& path,
                const std::string& extra = {}) const {
    const auto method_flag = method == "HEAD" ? std::string{"-I"} : "-X " + method;
    return parse_answer(test::shell_output("curl -sk -i --max-time 30 " + method_flag + " " +
                                           extra + " -H 'Expect:' '" + viewer_url(path) +
                                           "' 2>&1"));
  }

  int runs() const {
    std::ifstream in{tools / "runs"};
    int count = 0;
    for (std::string line; std::getline(in, line);) {
      ++count;
    }
    return count;
  }

  std::unique_ptr<test::engine_host_t> host;
  fs::path tools;
};

TEST_F(viewer_server_e2e, start_up_lines_and_the_default_rules_of_the_route_table) {
  const auto port = std::to_string(host->base_port() + 2);
  EXPECT_TRUE(test::contains(
      host->output(), "WebRTC browser viewer available at [https://127.0.0.1:" + port + "/view]"))
      << host->output();
  EXPECT_TRUE(std::regex_search(host->output(),
                                std::regex{"WebRTC browser viewer: [0-9]+ STUN server\\(s\\), "
                                           "TURN relay off"}))
      << host->output();

  const std::string hex = "0123456789abcdef0123456789abcdef";
  struct case_t {
    const char* method;
    std::string path;
    int status;
    const char* body;
  };
  const std::vector<case_t> cases{
      {"PATCH", "/whep/" + hex, 405, "Method Not Allowed"},
      {"PATCH", "/whep/0123456789ABCDEF0123456789ABCDEF", 404, "Not Found"},
      {"PATCH", "/whep/" + hex.substr(1), 404, "Not Found"},
      {"GET", "/whep", 404, "Not Found"},
      {"DELETE", "/nowhere", 404, "Not Found"},
      {"PUT", "/view", 404, "Not Found"},
      {"OPTIONS", "/view", 404, "Not Found"},
      {"HEAD", "/view", 404, ""},
  };
  for (const auto& c : cases) {
    const auto answer = curl(c.method, c.path);
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path << "\n" << answer;
    EXPECT_EQ(answer.body, c.body) << c.method << " " << c.path;
    EXPECT_TRUE(answer.has_header("Content-Type: text/plain; charset=utf-8"))
        << c.method << " " << c.path << "\n"
        << answer;
    EXPECT_TRUE(answer.has_header_named("Content-Security-Policy")) << c.method << " " << c.path;
    EXPECT_TRUE(answer.has_header("X-Content-Type-Options: nosniff")) << c.method << " " << c.path;
  }

  const auto folder = curl("GET", "/view/");
  EXPECT_EQ(folder.status, 301) << folder;
  EXPECT_TRUE(folder.has_header("Location: \\.\\./view")) << folder;
  EXPECT_FALSE(folder.has_header_named("Content-Type")) << folder;

  // The same through openssl s_client, as a bare TLS client writes it.
  const auto request = host->home() / "patch.txt";
  test::write_text(request,
                   "PATCH /whep/" + hex + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const auto raw =
      test::shell_output("openssl s_client -quiet -connect 127.0.0.1:" + port +
                         " -servername localhost < '" + request.string() + "' 2>/dev/null");
  EXPECT_TRUE(test::contains(raw, "HTTP/1.1 405 Method Not Allowed\r\n")) << raw;
  EXPECT_TRUE(test::contains(raw, "\r\n\r\nMethod Not Allowed")) << raw;
}

// The DTLS certificate costs a noticeable moment of CPU: an engine makes it once a browser is on
// its way, not at start.
TEST_F(viewer_server_e2e, the_dtls_certificate_is_made_once_the_viewer_page_is_asked_for) {
  const std::string made = "WebRTC: DTLS certificate made";
  EXPECT_FALSE(test::contains(host->output(), made)) << host->output();
  const auto page = curl("GET", "/view");
  EXPECT_EQ(page.status, 200) << page;
  EXPECT_TRUE(host->process()->wait_for_output(made, std::chrono::seconds{30})) << host->output();
}

// A request over 73,728 bytes, head and body together, is refused by the server itself: the
// join handler, which would have answered for the missing token, never sees it.
TEST_F(viewer_server_e2e, a_request_over_the_limit_gets_413_before_any_handler) {
  const auto body_file = host->home() / "big.json";
  struct case_t {
    const char* name;
    std::size_t body;
    std::size_t header;
    bool refused;
  };
  const std::vector<case_t> cases{
      {"a body of 73,728 bytes", 73728, 0, true},
      {"a body well within, with a header that fills the rest", 1000, 73000, true},
      {"one header field longer than 64 KiB", 100, 66000, true},
      {"a body of 60,000 bytes", 60000, 0, false},
      {"a header field of 60,000 bytes", 100, 60000, false},
  };
  for (const auto& c : cases) {
    test::write_text(body_file, "{\"name\":\"" + std::string(c.body - 11, 'a') + "\"}");
    std::string extra = "-H 'Content-Type: application/json' --data-binary @" + body_file.string();
    if (c.header > 0) {
      const auto pad = host->home() / "pad.txt";
      test::write_text(pad, "X-Pad: " + std::string(c.header, 'p') + "\r\n");
      extra += " -H @" + pad.string();
    }
    const auto answer = curl("POST", "/guest/join", extra);
    if (c.refused) {
      EXPECT_EQ(answer.status, 413) << c.name << "\n" << answer;
      EXPECT_TRUE(answer.has_header_named("Content-Security-Policy")) << c.name << "\n" << answer;
    } else {
      // The handler's own refusal of a join without a token.
      EXPECT_EQ(answer.status, 401) << c.name << "\n" << answer;
      EXPECT_TRUE(answer.has_header("WWW-Authenticate: Bearer")) << c.name << "\n" << answer;
    }
  }
}

// The tool may take 3 s: requests that need its answer wait on the worker, not on the I/O
// threads, so a request beside them is answered while the tool still runs, and they get the
// address it then reports (the forwarded client is then a WAN address, refused under "lan").
TEST_F(viewer_server_e2e, the_funnel_query_stalls_no_other_request) {
  std::vector<std::future<answer_t>> forwarded;
  for (int i = 0; i < 6; ++i) {
    forwarded.push_back(std::async(std::launch::async, [&] {
      return curl("GET", "/view/", "-H 'X-Forwarded-For: 203.0.113.9'");
    }));
  }
  ASSERT_TRUE(tf::testsupport::eventually([&] { return runs() == 1; }));
  // Time for the other forwarded requests to come in behind the first.
  std::this_thread::sleep_for(300ms);

  const auto beside = curl("GET", "/whep");
  EXPECT_EQ(beside.status, 404) << beside;
  test::write_text(tools / "gate", "");
  for (auto& answer : forwarded) {
    const auto got = answer.get();
    EXPECT_EQ(got.status, 403) << got;
    EXPECT_EQ(got.body, "Forbidden") << got;
  }
  EXPECT_EQ(runs(), 1);
  EXPECT_TRUE(
      test::contains(host->output(), "WebRTC viewer [203.0.113.9]: denied by webrtc_allowed"))
      << host->output();
}

// At its stop the server removes the pairings it made for share-link guests.
TEST_F(viewer_server_e2e, stop_removes_the_share_link_pairings) {
  ASSERT_TRUE(host->hold_lease()) << host->output();
  const auto join_body = host->home() / "join.json";
  test::write_text(join_body, R"({"name":"Ann"})");
  const auto joined =
      curl("POST", "/guest/join",
           "-H 'Authorization: Bearer " + invite_token +
               "' -H 'Content-Type: application/json' --data-binary @" + join_body.string());
  ASSERT_EQ(joined.status, 201) << joined;
  const auto guest = json::parse(joined.body, nullptr, false);
  ASSERT_TRUE(guest.is_object() && guest.contains("id")) << joined;

  const auto player_cert = host->home() / "ann-player.pem";
  ASSERT_TRUE(test::kept_certificate("Ann deck", host->home() / "ann-player.key", player_cert));
  const auto pair_body = host->home() / "pair.json";
  test::write_text(pair_body, json{{"client_cert", test::read_text(player_cert)},
                                   {"name", "Ann's deck"},
                                   {"guest_id", guest["id"]}}
                                  .dump());
  const auto token = guest.value("session_token", invite_token);
  const auto paired =
      curl("POST", "/guest/player-pair",
           "-H 'Authorization: Bearer " + token +
               "' -H 'Content-Type: application/json' --data-binary @" + pair_body.string());
  ASSERT_EQ(paired.status, 200) << paired << host->output();

  host->release_lease();
  EXPECT_EQ(host->stop(), 0) << host->output();
  EXPECT_TRUE(test::contains(host->output(), "Removed 1 share-link Kestrove Player pairing(s)"))
      << host->output();
  host.reset();
}

// Engines started for one start-up rule each.
class viewer_server_start_e2e : public ::testing::Test {
protected:
  bool port_open(int port) {
    return test::shell_output("curl -sk -o /dev/null -w '%{http_code}' --max-time 10 "
                              "'https://127.0.0.1:" +
                              std::to_string(port) + "/view' 2>/dev/null") != "000";
  }
};

TEST_F(viewer_server_start_e2e, no_viewers_means_no_port) {
  test::engine_host_t host{TF_ENGINE_PATH};
  host.add_option("webrtc_max_viewers=0");
  ASSERT_TRUE(host.start()) << host.output();
  ASSERT_TRUE(tf::testsupport::eventually([&] {
    return test::contains(host.output(), "WebRTC browser viewer disabled (webrtc_max_viewers = 0)");
  })) << host.output();
  EXPECT_FALSE(port_open(host.base_port() + 2));
  EXPECT_FALSE(test::contains(host.output(), "WebRTC browser viewer available at"));
  EXPECT_EQ(host.stop(), 0) << host.output();
}

// A saved share source that cannot be had is said once at Info and the primary display is
// shared, with the viewer server on and with it switched off alike.
TEST_F(viewer_server_start_e2e, a_saved_share_target_that_is_gone_is_said_in_both_modes) {
  for (const char* viewers : {"webrtc_max_viewers=0", "webrtc_max_viewers=8"}) {
    SCOPED_TRACE(viewers);
    test::engine_host_t host{TF_ENGINE_PATH};
    host.add_option(viewers);
    host.add_option("share_default_source=window:7777777");
    ASSERT_TRUE(host.start()) << host.output();
    const std::string said = "Info: Kestrove: the saved share target is unavailable (";
    ASSERT_TRUE(tf::testsupport::eventually([&] { return test::contains(host.output(), said); }))
        << host.output();
    const auto output = host.output();
    const auto at = output.find(said);
    const auto line = output.substr(at, output.find('\n', at) - at);
    EXPECT_TRUE(line.ends_with("); sharing the primary display")) << line;
    EXPECT_EQ(host.stop(), 0) << host.output();
  }
}

// A directory where the key should be (reading it fails even for root): the Error line names
// both files, the viewer port stays shut and the rest of the engine runs on.
TEST_F(viewer_server_start_e2e, an_unreadable_key_names_both_files) {
  test::engine_host_t host{TF_ENGINE_PATH};
  const auto key = host.home() / "viewer-key";
  fs::create_directories(key);
  host.add_option("webrtc_pkey=" + key.string());
  ASSERT_TRUE(host.start()) << host.output();
  ASSERT_TRUE(tf::testsupport::eventually([&] {
    return test::contains(host.output(), "WebRTC browser viewer: couldn't load certificate [");
  })) << host.output();
  const auto cert = host.appdata() / "credentials" / "cacert.pem";
  EXPECT_TRUE(
      test::contains(host.output(), "Error: WebRTC browser viewer: couldn't load certificate [" +
                                        cert.string() + "] / key [" + key.string() + "]: "))
      << host.output();
  EXPECT_FALSE(port_open(host.base_port() + 2));
  EXPECT_EQ(host.stop(), 0) << host.output();
}

// The port taken by another program: the Error line names it, no retry, and the rest of the
// engine runs on until its stop.
TEST_F(viewer_server_start_e2e, a_taken_port_is_reported_and_the_engine_runs_on) {
  test::engine_host_t host{TF_ENGINE_PATH};
  const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(taken, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(host.base_port() + 2));
  ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(taken, 4), 0);

  ASSERT_TRUE(host.start()) << host.output();
  ASSERT_TRUE(tf::testsupport::eventually([&] {
    return test::contains(host.output(), "Couldn't start WebRTC browser viewer on port [" +
                                             std::to_string(host.base_port() + 2) + "]: ");
  })) << host.output();
  EXPECT_FALSE(test::contains(host.output(), "WebRTC browser viewer available at"));
  EXPECT_EQ(host.stop(), 0) << host.output();
  ::close(taken);
}

} // namespace
