// The hosting switch and the engine pass-through: against a stand-in engine for the replies a
// real one rarely gives (a dropped connection, a token rewritten, a body that is not JSON),
// and against our engine for its own routes and its restart.

#include "commands/engine_calls.h"

#include "child_process.h"
#include "core/app_state.h"
#include "engine/engine.h"
#include "engine_host.h"
#include "host/engine_state.h"
#include "https_peer.h"
#include "shell/shell.h"
#include "tls/tls.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <fstream>
#include <thread>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

json answer_of(const std::variant<json, std::string>& outcome) {
  return std::holds_alternative<std::string>(outcome) ? json(std::get<std::string>(outcome))
                                                      : std::get<json>(outcome);
}

class FakeEngineCalls : public ::testing::Test {
protected:
  void SetUp() override {
    const auto pin = apptest::make_certificate(m_dir.path(), "engine");
    set_token(std::string(64, 'a'));
    m_process = std::make_unique<test::child_process_t>(
        "/usr/bin/python3",
        std::vector<std::string>{TF_FAKE_ENGINE, (m_dir.path() / "engine.pem").string(),
                                 (m_dir.path() / "engine.key").string(), token_file().string()},
        std::vector<std::string>{}, m_dir.path() / "engine.log");
    ASSERT_TRUE(m_process->wait_for_output("\n", 20s));
    const auto text = m_process->output();
    const auto at = text.find("port ");
    ASSERT_NE(at, std::string::npos);
    const auto port = static_cast<std::uint16_t>(std::atoi(text.c_str() + at + 5));
    m_state.set_engine(std::make_shared<engine::Engine>(port, token_file(),
                                                        tls::pinned_client(pin),
                                                        std::string(64, 'a')));
  }
  std::filesystem::path token_file() const { return m_dir.path() / "app_token"; }
  void set_token(const std::string& token) const { std::ofstream(token_file()) << token << "\n"; }
  json call(const std::string& method, const std::string& path, const json* body = nullptr) {
    return answer_of(commands::engine_call(&m_state, &m_shell, method, path, body));
  }
  int hits(const std::string& what) const {
    auto answer = m_state.engine()->request("GET", "/hits");
    return std::get<json>(answer).value(what, 0);
  }
  // Whether the supervisor was woken since the last look.
  bool woken() { return m_state.engine_wake.wait_for(0ms); }

  test::temp_dir_t m_dir;
  std::unique_ptr<test::child_process_t> m_process;
  core::AppState m_state;
  shell::Shell m_shell{shell::StoredPrefs{}, m_dir.path() / "prefs.json"};
};

