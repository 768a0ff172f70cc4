// The owner proxy between curl and a recording administration API of the test's own: an HTTPS
// server with a test identity as the engine's certificate. Tickets come from the shared fake
// cloud. What reaches the upstream and what comes back, the refusals that forward nothing, an
// upstream that is down, slow or someone else, a slow one leaving the viewer's only I/O
// thread free, and many downloads of a whole clip taking their turns.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>
#include <variant>
#include <vector>

#include <child_process.h>
#include <fake_cloud.h>

#include "core/crypto.h"
#include "net/http_server.h"
#include "testing/kept_creds.h"
#include "testing/log_capture.h"
#include "viewer_server/viewer_owner_proxy.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  std::array<char, 4096> buf{};
  while (pipe && std::fgets(buf.data(), buf.size(), pipe)) {
    out += buf.data();
  }
  if (pipe) {
    ::pclose(pipe);
  }
  return out;
}

struct identity_t {
  std::string cert;
  std::string key;
};

identity_t write_identity(const fs::path& dir, const std::string& name) {
  const auto creds = test::kept_creds(name);
  identity_t files{(dir / (name + ".cert.pem")).string(), (dir / (name + ".key.pem")).string()};
  std::ofstream{files.cert} << creds.x509;
  std::ofstream{files.key} << creds.pkey;
  return files;
}

// A server on loopback, run on threads of its own until the object goes.
class served_t {
public:
  explicit served_t(http_server::options_t options) {
    options.address = "127.0.0.1";
    auto [made, why] = http_server::server_t::create(std::move(options));
    EXPECT_TRUE(made) << why;
    server_ = std::move(made);
  }
  ~served_t() { stop(); }

  http_server::server_t& server() { return *server_; }
  std::uint16_t start() {
    EXPECT_EQ(server_->bind(), "");
    thread_ = std::thread{[this] { server_->run(); }};
    return server_->port();
  }
  void stop() {
    if (thread_.joinable()) {
      server_->stop();
      thread_.join();
    }
  }

private:
  std::unique_ptr<http_server::server_t> server_;
  std::thread thread_;
};

struct seen_t {
  std::string method;
  std::string target;
  http_server::fields_t headers;
  std::string body;
};

// The administration API as the proxy meets it: every request recorded, answers with headers
// that must not reach the browser, "/api/slow" held until released.
class admin_api_t {
public:
  explicit admin_api_t(const identity_t& identity) : served_{options(identity)} {
    for (const char* method : {"GET", "POST", "DELETE", "PUT", "PATCH"}) {
      served_.server().resource(
          method, "^.*$", [this](auto response, auto request) { answer(response, *request); });
    }
    port_ = served_.start();
  }
  ~admin_api_t() {
    release();
    served_.stop();
  }

  std::uint16_t port() const { return port_; }
  std::vector<seen_t> seen() {
    std::lock_guard lg{mutex_};
    return seen_;
  }
  void release() {
    std::call_once(released_, [this] { release_.set_value(); });
  }

  // Clip downloads held unanswered, and the most held at once so far.
  std::size_t clips_held() {
    std::lock_guard lg{mutex_};
    return held_clips_.size();
  }
  std::size_t most_clips_held() {
    std::lock_guard lg{mutex_};
    return most_clips_held_;
  }
  // Answers the oldest held clip download with the whole file.
  void answer_clip(const std::string& file) {
    http_server::response_ptr response;
    {
      std::lock_guard lg{mutex_};
      if (held_clips_.empty()) {
        return;
      }
      response = std::move(held_clips_.front());
      held_clips_.pop_front();
    }
    response->write(200, file, {{"Content-Type", "video/mp4"}});
  }

private:
  static http_server::options_t options(const identity_t& identity) {
    http_server::options_t o;
    o.cert_file = identity.cert;
    o.key_file = identity.key;
    o.io_threads = 2;
    return o;
  }

  void answer(const http_server::response_ptr& response, const http_server::request_t& request) {
    {
      std::lock_guard lg{mutex_};
      seen_.push_back(
          {request.method,
           request.path + (request.query_string.empty() ? "" : "?" + request.query_string),
           request.headers, request.body});
    }
    if (request.path.starts_with("/api/tallowfen/clips/") && request.path.ends_with("/mp4")) {
      std::lock_guard lg{mutex_};
      held_clips_.push_back(response);
      most_clips_held_ = std::max(most_clips_held_, held_clips_.size());
      return;
    }
    if (request.path == "/api/slow") {
      gate_.wait();
    }
    if (request.path == "/api/missing") {
      response->write(404, "no such page",
                      {{"Content-Type", "text/plain"}, {"Set-Cookie", "sid=1"}});
    } else if (request.path == "/api/bare") {
      response->write(200, "[1,2]");
    } else {
      response->write(200, R"({"ok":true})",
                      {{"Content-Type", "application/json; charset=utf-8"},
                       {"Set-Cookie", "session=abc; HttpOnly"},
                       {"Cache-Control", "max-age=600"},
                       {"X-Admin", "yes"}});
    }
  }

