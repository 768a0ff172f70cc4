// The app's own scheme: the engine's pages with the app token, against our engine; the error
// pages; the thumbnail route's query rules and cache.

#include "core/app_state.h"
#include "core/files.h"
#include "core/protocols.h"
#include "engine/engine.h"
#include "engine_host.h"
#include "response_header.h"
#include "tls/fingerprint.h"
#include "tls/tls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace {

using coretest::header;

webshell::Request get(const std::string& path) {
  return {"GET", "tfhost://localhost" + path, {{"Accept", "application/json"}}, {}};
}

std::shared_ptr<engine::Engine> link_to(const test::engine_host_t& engine,
                                        const std::filesystem::path& token_file,
                                        const std::string& token) {
  const auto pin = tls::pem_fingerprint(engine.server_cert_pem());
  if (!pin) {
    return nullptr;
  }
  return std::make_shared<engine::Engine>(static_cast<std::uint16_t>(engine.local_api_port()),
                                          token_file, tls::pinned_client(*pin), token);
}

TEST(HostScheme, TheEnginesPagesWithTheAppToken) {
  test::engine_host_t engine(TF_ENGINE_PATH);
  ASSERT_TRUE(engine.start()) << engine.output();
  const auto token_file = engine.appdata() / "app_token";
  const auto token = core::read_file(token_file).value_or("");
  ASSERT_GE(token.size(), 64u);
  ASSERT_EQ(token.substr(0, 64).find_first_not_of("0123456789abcdef"), std::string::npos) << token;

  core::HostProtocol protocol{std::make_shared<core::AppState>(), nullptr, nullptr};
  protocol.state->set_engine(link_to(engine, token_file, token.substr(0, 64)));

  // An engine path loads, the token added; the page's policy is the app's.
  auto apps = core::serve_host_request(protocol, "panel", get("/api/apps"));
  ASSERT_EQ(apps.status, 200) << apps.body;
  EXPECT_NE(apps.body.find("Desktop"), std::string::npos);
  EXPECT_EQ(header(apps, "content-security-policy"), core::host_csp);
  EXPECT_EQ(header(apps, "set-cookie"), "");

  // A join window shows another host's pages: never the engine with the app's token.
  const auto join = core::serve_host_request(protocol, "join-1", get("/api/apps"));
  EXPECT_EQ(join.status, 403);

  // A stale token in hand while the file holds the current one: the engine refuses it (401)
  // and the request is sent once more, with the token read again.
  protocol.state->set_engine(link_to(engine, token_file, std::string(64, '0')));
  const auto info = core::serve_host_request(protocol, "panel", get("/api/app/info"));
  EXPECT_EQ(info.status, 200) << info.body;
  EXPECT_EQ(protocol.state->engine()->token(), token.substr(0, 64));

  // A stale token and an unchanged file: the refusal reaches the page at once, no second try.
  test::temp_dir_t other;
  const auto stale_file = other.path() / "app_token";
  ASSERT_FALSE(core::replace_file(stale_file, std::string(64, '1')));
  protocol.state->set_engine(link_to(engine, stale_file, std::string(64, '1')));
  const auto refused = core::serve_host_request(protocol, "panel", get("/api/app/info"));
  EXPECT_EQ(refused.status, 401) << refused.body;
  EXPECT_EQ(header(refused, "www-authenticate"), "");
  // Without web credentials a page route answers 307 to the welcome page: passed on as it is.
  const auto welcome = core::serve_host_request(protocol, "panel", get("/api/apps"));
  EXPECT_EQ(welcome.status, 307) << welcome.body;
  EXPECT_EQ(header(welcome, "location"), "/welcome");

  // The engine stops: the 502 page, and the supervisor is woken at once.
  protocol.state->set_engine(link_to(engine, token_file, token.substr(0, 64)));
  engine.stop();
  EXPECT_FALSE(protocol.state->engine_wake.wait_for(std::chrono::milliseconds{0}));
  const auto stopped = core::serve_host_request(protocol, "panel", get("/api/apps"));
  EXPECT_EQ(stopped.status, 502);
  EXPECT_NE(stopped.body.find("reach the engine"), std::string::npos) << stopped.body;
  EXPECT_TRUE(protocol.state->engine_wake.wait_for(std::chrono::milliseconds{0}));
}