TEST(EnginePath, OnlyVisibleAsciiUnderApiWithoutDotsOrDoubleSlashes) {
  const std::string long_tail(512 - 5, 'a');
  struct case_t {
    std::string path;
    bool allowed;
  };
  const std::vector<case_t> cases{
      {"/api/", true},
      {"/api/config?section=video&x=1", true},
      {"/api/" + long_tail, true},
      {"/api/" + long_tail + "b", false}, // 513 bytes
      {"/api", false},
      {"/apix/config", false},
      {"/web/api/config", false},
      {"/api/../config", false},
      {"/api/a..b", false},
      {"/api//config", false},
      {"/api/con fig", false},
      {"/api/con\tfig", false},
      {"/api/caf\xc3\xa9", false},
      {"/api/a\\b", false},
      {"/api/a#b", false},
      {"api/config", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(commands::engine_path_allowed(c.path), c.allowed) << c.path;
  }
}

TEST_F(FakeEngineCalls, RefusedCallsSendNothing) {
  EXPECT_EQ(call("get", "/api/fake/ok"), "Unsupported method.");
  EXPECT_EQ(call("PUT", "/api/fake/ok"), "Unsupported method.");
  EXPECT_EQ(call("GET", "/api/fake/o k"), "Kestrove isn't running.");
  EXPECT_EQ(call("POST", "/api/fake//ok"), "Kestrove isn't running.");
  EXPECT_EQ(call("GET", "/api/fake/" + std::string(600, 'o')), "Kestrove isn't running.");
  EXPECT_EQ(hits("GET /ok") + hits("POST /ok") + hits("PUT /ok"), 0);
  EXPECT_FALSE(woken());

  core::AppState unlinked;
  EXPECT_EQ(answer_of(commands::engine_call(&unlinked, &m_shell, "GET", "/api/config", nullptr)),
            "Kestrove isn't running on this PC.");
  int pushes = 0;
  EXPECT_EQ(commands::hosting_set(&unlinked, m_shell, false, [&] { ++pushes; }),
            std::optional<std::string>{"Kestrove isn't running on this PC."});
  EXPECT_FALSE(m_shell.hosting_busy);
  EXPECT_EQ(pushes, 0);
}

TEST_F(FakeEngineCalls, EveryStatusIsAReplyAndABodyThatIsNotJsonIsNull) {
  EXPECT_EQ(call("GET", "/api/fake/ok?x=1"), json::parse(R"({"status":200,"body":{"answer":42}})"));
  EXPECT_EQ(call("GET", "/api/fake/text"), json::parse(R"({"status":200,"body":null})"));
  EXPECT_EQ(call("GET", "/api/fake/broken"), json::parse(R"({"status":500,"body":{"error":5}})"));
  EXPECT_FALSE(woken()); // a GET changes nothing
  EXPECT_EQ(call("DELETE", "/api/fake/missing"), json::parse(R"({"status":404,"body":null})"));
  EXPECT_TRUE(woken());
}

TEST_F(FakeEngineCalls, SendsTheTokenAndTheBodyAndNoOtherHeader) {
  const json body = {{"name", "Desk"}};
  const auto reply = call("POST", "/api/fake/headers", &body);
  ASSERT_EQ(reply["status"], 200) << reply;
  std::map<std::string, std::string> headers;
  for (const auto& pair : reply["body"]["headers"]) {
    std::string name = pair[0];
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    headers[name] = pair[1];
  }
  EXPECT_EQ(headers["x-tallowfen-app-token"], std::string(64, 'a'));
  EXPECT_EQ(headers["content-type"], "application/json");
  EXPECT_FALSE(headers.contains("origin"));
  EXPECT_FALSE(headers.contains("referer"));
  EXPECT_EQ(json::parse(reply["body"]["body"].get<std::string>()), body);

  const json null_body = nullptr;
  const auto bare = call("POST", "/api/fake/headers", &null_body);
  EXPECT_EQ(bare["body"]["body"], "");
}

TEST_F(FakeEngineCalls, ALostReplyIsDroppedAndOnlyAGetIsResent) {
  const auto lost = json::parse(R"({"status":0,"body":null,"dropped":true})");
  EXPECT_EQ(call("POST", "/api/fake/drop"), lost);
  EXPECT_EQ(hits("POST /drop"), 1);
  // Over a connection an earlier call left open, too: the client library would resend a request
  // whose reused connection dies before the reply; a POST must not be sent twice.
  EXPECT_EQ(call("GET", "/api/config")["status"], 404);
  EXPECT_EQ(call("POST", "/api/fake/drop"), lost);
  EXPECT_EQ(hits("POST /drop"), 2);
  EXPECT_EQ(call("GET", "/api/fake/drop"), lost);
  // At least our one resend (the client library may itself retry on a reused connection).
  EXPECT_GE(hits("GET /drop"), 2);

  // The restart call whose connection closes: the supervisor watches closely.
  EXPECT_FALSE(m_state.fast_polling());
  EXPECT_EQ(call("POST", "/api/restart"), lost);
  EXPECT_TRUE(m_state.fast_polling());
}

TEST_F(FakeEngineCalls, A401AfterTheTokenFileChangedIsAnsweredByTheSecondAttempt) {
  set_token(std::string(64, 'b'));
  EXPECT_EQ(call("GET", "/api/fake/token"),
            (json{{"status", 200}, {"body", {{"token", std::string(64, 'b')}}}}));
  EXPECT_EQ(hits("GET /token"), 2);
}

TEST_F(FakeEngineCalls, ConfigChangesDropTheCachedPlatform) {
  m_shell.set_platform("macos");
  EXPECT_EQ(call("GET", "/api/config")["status"], 404);
  EXPECT_EQ(m_shell.platform(), std::optional<std::string>{"macos"});
  EXPECT_EQ(call("POST", "/api/config")["status"], 404);
  EXPECT_EQ(m_shell.platform(), std::nullopt);
}

TEST_F(FakeEngineCalls, HostingSetMarksBusyWhileItRunsAndKeepsTheValueOnFailure) {
  std::vector<bool> busy_at_push;
  const auto push = [&] { busy_at_push.push_back(m_shell.hosting_busy); };
  m_shell.hosting_enabled = true;
  EXPECT_EQ(commands::hosting_set(&m_state, m_shell, false, push), std::nullopt);
  EXPECT_EQ(busy_at_push, (std::vector<bool>{true, false}));
  EXPECT_FALSE(m_shell.hosting_enabled);
  EXPECT_TRUE(woken());
  EXPECT_EQ(hits("POST /api/tallowfen/hosting"), 1);

  // An engine that cannot be reached: its error, the value kept.
  core::AppState gone;
  gone.set_engine(std::make_shared<engine::Engine>(1, token_file(), m_state.engine()->client(),
                                                   std::string(64, 'a')));
  busy_at_push.clear();
  const auto error = commands::hosting_set(&gone, m_shell, true, push);
  ASSERT_TRUE(error);
  EXPECT_FALSE(error->empty());
  EXPECT_FALSE(m_shell.hosting_enabled);
  EXPECT_FALSE(m_shell.hosting_busy);
  EXPECT_EQ(busy_at_push, (std::vector<bool>{true, false}));
  // Nothing reached an engine that is not there.
  EXPECT_EQ(answer_of(commands::engine_call(&gone, &m_shell, "POST", "/api/apps", nullptr)),
            "Kestrove isn't running.");
}

TEST(OurEngineCalls, RoutesHostingAndARestartThatComesBackWithANewInstance) {
  test::engine_host_t engine(TF_ENGINE_PATH);
  ASSERT_TRUE(engine.start()) << engine.output();
  setenv("HOME", engine.home().c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  setenv("TALLOWFEN_ADMIN_PORT", std::to_string(engine.local_api_port()).c_str(), 1);
  core::AppState state;
  const auto first = host::check_engine(state);
  ASSERT_TRUE(std::holds_alternative<host::Ready>(first)) << host::describe(first);
  test::temp_dir_t dir;
  shell::Shell shell{shell::StoredPrefs{}, dir.path() / "prefs.json"};

  const auto config = answer_of(commands::engine_call(&state, &shell, "GET", "/api/config", nullptr));
  EXPECT_EQ(config["status"], 200) << config;
  EXPECT_TRUE(config["body"].is_object()) << config;
  const auto missing =
      answer_of(commands::engine_call(&state, &shell, "DELETE", "/api/apps/999", nullptr));
  EXPECT_GE(missing["status"].get<int>(), 400) << missing;
  EXPECT_TRUE(missing["body"].is_object()) << missing;

  // Switching hosting off needs no lease: no error, and the confirmed value follows.
  shell.hosting_enabled = true;
  const auto hosting = commands::hosting_set(&state, shell, false, [] {});
  EXPECT_FALSE(hosting && !hosting->empty()) << *hosting;
  EXPECT_FALSE(shell.hosting_enabled);
  EXPECT_FALSE(shell.hosting_busy);

  const auto restart =
      answer_of(commands::engine_call(&state, &shell, "POST", "/api/restart", nullptr));
  EXPECT_TRUE(restart.value("dropped", false) ||
              (restart["status"].get<int>() >= 200 && restart["status"].get<int>() < 300))
      << restart;
  EXPECT_TRUE(state.fast_polling());
  // As the supervisor does while watching closely: a check every second until the engine
  // answers again, under a new instance.
  const auto old_instance = std::get<host::Ready>(first).instance_id;
  ASSERT_TRUE(old_instance);
  auto instance = old_instance;
  for (int i = 0; i < 60 && instance == old_instance; ++i) {
    std::this_thread::sleep_for(1s);
    const auto again = host::check_engine(state);
    if (const auto* ready = std::get_if<host::Ready>(&again)) {
      instance = ready->instance_id;
    }
  }
  EXPECT_NE(instance, old_instance) << engine.output();
}

} // namespace