  std::mutex mutex_;
  std::vector<seen_t> seen_;
  std::deque<http_server::response_ptr> held_clips_;
  std::size_t most_clips_held_ = 0;
  std::promise<void> release_;
  std::shared_future<void> gate_{release_.get_future().share()};
  std::once_flag released_;
  served_t served_;
  std::uint16_t port_ = 0;
};

struct answer_t {
  int status = 0;
  std::string head;
  std::string body;

  int count_header(const std::string& name) const {
    const std::regex line{"\r\n" + name + ":", std::regex::icase};
    return static_cast<int>(std::distance(std::sregex_iterator(head.begin(), head.end(), line),
                                          std::sregex_iterator()));
  }
  bool has(const std::string& header_line) const {
    return std::regex_search(head,
                             std::regex{"\r\n" + header_line + "(\r\n|$)", std::regex::icase});
  }
};

std::ostream& operator<<(std::ostream& out, const answer_t& a) {
  return out << a.head << "\r\n\r\n" << a.body;
}

// The viewer server's owner routes, on one I/O thread, plain HTTP: the transport of the
// browser's side is the viewer server's business, not the proxy's.
class viewer_t {
public:
  explicit viewer_t(webrtc_viewer::owner_setup_t setup) : served_{options()} {
    // As the viewer server answers a path no route of its method takes.
    for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
      served_.server().default_resource(
          method, [](auto response, auto) { response->write(404, "Not Found"); });
    }
    webrtc_viewer::register_owner_routes(served_.server(), [setup] { return setup; });
    port_ = served_.start();
  }

  answer_t request(const std::string& method, const std::string& path,
                   const std::string& authorization, const std::string& extra = {}) const {
    std::string command = "curl -s -i --path-as-is --max-time 20 -X " + method;
    if (!authorization.empty()) {
      command += " -H 'Authorization: " + authorization + "'";
    }
    command += " " + extra + " 'http://127.0.0.1:" + std::to_string(port_) + path + "'";
    const auto raw = run(command);
    answer_t answer;
    const auto split = raw.find("\r\n\r\n");
    answer.head = raw.substr(0, split);
    answer.body = split == std::string::npos ? std::string{} : raw.substr(split + 4);
    if (answer.head.starts_with("HTTP/1.1 ") && answer.head.size() >= 12) {
      answer.status = std::stoi(answer.head.substr(9, 3));
    }
    return answer;
  }

private:
  static http_server::options_t options() {
    http_server::options_t o;
    o.io_threads = 1;
    return o;
  }

  served_t served_;
  std::uint16_t port_ = 0;
};

class owner_proxy : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    dir =
        new fs::path{fs::temp_directory_path() / ("tf-owner-proxy-" + std::to_string(::getpid()))};
    fs::create_directories(*dir);
    engine = new identity_t{write_identity(*dir, "engine")};
    stranger = new identity_t{write_identity(*dir, "stranger")};
    cloud = new test::fake_cloud_t;
  }
  static void TearDownTestSuite() {
    delete cloud;
    delete stranger;
    delete engine;
    fs::remove_all(*dir);
    delete dir;
  }

  static webrtc_viewer::owner_setup_t setup_for(std::uint16_t port, const std::string& cert,
                                                std::chrono::milliseconds timeout = 15s) {
    webrtc_viewer::owner_setup_t setup;
    setup.link.host = "h-1";
    setup.link.cloud_key = cloud->public_key();
    setup.upstream = {"127.0.0.1", port, cert, timeout};
    return setup;
  }

  static std::string good_ticket() {
    const auto now = test::unix_seconds();
    return "Bearer " + cloud->owner_ticket("h-1", now - 5, now + 600);
  }

  static inline fs::path* dir = nullptr;
  static inline identity_t* engine = nullptr;
  static inline identity_t* stranger = nullptr;
  static inline test::fake_cloud_t* cloud = nullptr;
};

