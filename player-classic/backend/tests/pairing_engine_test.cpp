// The pairing client against our engine on loopback, its PIN entered through the engine's
// local API as the host's operator does: the engine's generation picks SHA-256, the pinned
// certificate is the engine's own, and a wrong PIN is told apart from other refusals.

#include "engine_host.h"
#include "identitymanager.h"
#include "log_capture.h"
#include "nvhttp.h"
#include "pairing_run.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <future>
#include <string>
#include <thread>

using tp_backend_test::LogCapture;
using tp_backend_test::PairingOutcome;
using tp_backend_test::PairingRun;

namespace {

class PairingEngine : public testing::Test {
protected:
  void SetUp() override
  {
    m_Engine.add_option("ping_timeout=" + std::to_string(pingTimeoutMs()));
    ASSERT_TRUE(m_Engine.start()) << m_Engine.output();
    m_Token = tp_test::readFile((m_Engine.appdata() / "app_token").string());
    while (!m_Token.empty() && std::isspace(static_cast<unsigned char>(m_Token.back()))) {
      m_Token.pop_back();
    }
  }

  // How long the engine waits for the client's last step once the PIN is in, holding the
  // operator's answer meanwhile: longer than any slow run.
  virtual int pingTimeoutMs() const { return 120000; }

  // One request to the engine's local API with the desktop app's token; the reply body.
  std::string api(const std::string& method, const std::string& path, const std::string& body = {}) const
  {
    std::vector<std::string> argv = {"curl", "-sk",  "--max-time", "120",
                                     "-X",   method, "-H",         "X-Tallowfen-App-Token: " + m_Token};
    if (!body.empty()) {
      argv.insert(argv.end(), {"-H", "Content-Type: application/json", "--data-binary", body});
    }
    argv.push_back("https://127.0.0.1:" + std::to_string(m_Engine.local_api_port()) + path);
    tp_test::RunOptions options;
    options.timeoutMs = 130000;
    return tp_test::run(argv, options).out;
  }

  struct PinEntry {
    std::string id;                 // the pending pairing's
    std::future<std::string> reply; // the API's answer, once the client has finished
  };

  // Waits for the client's request to show up among the pending pairings, then answers it
  // with the PIN, as the operator does.
  PinEntry enterPin(const PairingRun& run, const std::string& pin)
  {
    std::string id;
    for (int i = 0; i < 2000 && id.empty() && !run.finished(); i++) {
      const std::string pending = api("GET", "/api/pin");
      const auto at = pending.find(R"("id":")");
      if (at != std::string::npos) {
        id = pending.substr(at + 6, 32);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    EXPECT_EQ(id.size(), 32u) << "no pending pairing";
    return {id, std::async(std::launch::async, [this, id, pin] {
              return api("POST", "/api/pin", R"({"pairing_id":")" + id + R"(","pin":")" + pin + R"(","name":"Den"})");
            })};
  }

  test::engine_host_t m_Engine{TF_ENGINE_PATH};
  std::string m_Token;
};

} // namespace

TEST_F(PairingEngine, ThePinEnteredByTheOperatorPairsWithSha256AndPinsTheEnginesCertificate)
{
  const NvComputer record = tp_backend_test::hostRecord(m_Engine.http_port());
  EXPECT_EQ(record.pairingState, NvComputer::NotPaired);
  EXPECT_EQ(record.appVersion.section(QLatin1Char('.'), 0, 0), QStringLiteral("7"));
  LogCapture log;
  PairingRun run(record, record.appVersion, QStringLiteral("4821"));
  PinEntry entry = enterPin(run, "4821");
  const PairingOutcome outcome = run.wait();
  ASSERT_EQ(outcome.result, NvPairingManager::Paired) << outcome.error;
  EXPECT_NE(entry.reply.get().find(R"("status":true)"), std::string::npos);
  EXPECT_TRUE(log.contains(QtInfoMsg, "Pairing with server generation: 7"));
  EXPECT_TRUE(log.at(QtCriticalMsg).empty());

  const QSslCertificate engineCert(QByteArray::fromStdString(m_Engine.server_cert_pem()));
  ASSERT_FALSE(engineCert.isNull());
  EXPECT_EQ(outcome.cert, engineCert);

  // The engine now knows this identity over HTTPS with the pinned certificate.
  NvHTTP http(NvAddress(QStringLiteral("127.0.0.1"), static_cast<unsigned short>(m_Engine.http_port())),
              static_cast<unsigned short>(m_Engine.https_port()), outcome.cert, true);
  const QString serverInfo = http.getServerInfo(NvHTTP::LogError, false);
  EXPECT_EQ(NvHTTP::getXmlString(serverInfo, QStringLiteral("PairStatus")), QStringLiteral("1"));
}

// A client that refused the pairing takes no last step, so the engine answers the operator
// only when its wait ends: a short one here.
class PairingEngineRefused : public PairingEngine {
protected:
  int pingTimeoutMs() const override { return 5000; }
};

TEST_F(PairingEngineRefused, AWrongPinIsToldAsSuchAndKeepsTheCallersCertificate)
{
  const NvComputer record = tp_backend_test::hostRecord(m_Engine.http_port());
  const QSslCertificate before(IdentityManager::get()->getCertificate());
  LogCapture log;
  PairingRun run(record, record.appVersion, QStringLiteral("1111"), before);
  PinEntry entry = enterPin(run, "2222");
  const PairingOutcome outcome = run.wait();
  EXPECT_EQ(outcome.result, NvPairingManager::WrongPin) << outcome.error;
  EXPECT_EQ(log.at(QtCriticalMsg), std::vector<std::string>{"Incorrect PIN"});
  EXPECT_EQ(outcome.cert, before);
  EXPECT_NE(entry.reply.get().find(R"("status":false)"), std::string::npos);

  // Still unpaired: the engine's plain server information says so.
  EXPECT_EQ(tp_backend_test::hostRecord(m_Engine.http_port()).pairingState, NvComputer::NotPaired);
}