TEST(HostScheme, WithoutAnEngineLinkEveryPathGetsTheUnavailablePage) {
  core::HostProtocol protocol{std::make_shared<core::AppState>(), nullptr, nullptr};
  for (const char* path : {"/", "/api/apps", "/_app/thumbnail?type=display&id=1"}) {
    const auto answer = core::serve_host_request(protocol, "panel", get(path));
    EXPECT_EQ(answer.status, 503) << path;
    EXPECT_EQ(header(answer, "content-type").rfind("text/html", 0), 0u) << path;
  }
}

TEST(HostScheme, ThumbnailQueries) {
  struct query_case_t {
    const char* query;
    bool valid;
    const char* id;
    std::uint32_t width;
  } cases[] = {
      {"type=display&id=1", true, "1", 320},
      {"type=Window&id=5", false, "", 0},
      {"type=window&id=0", false, "", 0},
      {"type=window&id=ab", false, "", 0},
      {"type=window&id=42&w=100", true, "42", 100},
      {"type=display&id=DP%201", true, "DP 1", 320},
      {"type=display&id=a&w=0", true, "a", 32},
      {"type=display&id=a&w=99999", true, "a", 1280},
      {"type=display&id=a&w=%2B64", true, "a", 64},
      {"type=display&id=a&w=-5", false, "", 0},
      {"type=display&id=a&id=", true, "a", 320},
      {"id=1", false, "", 0},
      {"type=display", false, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const auto key = core::parse_thumbnail_query(c.query);
    ASSERT_EQ(key.has_value(), c.valid);
    if (key) {
      EXPECT_EQ(key->id, c.id);
      EXPECT_EQ(key->width, c.width);
    }
  }
  const std::string long_id = "type=display&id=" + std::string(257, 'x');
  EXPECT_FALSE(core::parse_thumbnail_query(long_id));
  EXPECT_TRUE(core::parse_thumbnail_query("type=display&id=" + std::string(256, 'x')));
}

TEST(HostScheme, ThumbnailsComeFromTheCaptureThenTheCache) {
  // A link whose engine is not there: the window route needs no engine answer.
  auto state = std::make_shared<core::AppState>();
  state->set_engine(std::make_shared<engine::Engine>(1, "/nonexistent", nullptr, std::string(64, 'a')));
  std::atomic<int> captures{0};
  core::HostProtocol protocol{state, std::make_shared<thumbnail::Cache>(),
                              [&](const thumbnail::Key& key, const thumbnail::DisplayChoice&) {
                                ++captures;
                                return std::optional<std::string>{"png of " + key.id};
                              }};
  const auto first = core::serve_host_request(protocol, "main", get("/_app/thumbnail?type=window&id=7"));
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.body, "png of 7");
  EXPECT_EQ(header(first, "content-type"), "image/png");
  const auto again = core::serve_host_request(protocol, "main", get("/_app/thumbnail?type=window&id=7"));
  EXPECT_EQ(again.body, "png of 7");
  EXPECT_EQ(captures.load(), 1);

  webshell::Request head = get("/_app/thumbnail?type=window&id=7");
  head.method = "HEAD";
  EXPECT_EQ(core::serve_host_request(protocol, "main", head).status, 405);
  EXPECT_EQ(core::serve_host_request(protocol, "main", get("/_app/thumbnail?type=window&id=0")).status, 400);

  // This system's own capture makes no pictures.
  protocol.capture = thumbnail::capture_thumbnail;
  EXPECT_EQ(core::serve_host_request(protocol, "main", get("/_app/thumbnail?type=window&id=8")).status, 404);
}

} // namespace