TEST_F(owner_proxy, a_request_reaches_the_admin_api_as_sent_and_only_two_headers_come_back) {
  admin_api_t admin{*engine};
  viewer_t viewer{setup_for(admin.port(), engine->cert)};
  test::log_capture_t log;
  const auto ticket = good_ticket();

  const auto got =
      viewer.request("GET", "/_owner/api/config?x=1&token=zq9secret&pin=4321", ticket,
                     "-H 'Cookie: sid=7' -H 'X-Extra: 1' -H 'Content-Type: text/plain'");
  EXPECT_EQ(got.status, 200) << got;
  EXPECT_EQ(got.body, R"({"ok":true})");
  EXPECT_TRUE(got.has("Content-Type: application/json; charset=utf-8")) << got;
  EXPECT_TRUE(got.has("Cache-Control: no-store")) << got;
  EXPECT_EQ(got.count_header("Cache-Control"), 1) << got;
  for (const char* upstream_only : {"Set-Cookie", "X-Admin", "Content-Security-Policy"}) {
    EXPECT_EQ(got.count_header(upstream_only), 0) << upstream_only << "\n" << got;
  }

  const auto seen = admin.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/api/config?x=1&token=zq9secret&pin=4321");
  http_server::fields_t sent;
  for (const auto& [name, value] : seen[0].headers) {
    if (name != "Host") {
      sent.emplace_back(name, value);
    }
  }
  const http_server::fields_t expected{{"Authorization", ticket}, {"Content-Type", "text/plain"}};
  EXPECT_EQ(sent, expected);

  // The owner's name and the route in the log, never the secrets of the query.
  EXPECT_TRUE(log.contains(
      "Owner API: Marren Holt GET /api/config?x=1&token=REDACTED&pin=REDACTED -> 200 OK"))
      << ::testing::PrintToString(log.messages());
  EXPECT_FALSE(log.contains("zq9secret"));
  EXPECT_FALSE(log.contains("4321"));
}

TEST_F(owner_proxy, methods_bodies_and_upstream_errors_pass_through) {
  admin_api_t admin{*engine};
  viewer_t viewer{setup_for(admin.port(), engine->cert)};
  const auto ticket = good_ticket();

  const auto posted =
      viewer.request("POST", "/_owner/api/apps", ticket,
                     "-H 'Content-Type: application/json' --data-binary '{\"a\":1}'");
  EXPECT_EQ(posted.status, 200) << posted;
  const auto missing = viewer.request("DELETE", "/_owner/api/missing", ticket);
  EXPECT_EQ(missing.status, 404) << missing;
  EXPECT_EQ(missing.body, "no such page");
  EXPECT_TRUE(missing.has("Content-Type: text/plain")) << missing;
  EXPECT_TRUE(missing.has("Cache-Control: no-store")) << missing;
  EXPECT_EQ(missing.count_header("Set-Cookie"), 0) << missing;
  // No content type upstream: JSON, as the administration API speaks.
  const auto bare = viewer.request("GET", "/_owner/api/bare", ticket);
  EXPECT_EQ(bare.status, 200) << bare;
  EXPECT_EQ(bare.body, "[1,2]");
  EXPECT_TRUE(bare.has("Content-Type: application/json")) << bare;
  // The desktop app's prefix covers only what lies below "/api/app/".
  const auto app = viewer.request("GET", "/_owner/api/app", ticket);
  EXPECT_EQ(app.status, 200) << app;
  const auto root = viewer.request("GET", "/_owner/api/", ticket);
  EXPECT_EQ(root.status, 200) << root;

  const auto seen = admin.seen();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/api/apps");
  EXPECT_EQ(seen[0].body, R"({"a":1})");
  EXPECT_EQ(seen[1].method, "DELETE");
  EXPECT_EQ(seen[1].target, "/api/missing");
  EXPECT_EQ(seen[3].target, "/api/app");
  EXPECT_EQ(seen[4].target, "/api/");
}

