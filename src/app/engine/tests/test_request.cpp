// The engine link's authenticated request against a stand-in engine over pinned HTTPS.

#include "engine/engine.h"

#include "child_process.h"
#include "https_peer.h"
#include "tls/tls.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace {

using namespace std::chrono_literals;

class EngineRequestTest : public ::testing::Test {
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
    m_engine = std::make_unique<engine::Engine>(port, token_file(), tls::pinned_client(pin),
                                                std::string(64, 'a'));
  }
  std::filesystem::path token_file() const { return m_dir.path() / "app_token"; }
  void set_token(const std::string& token) const { std::ofstream(token_file()) << token << "\n"; }
  int hits(const std::string& what) const {
    auto answer = m_engine->request("GET", "/hits");
    const auto& counts = std::get<nlohmann::json>(answer);
    return counts.value(what, 0);
  }
  std::string failure(const std::string& method, const std::string& path) const {
    auto answer = m_engine->request(method, path);
    if (auto* error = std::get_if<engine::EngineError>(&answer)) {
      return error->message;
    }
    return "succeeded with " + std::get<nlohmann::json>(answer).dump();
  }

  test::temp_dir_t m_dir;
  std::unique_ptr<test::child_process_t> m_process;
  std::unique_ptr<engine::Engine> m_engine;
};

TEST_F(EngineRequestTest, AnswersAndRefusals) {
  EXPECT_EQ(failure("GET", "/refused"), "not allowed");
  EXPECT_EQ(failure("GET", "//refused_bare"), "HTTP 200");
  EXPECT_EQ(failure("GET", "/broken"), "HTTP 500");
  EXPECT_EQ(failure("DELETE", "/missing"), "HTTP 404");
  auto answer = m_engine->request("GET", "/ok");
  ASSERT_TRUE(std::holds_alternative<nlohmann::json>(answer));
  EXPECT_EQ(std::get<nlohmann::json>(answer)["answer"], 42);
  const nlohmann::json body = {{"name", "x"}};
  auto text = m_engine->request("POST", "/text", &body);
  ASSERT_TRUE(std::holds_alternative<nlohmann::json>(text));
  EXPECT_TRUE(std::get<nlohmann::json>(text).is_null());
  auto broken = m_engine->request("GET", "/broken");
  EXPECT_FALSE(std::get<engine::EngineError>(broken).unreachable);
  EXPECT_EQ(m_engine->url("//api/app/info"), m_engine->url("api/app/info"));
}

TEST_F(EngineRequestTest, ARewrittenTokenIsReadAgainAfterA401) {
  EXPECT_EQ(failure("GET", "/token"), "succeeded with {\"token\":\"" + std::string(64, 'a') + "\"}");
  set_token(std::string(64, 'b'));
  EXPECT_EQ(failure("GET", "/token"), "succeeded with {\"token\":\"" + std::string(64, 'b') + "\"}");
  EXPECT_EQ(m_engine->token(), std::string(64, 'b'));
  // A token file the engine does not agree with: one retry, then the refusal stands.
  std::ofstream(token_file()) << "broken";
  EXPECT_EQ(failure("POST", "/token"), "Unauthorized");
  EXPECT_EQ(failure("POST", "/refused"), "not allowed");
  EXPECT_EQ(hits("GET /token"), 3);
  EXPECT_EQ(hits("POST /token"), 1);
}

TEST_F(EngineRequestTest, AGetIsSentOnceMoreAfterATransportFailureAPostNever) {
  auto get = m_engine->request("GET", "/drop");
  ASSERT_TRUE(std::holds_alternative<engine::EngineError>(get));
  EXPECT_TRUE(std::get<engine::EngineError>(get).unreachable);
  EXPECT_TRUE(std::get<engine::EngineError>(get).after_connect);
  EXPECT_FALSE(std::get<engine::EngineError>(get).message.empty());
  auto post = m_engine->request("POST", "/drop");
  ASSERT_TRUE(std::holds_alternative<engine::EngineError>(post));
  EXPECT_TRUE(std::get<engine::EngineError>(post).unreachable);
  EXPECT_EQ(hits("GET /drop"), 2);
  EXPECT_EQ(hits("POST /drop"), 1);
}

TEST_F(EngineRequestTest, AnotherCertificateIsUnreachableBeforeTheConnection) {
  const auto other = apptest::make_certificate(m_dir.path(), "other");
  engine::Engine stranger(m_engine->admin_port(), token_file(), tls::pinned_client(other),
                          std::string(64, 'a'));
  auto answer = stranger.request("POST", "/ok");
  ASSERT_TRUE(std::holds_alternative<engine::EngineError>(answer));
  EXPECT_TRUE(std::get<engine::EngineError>(answer).unreachable);
  EXPECT_FALSE(std::get<engine::EngineError>(answer).after_connect);
  EXPECT_EQ(hits("POST /ok"), 0);
}

} // namespace
