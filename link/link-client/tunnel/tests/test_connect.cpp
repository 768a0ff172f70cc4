// One tunnel attempt against the fake link server: the upgrade request, the signed hello, the
// welcome, and the failure text of each way an attempt goes wrong.

#include "tunnel_fixture.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tunnel/connect.h"

namespace {

using namespace tunnel_test;
using namespace link_client::tunnel;
using link_proto::reject_reason_e;
using nlohmann::json;

class connect_test : public tunnel_test_t {
protected:
  std::variant<tunnel_connection_t, tunnel_error_t>
  attempt(std::optional<std::string_view> code = std::nullopt) {
    connect_options_t options;
    options.log = log_.fn();
    return connect_tunnel(url(), *key_, code, options);
  }
};

std::string header(const test::link_upgrade_t& upgrade, const std::string& name) {
  std::string found;
  for (const auto& [n, v] : upgrade.headers) {
    if (strcasecmp(n.c_str(), name.c_str()) == 0) {
      found += (found.empty() ? "" : ",") + v;
    }
  }
  return found;
}

TEST_F(connect_test, a_welcomed_attempt_sends_the_link_request_and_a_signed_auth_hello) {
  START_SERVER(json{{"welcome",
                     {{"host", "desk-two"},
                      {"label", "Desk two"},
                      {"public_url", "https://desk-two.link.example"},
                      {"cloud_key", "ck-1"}}}});
  auto result = attempt();
  ASSERT_EQ(result.index(), 0u) << std::get<1>(result).message;
  const auto& welcome = std::get<0>(result).welcome;
  EXPECT_EQ(welcome, (link_proto::welcome_t{"desk-two", "Desk two", "https://desk-two.link.example",
                                            "ck-1"}));

  const auto upgrades = server_.upgrades();
  ASSERT_EQ(upgrades.size(), 1u);
  EXPECT_EQ(upgrades[0].path, "/_host");
  EXPECT_EQ(header(upgrades[0], "Sec-WebSocket-Protocol"), "tallowfen-link.v1");
  EXPECT_EQ(header(upgrades[0], "User-Agent"), "tallowfen-link-client/0.2.8 (macos)");
  EXPECT_EQ(header(upgrades[0], "Host"), "127.0.0.1:" + std::to_string(server_.tunnel_port()));

  const auto hellos = server_.hellos();
  ASSERT_EQ(hellos.size(), 1u);
  EXPECT_EQ(hellos[0].verdict, "welcome");
  const auto hello = json::parse(hellos[0].text);
  EXPECT_EQ(hello["type"], "auth");
  EXPECT_EQ(hello["version"], 1);
  EXPECT_EQ(hello["public_key"], key_text());
  EXPECT_EQ(hello["client"], "tallowfen-link-client/0.2.8 (macos)");
  EXPECT_FALSE(hello.contains("code"));
}

TEST_F(connect_test, an_enrolment_hello_carries_the_code_as_given) {
  START_SERVER(json{{"known_keys", json::array()}, {"enrollment_codes", {"ABCDE-12345"}}});
  auto result = attempt("abcde 12345");
  ASSERT_EQ(result.index(), 0u) << std::get<1>(result).message;
  const auto hello = json::parse(server_.hellos().at(0).text);
  EXPECT_EQ(hello["type"], "enroll");
  EXPECT_EQ(hello["code"], "abcde 12345");
}

struct failure_case_t {
  const char* name;
  json plan;
  std::string message;
  std::optional<reject_reason_e> reason;
};

TEST_F(connect_test, each_failed_step_says_what_failed) {
  const std::string nonce_31 = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"; // 42 characters
  const std::string nonce_padded =
      "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="; // 32 bytes, padded
  const failure_case_t cases[] = {
      {"refused upgrade",
       {{"upgrade", 403}},
       "server answered 403 Forbidden to the tunnel request",
       {}},
      {"status without a phrase",
       {{"upgrade", 418}},
       "server answered 418 <unknown status code> to the tunnel request",
       {}},
      {"subprotocol in other letter case",
       {{"subprotocol", "Tallowfen-Link.v1"}},
       "server did not accept the Kestrove Link protocol",
       {}},
      {"no subprotocol",
       {{"subprotocol", nullptr}},
       "server did not accept the Kestrove Link protocol",
       {}},
      {"binary challenge",
       {{"challenge", {{"binary_hex", "00"}}}},
       "unexpected message during the handshake",
       {}},
      {"no nonce",
       {{"challenge", {{"text", R"({"type":"challenge","version":1})"}}}},
       link_proto::read_server_hello(R"({"type":"challenge","version":1})").error().text,
       {}},
      {"newer server",
       {{"challenge", {{"version", 3}, {"min_version", 2}}}},
       "the server speaks Kestrove Link protocol 2-3; update Kestrove",
       reject_reason_e::unsupported_version},
      {"version 0",
       {{"challenge", {{"version", 0}}}},
       "the server speaks Kestrove Link protocol 0-0, too old for this Kestrove",
       reject_reason_e::unsupported_version},
      {"31-byte nonce", {{"challenge", {{"nonce", nonce_31}}}}, "malformed challenge", {}},
      {"padded nonce", {{"challenge", {{"nonce", nonce_padded}}}}, "malformed challenge", {}},
      {"refusal",
       {{"verdict",
         {{"type", "rejected"}, {"reason", "invalid_code"}, {"message", "no such code"}}}},
       "no such code",
       reject_reason_e::invalid_code},
      {"verdict with an unknown reason",
       {{"verdict", {{"text", R"({"type":"rejected","reason":"x","message":"m"})"}}}},
       link_proto::read_server_verdict(R"({"type":"rejected","reason":"x","message":"m"})")
           .error()
           .text,
       {}},
  };
  json attempts = json::array();
  for (const auto& c : cases) {
    attempts.push_back(c.plan);
  }
  START_SERVER(json{{"attempts", attempts}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = attempt();
    ASSERT_EQ(result.index(), 1u);
    const auto& error = std::get<1>(result);
    EXPECT_EQ(error.message, c.message);
    EXPECT_EQ(error.reason, c.reason);
  }
}

TEST_F(connect_test, later_versions_the_client_also_speaks_are_accepted) {
  START_SERVER(json{{"attempts", {{{"challenge", {{"version", 3}, {"min_version", 1}}}}}}});
  auto result = attempt();
  ASSERT_EQ(result.index(), 0u) << std::get<1>(result).message;
  EXPECT_EQ(json::parse(server_.hellos().at(0).text)["version"], 1);
}

// A loopback socket of the family on a free port: listening (the kernel takes connections
// into its queue and nobody ever answers) or closed again (nothing listens there). -1 when
// the machine has no such loopback.
struct loopback_port_t {
  int fd = -1;
  int port = 0;
  loopback_port_t(int family, bool listening) {
    fd = ::socket(family, SOCK_STREAM, 0);
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (family == AF_INET) {
      auto* a = reinterpret_cast<sockaddr_in*>(&storage);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      length = sizeof *a;
    }
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0 ||
        (listening && ::listen(fd, 8) != 0)) {
      port = -1;
      return;
    }
    port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                   : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
    if (!listening) {
      ::close(fd);
      fd = -1;
    }
  }
  ~loopback_port_t() {
    if (fd >= 0) {
      ::close(fd);
    }
  }
};

TEST_F(connect_test, a_port_nobody_listens_on_is_refused_with_the_host_as_written) {
  for (const auto& [family, host] :
       {std::pair{AF_INET, "127.0.0.1"}, std::pair{AF_INET6, "[::1]"}}) {
    SCOPED_TRACE(host);
    const loopback_port_t closed(family, false);
    if (closed.port < 0) {
      continue; // no IPv6 loopback here
    }
    const std::string where = std::string(host) + ":" + std::to_string(closed.port);
    auto result = connect_tunnel(std::get<0>(tunnel_url("https://" + where)), *key_, std::nullopt);
    ASSERT_EQ(result.index(), 1u);
    EXPECT_EQ(std::get<1>(result).message, "cannot connect to " + where + ": Connection refused");
  }
}

TEST_F(connect_test, a_server_that_takes_the_connection_and_says_nothing_fails_each_step_in_time) {
  // Without limits of their own, TLS and the upgrade would wait for such a server forever.
  const std::pair<const char*, const char*> cases[] = {
      {"https", "TLS with 127.0.0.1: timed out"},
      {"http", "server did not answer the tunnel request"},
  };
  for (const auto& [scheme, message] : cases) {
    SCOPED_TRACE(scheme);
    const loopback_port_t silent(AF_INET, true);
    ASSERT_GT(silent.port, 0);
    auto url = std::get<0>(
        tunnel_url(std::string(scheme) + "://127.0.0.1:" + std::to_string(silent.port)));
    tunnel_test::log_recorder_t log;
    connect_options_t options;
    options.clock = clock_;
    options.log = log.fn();
    std::optional<std::variant<tunnel_connection_t, tunnel_error_t>> result;
    std::atomic<bool> done{false};
    std::thread attempt_thread([&] {
      result = connect_tunnel(url, *key_, std::nullopt, options);
      done = true;
    });
    ASSERT_TRUE(log.wait_for("connected to the link server"));
    // The step after the connect is the one sleeping now.
    clock_->wait_sleepers(1);
    clock_->advance(14900ms);
    clock_->wait_sleepers(1);
    EXPECT_FALSE(done.load());
    clock_->advance(200ms);
    attempt_thread.join();
    ASSERT_EQ(result->index(), 1u);
    EXPECT_EQ(std::get<1>(*result).message, message);
  }
}

TEST_F(connect_test, a_silent_server_fails_the_attempt_after_fifteen_seconds) {
  START_SERVER(json{{"attempts", {{{"challenge", "silent"}}}}});
  connect_options_t options;
  options.clock = clock_;
  options.log = log_.fn();
  std::optional<std::variant<tunnel_connection_t, tunnel_error_t>> result;
  std::atomic<bool> done{false};
  std::thread attempt_thread([&] {
    result = connect_tunnel(url(), *key_, std::nullopt, options);
    done = true;
  });
  ASSERT_TRUE(log_.wait_for("tunnel upgrade accepted"));
  // Only the wait for the challenge sleeps on the clock now.
  clock_->wait_sleepers(1);
  clock_->advance(14900ms);
  clock_->wait_sleepers(1);
  EXPECT_FALSE(done.load());
  clock_->advance(200ms);
  attempt_thread.join();
  ASSERT_EQ(result->index(), 1u);
  EXPECT_EQ(std::get<1>(*result).message, "server did not answer the handshake");
}

TEST_F(connect_test, a_server_silent_after_the_request_fails_the_attempt_after_fifteen_seconds) {
  // Without the step's own limit a server that takes the request and never answers would
  // hold the attempt forever.
  START_SERVER(json{{"attempts", {{{"upgrade", "silent"}}}}});
  connect_options_t options;
  options.clock = clock_;
  std::optional<std::variant<tunnel_connection_t, tunnel_error_t>> result;
  std::thread attempt_thread([&] { result = connect_tunnel(url(), *key_, std::nullopt, options); });
  ASSERT_TRUE(server_.wait_for_records("upgrade", 1));
  clock_->wait_sleepers(1);
  clock_->advance(15100ms);
  attempt_thread.join();
  ASSERT_EQ(result->index(), 1u);
  EXPECT_EQ(std::get<1>(*result).message, "server did not answer the tunnel request");
}

} // namespace
