// The join-window scheme against a real HTTPS host (Python's ssl) whose certificate is
// pinned: what passes, what does not, and the error pages.

#include "core/app_state.h"
#include "core/protocols.h"
#include "https_peer.h"
#include "proxy/proxy.h"
#include "response_header.h"
#include "tls/http_client.h"
#include "tls/tls.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using coretest::header;

struct join_fixture_t : ::testing::Test {
  test::temp_dir_t dir;
  tls::Fingerprint cert_a{}, cert_b{};
  std::unique_ptr<apptest::https_peer_t> host;
  core::AppState state;

  void SetUp() override {
    cert_a = apptest::make_certificate(dir.path(), "a");
    cert_b = apptest::make_certificate(dir.path(), "b");
    host = std::make_unique<apptest::https_peer_t>(dir.path(), "a");
    ASSERT_TRUE(host->ok());
  }

  void connect(const std::string& label, const tls::Fingerprint& pin) {
    state.join_connections.with([&](auto& connections) {
      connections[label] = core::JoinConnection{host->origin() + "/", tls::pinned_client(pin)};
    });
  }

  webshell::Response get(const std::string& label, const std::string& path,
                         webshell::Headers headers = {}) {
    webshell::Request request{"GET", "tfjoin://localhost" + path, std::move(headers), {}};
    return core::serve_join_request(state, label, request);
  }
};

TEST_F(join_fixture_t, PagesPassWithGuestCredentialsButNeverCookies) {
  connect("join-1", cert_a);
  const auto answer = get("join-1", "/echo?x=1",
                          {{"Authorization", "Bearer guest-token"},
                           {"X-Guest-Id", "g-7"},
                           {"Cookie", "session=secret"},
                           {"Accept", "application/json"}});
  ASSERT_EQ(answer.status, 200) << answer.body;
  const auto seen = nlohmann::json::parse(answer.body);
  EXPECT_EQ(seen["path"], "/echo?x=1");
  EXPECT_EQ(seen["headers"].value("authorization", ""), "Bearer guest-token");
  EXPECT_EQ(seen["headers"].value("x-guest-id", ""), "g-7");
  EXPECT_FALSE(seen["headers"].contains("cookie"));
  EXPECT_EQ(header(answer, "set-cookie"), "");
  EXPECT_EQ(header(answer, "content-security-policy"), "default-src 'self'"); // the host's own

  const auto post = core::serve_join_request(
      state, "join-1", {"POST", "tfjoin://localhost/api/input", {{"Content-Type", "text/plain"}}, "hello"});
  ASSERT_EQ(post.status, 200);
  EXPECT_EQ(nlohmann::json::parse(post.body)["body"], "hello");
  EXPECT_EQ(nlohmann::json::parse(post.body)["method"], "POST");

  // A redirect to the host's own origin stays inside the window's scheme.
  const auto moved = get("join-1", "/moved");
  EXPECT_EQ(moved.status, 302);
  EXPECT_EQ(header(moved, "location"), "/echo?from=moved");

  // The host's own errors reach the page as they are.
  const auto missing = get("join-1", "/missing");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "no such page");
}

TEST_F(join_fixture_t, AnotherCertificateGivesTheHostPage) {
  connect("join-2", cert_b);
  const auto answer = get("join-2", "/echo");
  EXPECT_EQ(answer.status, 502);
  EXPECT_NE(answer.body.find("reach the host"), std::string::npos) << answer.body;
  EXPECT_NE(answer.body.find("identity changed"), std::string::npos) << answer.body;
}

TEST_F(join_fixture_t, WindowsWithoutAJoinEntryGetTheForbiddenPage) {
  connect("join-3", cert_a);
  for (const char* label : {"main", "panel", "join-4", "squad-1"}) {
    const auto answer = get(label, "/echo");
    EXPECT_EQ(answer.status, 403) << label;
    EXPECT_NE(answer.body.find("This window isn"), std::string::npos) << label;
  }
  // A window closed: its entry goes, a late request gets the forbidden page.
  ASSERT_EQ(get("join-3", "/echo").status, 200);
  state.join_connections.with([](auto& connections) { connections.erase("join-3"); });
  EXPECT_EQ(get("join-3", "/echo").status, 403);
}

TEST_F(join_fixture_t, AnAnswerBeyondTheBoundFailsInsteadOfFillingMemory) {
  const auto client = tls::pinned_client(cert_a);
  const webshell::Request request{"GET", "tfjoin://localhost/bytes?n=100001", {}, {}};
  const auto over = proxy::forward(request, host->origin() + "/", *client, {}, std::nullopt, true,
                                   std::size_t{100000});
  EXPECT_FALSE(over.response);
  ASSERT_TRUE(over.failure);
  EXPECT_EQ(over.failure->kind, tls::FailureKind::too_large) << over.failure->describe();
  const webshell::Request fits{"GET", "tfjoin://localhost/bytes?n=100000", {}, {}};
  const auto under = proxy::forward(fits, host->origin() + "/", *client, {}, std::nullopt, true,
                                    std::size_t{100000});
  ASSERT_TRUE(under.response);
  EXPECT_EQ(under.response->body.size(), 100000u);
}

} // namespace