TEST_F(owner_proxy, refusals_forward_nothing) {
  admin_api_t admin{*engine};
  viewer_t viewer{setup_for(admin.port(), engine->cert)};
  const auto now = test::unix_seconds();
  const auto ticket = good_ticket();
  const auto payload = test::fake_cloud_t::owner_payload("h-1", now - 5, now + 600);
  const std::string unauthorized = R"({"error":"Owner ticket required","status":false})";
  const std::string not_here = R"({"error":"Not available through the owner API","status":false})";
  const std::string bad = R"({"error":"Bad Request","status":false})";

  const struct {
    const char* what;
    std::string method;
    std::string path;
    std::string authorization;
    int status;
    std::string body;   // empty: any
    std::string reason; // in the warning; empty: none looked for
  } rows[] = {
      {"no ticket", "GET", "/_owner/api/config", "", 401, unauthorized, "missing owner ticket"},
      {"not a bearer", "GET", "/_owner/api/config", "Basic b3duZXI6cHc=", 401, unauthorized,
       "missing owner ticket"},
      {"another host", "GET", "/_owner/api/config",
       "Bearer " + cloud->owner_ticket("h-2", now - 5, now + 600), 401, unauthorized,
       "another computer"},
      {"guest prefix", "GET", "/_owner/api/config",
       "Bearer " + cloud->ticket(test::guest_ticket_prefix, payload), 401, unauthorized, ""},
      {"clip prefix", "GET", "/_owner/api/config",
       "Bearer " + cloud->ticket(test::clip_ticket_prefix, payload), 401, unauthorized, ""},
      {"expired", "GET", "/_owner/api/config",
       "Bearer " + cloud->owner_ticket("h-1", now - 600, now - 60), 401, unauthorized, "expired"},
      {"app route", "GET", "/_owner/api/app/token", ticket, 403, not_here, ""},
      {"app route, POST", "POST", "/_owner/api/app/launch", ticket, 403, not_here, ""},
      {"dot dot", "GET", "/_owner/api/../api/app/token", ticket, 400, bad, ""},
      {"dot dot inside", "GET", "/_owner/api/config/../app/token", ticket, 400, bad, ""},
      {"encoded dots", "GET", "/_owner/api/%2e%2e/api/app/token", ticket, 400, bad, ""},
      {"encoded dot, capital", "GET", "/_owner/api/%2E./api/app/token", ticket, 400, bad, ""},
      {"encoded slash", "GET", "/_owner/api/app%2Ftoken", ticket, 400, bad, ""},
      {"encoded slash, lower", "GET", "/_owner/api/x/..%2fapp/token", ticket, 400, bad, ""},
      {"dot", "GET", "/_owner/api/./app/token", ticket, 400, bad, ""},
      {"empty segment", "GET", "/_owner/api//app/token", ticket, 400, bad, ""},
      {"empty inside", "GET", "/_owner/api/config//x", ticket, 400, bad, ""},
      // No owner route takes these methods; the viewer server's default handler answers.
      {"PUT", "PUT", "/_owner/api/config", ticket, 404, "", ""},
      {"PATCH", "PATCH", "/_owner/api/config", ticket, 404, "", ""},
  };
  // A refused ticket is logged with its reason once for its address a while; the refusals
  // after it within the interval are counted into its next line.
  bool logged = false;
  for (const auto& row : rows) {
    test::log_capture_t log;
    const auto got = viewer.request(row.method, row.path, row.authorization);
    EXPECT_EQ(got.status, row.status) << row.what << "\n" << got;
    if (!row.body.empty()) {
      EXPECT_EQ(got.body, row.body) << row.what;
    }
    if (!row.reason.empty() && !logged) {
      EXPECT_TRUE(log.contains("Owner API: refused (")) << row.what;
      EXPECT_TRUE(log.contains(row.reason)) << row.what << "\n"
                                            << ::testing::PrintToString(log.messages());
      logged = true;
    } else if (row.status == 401) {
      EXPECT_FALSE(log.contains("Owner API: refused (")) << row.what;
    }
  }
  EXPECT_TRUE(admin.seen().empty()) << admin.seen().front().target;
}

TEST_F(owner_proxy, an_admin_api_that_does_not_answer_gets_502) {
  const std::string unreachable = R"({"error":"The admin server did not answer","status":false})";
  const std::uint16_t closed_port = test::refused_port();
  admin_api_t admin{*engine};
  const auto ticket = good_ticket();

  const struct {
    const char* what;
    webrtc_viewer::owner_setup_t setup;
    std::string path;
    std::string reason;
  } rows[] = {
      {"down", setup_for(closed_port, engine->cert), "/_owner/api/config", "connect"},
      {"another certificate", setup_for(admin.port(), stranger->cert), "/_owner/api/config",
       "TLS handshake"},
      {"no certificate file", setup_for(admin.port(), (*dir / "none.pem").string()),
       "/_owner/api/config", "couldn't read the engine's certificate"},
      {"too slow", setup_for(admin.port(), engine->cert, 300ms), "/_owner/api/slow", "read"},
  };
  for (const auto& row : rows) {
    test::log_capture_t log;
    viewer_t viewer{row.setup};
    const auto got = viewer.request("GET", row.path, ticket);
    EXPECT_EQ(got.status, 502) << row.what << "\n" << got;
    EXPECT_EQ(got.body, unreachable) << row.what;
    EXPECT_TRUE(log.contains("Owner API: admin server unreachable: " + row.reason))
        << row.what << "\n"
        << ::testing::PrintToString(log.messages());
  }
  admin.release();
  // Only the slow one got as far as a request.
  const auto seen = admin.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/api/slow");
}

