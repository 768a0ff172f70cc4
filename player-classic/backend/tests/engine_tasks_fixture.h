#pragma once
// Our engine on free loopback ports with two apps, a host list with its signals, and the
// operator who enters a PIN on the engine through its local API.

#include "computermanager.h"
#include "engine_host.h"
#include "nvcomputer.h"
#include "streamingpreferences.h"
#include "support.h"
#include "tasks_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QReadLocker>
#include <QSslCertificate>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace tasks_test {

inline const char* const k_Apps = R"({"env":{},"apps":[{"name":"Desktop"},{"name":"Sketchpad"}]})";

// The engine's local API as the desktop app calls it, with its app token.
inline std::string localApi(const test::engine_host_t& engine, const std::string& path, const std::string& body = "")
{
  const std::string token = tp_test::readFile((engine.appdata() / "app_token").string());
  std::vector<std::string> args = {"curl", "-sk", "--max-time", "20", "-H",
                                   "X-Tallowfen-App-Token: " + token.substr(0, token.find_last_not_of("\r\n") + 1)};
  if (!body.empty()) {
    args.insert(args.end(), {"-H", "Content-Type: application/json", "--data", body});
  }
  args.push_back("https://127.0.0.1:" + std::to_string(engine.local_api_port()) + path);
  return tp_test::run(args).out;
}

// The operator's side of PIN pairing: waits for the player's attempt to show on the engine and
// enters the PIN there, on a thread of its own (the engine answers once pairing ended).
class Operator {
public:
  Operator(const test::engine_host_t& engine, std::string pin)
      : m_Thread([&engine, pin = std::move(pin), this] {
          for (int i = 0; i < 600 && m_Id.empty(); i++) {
            const QJsonArray pairings = QJsonDocument::fromJson(QByteArray::fromStdString(localApi(engine, "/api/pin")))
                                            .object()
                                            .value(QStringLiteral("pairings"))
                                            .toArray();
            if (!pairings.isEmpty()) {
              m_Id = pairings[0].toObject().value(QStringLiteral("id")).toString().toStdString();
            } else {
              std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
          }
          if (!m_Id.empty()) {
            m_Answer = localApi(engine, "/api/pin",
                                R"({"pairing_id":")" + m_Id + R"(","pin":")" + pin + R"(","name":"Sofa Player"})");
          }
        })
  {
  }
  ~Operator() { join(); }
  void join()
  {
    if (m_Thread.joinable()) {
      m_Thread.join();
    }
  }
  const std::string& answer() const { return m_Answer; }
  bool sawAttempt() const { return !m_Id.empty(); }

private:
  std::string m_Id;
  std::string m_Answer;
  std::thread m_Thread;
};

class EngineTasks : public testing::Test {
protected:
  void SetUp() override
  {
    m_Engine.set_apps_json(k_Apps);
    ASSERT_TRUE(m_Engine.start()) << m_Engine.output();
    m_EngineCert = QSslCertificate(QByteArray::fromStdString(m_Engine.server_cert_pem()));
    ASSERT_FALSE(m_EngineCert.isNull());
  }

  void TearDown() override { QThreadPool::globalInstance()->waitForDone(); }

  QString typedAddress() const { return QStringLiteral("127.0.0.1:%1").arg(m_Engine.http_port()); }

  // Adds the engine by its typed address; its record.
  NvComputer* addEngine()
  {
    const qsizetype before = m_Seen.added.size();
    m_Manager.addNewHostManually(typedAddress());
    if (!waitUntil([&] { return m_Seen.added.size() > before && !m_Seen.changed.isEmpty(); })) {
      ADD_FAILURE() << "the add did not end";
      return nullptr;
    }
    EXPECT_TRUE(m_Seen.added.last().success);
    EXPECT_FALSE(m_Seen.added.last().blocked);
    return m_Seen.changed.last();
  }

  // Pairs the record with the PIN the player shows while the operator enters `entered`; the
  // pairing message.
  std::string pair(NvComputer* computer, const QString& pin, const std::string& entered)
  {
    const qsizetype before = m_Seen.paired.size();
    Operator engineOperator(m_Engine, entered);
    m_Manager.pairHost(computer, pin);
    EXPECT_TRUE(waitUntil([&] { return m_Seen.paired.size() > before; }, 60000)) << m_Engine.output();
    engineOperator.join();
    EXPECT_TRUE(engineOperator.sawAttempt());
    if (m_Seen.paired.size() <= before) {
      return "<no result>";
    }
    EXPECT_EQ(m_Seen.paired.last().first, computer);
    return m_Seen.paired.last().second.toStdString();
  }

  static QSslCertificate pinnedOf(NvComputer* computer)
  {
    QReadLocker locker(&computer->lock);
    return computer->serverCert;
  }

  test::engine_host_t m_Engine{TF_ENGINE_PATH};
  QSslCertificate m_EngineCert;
  StreamingPreferences m_Prefs;
  ComputerManager m_Manager{&m_Prefs};
  ManagerSignals m_Seen{m_Manager};
};


} // namespace tasks_test