// A field the upstream client cannot carry (longer than its 16-bit field offsets) fails the
// exchange, which the proxy answers with 502; dropped, it would reach the upstream without it.
TEST_F(owner_proxy, a_request_field_the_upstream_client_refuses_fails_the_exchange) {
  admin_api_t admin{*engine};
  webrtc_viewer::upstream_request_t request;
  request.method = "GET";
  request.target = "/api/config";
  request.headers = {{"Authorization", good_ticket()}, {"Content-Type", std::string(70000, 'x')}};
  auto result = std::make_shared<std::promise<webrtc_viewer::upstream_result_t>>();
  auto answered = result->get_future();
  webrtc_viewer::exchange_upstream(
      setup_for(admin.port(), engine->cert).upstream, std::move(request),
      [result](webrtc_viewer::upstream_result_t got) { result->set_value(std::move(got)); });
  ASSERT_EQ(answered.wait_for(60s), std::future_status::ready);
  const auto got = answered.get();
  const auto* failure = std::get_if<std::string>(&got);
  ASSERT_NE(failure, nullptr);
  EXPECT_TRUE(failure->starts_with("request: ")) << *failure;
  EXPECT_TRUE(admin.seen().empty());
}

// Twenty downloads of one clip at once, each answered with the whole file: the proxy lets no
// more than two whole clips be in flight (each is held twice, the answer and the reply on its
// way), the rest wait their turn, and every one gets its file.
TEST_F(owner_proxy, whole_clip_downloads_wait_their_turn) {
  admin_api_t admin{*engine};
  viewer_t viewer{setup_for(admin.port(), engine->cert)};
  const auto ticket = good_ticket();
  std::string file(2 << 20, 'a');
  for (std::size_t i = 0; i < file.size(); ++i) {
    file[i] = static_cast<char>('a' + i * 131 % 26);
  }
  constexpr int downloads = 20;
  constexpr std::size_t at_once = 2;
  std::vector<std::future<answer_t>> answers;
  for (int i = 0; i < downloads; ++i) {
    answers.push_back(std::async(std::launch::async, [&] {
      return viewer.request("GET", "/_owner/api/tallowfen/clips/00ff/mp4", ticket,
                            "--max-time 120");
    }));
  }
  const auto wait_held = [&](std::size_t n) {
    for (int i = 0; i < 6000 && admin.clips_held() < n; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    return admin.clips_held() >= n;
  };
  // Room for all twenty to arrive before the first is answered, which they would unbounded.
  ASSERT_TRUE(wait_held(at_once));
  std::this_thread::sleep_for(500ms);
  // Other routes do not wait behind clips.
  EXPECT_EQ(viewer.request("GET", "/_owner/api/config", ticket).status, 200);
  for (int answered = 0; answered < downloads; ++answered) {
    ASSERT_TRUE(wait_held(std::min<std::size_t>(at_once, downloads - answered)))
        << answered << " answered";
    admin.answer_clip(file);
  }
  for (auto& answer : answers) {
    const auto got = answer.get();
    EXPECT_EQ(got.status, 200) << got.head;
    EXPECT_TRUE(got.body == file) << got.body.size() << " bytes";
    EXPECT_TRUE(got.has("Content-Type: video/mp4")) << got.head;
    EXPECT_TRUE(got.has("Cache-Control: no-store")) << got.head;
  }
  EXPECT_EQ(admin.most_clips_held(), at_once);
  EXPECT_EQ(admin.seen().size(), static_cast<std::size_t>(downloads) + 1);
}

// The viewer server here has one I/O thread: a held exchange must not keep it.
TEST_F(owner_proxy, a_slow_admin_api_leaves_the_viewer_serving) {
  admin_api_t admin{*engine};
  viewer_t viewer{setup_for(admin.port(), engine->cert)};
  const auto ticket = good_ticket();

  auto slow = std::async(std::launch::async,
                         [&] { return viewer.request("GET", "/_owner/api/slow", ticket); });
  // Wait until the exchange is held at the upstream.
  for (int i = 0; i < 1000 && admin.seen().empty(); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(admin.seen().size(), 1u);
  const auto meanwhile = viewer.request("GET", "/_owner/api/config", ticket);
  EXPECT_EQ(meanwhile.status, 200) << meanwhile;
  const auto refused = viewer.request("GET", "/_owner/api/config", "");
  EXPECT_EQ(refused.status, 401) << refused;
  admin.release();
  const auto held = slow.get();
  EXPECT_EQ(held.status, 200) << held;
}

} // namespace
