// The host client and the launcher's probe against our engine on loopback, with an identity
// the engine has paired: server information, app list and cover over the pinned certificate,
// launch, resume and cancel, and the two refusals (an unpaired identity, another certificate).

#include "engine_host.h"
#include "identitymanager.h"
#include "kept_identity.h"
#include "nvcomputer.h"
#include "nvhttp.h"
#include "playerlauncher.h"
#include "support.h"

#include <protocol/qb_protocol.h>

#include <QImage>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

const char* const k_Apps = R"({"env":{},"apps":[{"name":"Desktop"},{"name":"Sketchpad"}]})";

class EngineHost : public testing::Test {
protected:
  void SetUp() override
  {
    m_Engine.pair_client();
    m_Engine.set_apps_json(k_Apps);
    ASSERT_TRUE(m_Engine.start()) << m_Engine.output();
    m_Pinned = QSslCertificate(QByteArray::fromStdString(m_Engine.server_cert_pem()));
    ASSERT_FALSE(m_Pinned.isNull());
  }

  // The identity the engine paired, as the player's identity folder.
  void usePairedIdentity()
  {
    const std::string dir = m_Dir.file("paired");
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(m_Engine.client_cert(), dir + "/client.pem");
    std::filesystem::copy_file(m_Engine.client_key(), dir + "/client.key");
    QString error;
    ASSERT_TRUE(IdentityManager::useDirectory(QString::fromStdString(dir), &error)) << error.toStdString();
  }

  NvHTTP client(const QSslCertificate& pinned) const
  {
    return NvHTTP(NvAddress(QStringLiteral("127.0.0.1"), static_cast<unsigned short>(m_Engine.http_port())),
                  static_cast<unsigned short>(m_Engine.https_port()), pinned, true);
  }

  PlayerOptions options(const QString& app) const
  {
    PlayerOptions o;
    o.command = PlayerOptions::CommandStream;
    o.host = QStringLiteral("127.0.0.1");
    o.httpPort = static_cast<std::uint16_t>(m_Engine.http_port());
    o.httpsPort = static_cast<std::uint16_t>(m_Engine.https_port());
    o.app = app;
    o.name = QStringLiteral("Den");
    return o;
  }

  test::engine_host_t m_Engine{TF_ENGINE_PATH};
  tp_test::TempDir m_Dir;
  QSslCertificate m_Pinned;
};

} // namespace

TEST_F(EngineHost, ServerInformationAppsAndCoverOverThePinnedCertificate)
{
  usePairedIdentity();
  NvHTTP http = client(m_Pinned);
  const QString serverInfo = http.getServerInfo(NvHTTP::LogVerbose, false);

  NvComputer computer(http, serverInfo);
  EXPECT_EQ(computer.pairingState, NvComputer::Paired);
  EXPECT_EQ(computer.uuid, NvHTTP::getXmlString(serverInfo, QStringLiteral("uniqueid")));
  EXPECT_FALSE(computer.uuid.isEmpty());
  EXPECT_EQ(computer.activeHttpsPort, m_Engine.https_port());
  EXPECT_EQ(computer.serverCert, m_Pinned);
  EXPECT_EQ(computer.currentGame, 0);
  EXPECT_TRUE(computer.displayModes.isEmpty()); // the engine lists none
  EXPECT_TRUE(computer.gpuType.isEmpty());

  const QList<NvApp> apps = http.getAppList();
  ASSERT_EQ(apps.size(), 2);
  EXPECT_EQ(apps[0].name, "Desktop");
  EXPECT_EQ(apps[1].name, "Sketchpad");
  EXPECT_NE(apps[0].id, 0);
  EXPECT_FALSE(http.getBoxArt(apps[0].id).isNull());
}

class EngineLaunch : public EngineHost {
protected:
  void SetUp() override
  {
    // A launch nobody streams from is dropped after a second, so a resume can follow it.
    m_Engine.add_option("ping_timeout=1000");
    EngineHost::SetUp();
  }
};

TEST_F(EngineLaunch, LaunchResumeAndCancel)
{
  ASSERT_TRUE(m_Engine.hold_lease()) << m_Engine.output();
  usePairedIdentity();
  NvHTTP http = client(m_Pinned);
  const QList<NvApp> apps = http.getAppList();
  ASSERT_EQ(apps.size(), 2);

  STREAM_CONFIGURATION config;
  QbInitializeStreamConfiguration(&config);
  config.width = 1280;
  config.height = 720;
  config.fps = 60;
  config.bitrate = 5000;
  config.audioConfiguration = AUDIO_CONFIGURATION_STEREO;
  config.supportedVideoFormats = VIDEO_FORMAT_H264;
  QString sessionUrl;
  http.startApp(QStringLiteral("launch"), false, apps[1].id, &config, false, false, 0, false, sessionUrl);
  EXPECT_FALSE(sessionUrl.isEmpty());
  EXPECT_EQ(NvHTTP::getCurrentGame(http.getServerInfo(NvHTTP::LogError, false)), apps[1].id);

  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  http.startApp(QStringLiteral("resume"), false, apps[1].id, &config, false, false, 0, false, sessionUrl);
  EXPECT_FALSE(sessionUrl.isEmpty());

  EXPECT_NO_THROW(http.quitApp());
  EXPECT_EQ(NvHTTP::getCurrentGame(http.getServerInfo(NvHTTP::LogError, false)), 0);
}

TEST_F(EngineHost, AnUnpairedIdentityAndAnotherCertificateAreRefused)
{
  // A fresh identity: the engine answers the handshake with its 401 reply and closes.
  QString error;
  const tp_test::KeptIdentity identity(tp_test::KeptIdentity::Place::Folder, m_Dir.file("fresh"));
  ASSERT_TRUE(IdentityManager::useDirectory(QString::fromStdString(m_Dir.file("fresh")), &error));
  for (int i = 0; i < 5; i++) {
    NvHTTP http = client(m_Pinned);
    try {
      http.getServerInfo(NvHTTP::LogError, false);
      ADD_FAILURE() << "no exception";
    } catch (const GfeHttpResponseException& e) {
      EXPECT_EQ(e.getStatusCode(), 401);
      EXPECT_EQ(e.getStatusMessage(), "The client is not authorized. Certificate verification failed.");
    } catch (const QtNetworkReplyException& e) {
      ADD_FAILURE() << "transport error instead of the engine's reply: " << e.toQString().toStdString();
    }
  }
  const PlayerLauncher::ProbeResult unpaired = PlayerLauncher::probeHost(options(QStringLiteral("Desktop")), m_Pinned);
  EXPECT_EQ(unpaired.exitCode, PlayerStatus::ExitNotPaired);
  EXPECT_EQ(unpaired.message, PlayerLauncher::k_NotPairedMessage);

  // The paired identity with a certificate that is not the engine's.
  usePairedIdentity();
  const QSslCertificate other(QByteArray::fromStdString(tp_test::readFile(m_Engine.client_cert().string())));
  NvHTTP http = client(other);
  try {
    http.getServerInfo(NvHTTP::LogError, false);
    ADD_FAILURE() << "no exception";
  } catch (const GfeHttpResponseException& e) {
    EXPECT_EQ(e.getStatusCode(), 401);
    EXPECT_EQ(e.getStatusMessage(), "Server certificate mismatch");
  }
  const PlayerLauncher::ProbeResult mismatch = PlayerLauncher::probeHost(options(QStringLiteral("Desktop")), other);
  EXPECT_EQ(mismatch.exitCode, PlayerStatus::ExitNotPaired);
}

TEST_F(EngineHost, TheProbeReadsTheEnginesExtensions)
{
  usePairedIdentity();
  const QString serverInfo = client(m_Pinned).getServerInfo(NvHTTP::LogNone, false);
  const PlayerLauncher::ProbeResult result = PlayerLauncher::probeHost(options(QStringLiteral("sketchpad")), m_Pinned);
  ASSERT_EQ(result.exitCode, 0) << result.message.toStdString();

  EXPECT_EQ(result.app.name, "Sketchpad");
  EXPECT_EQ(result.computer.name, "Den");
  EXPECT_EQ(result.computer.activeHttpsPort, m_Engine.https_port());
  ASSERT_EQ(result.computer.appList.size(), 2);
  EXPECT_EQ(result.computer.appList[0].name, "Desktop"); // the host's order
  EXPECT_EQ(result.connectionClass, "lan");

  // Capabilities as the engine lists them, its budget (it offers budgets) and its goal.
  EXPECT_EQ(result.tfCapsState, PlayerLauncher::TfCapsKnown);
  EXPECT_EQ(result.tfCapsBits, NvHTTP::getXmlString(serverInfo, QStringLiteral("TallowfenCaps")).toUInt(nullptr, 16));
  ASSERT_NE(result.tfCapsBits & 0x40, 0u);
  EXPECT_TRUE(result.hostBudget.present);
  EXPECT_EQ(result.hostBudget.path, QualityPlan::Path::Lan);
  EXPECT_TRUE(result.hostBudget.goalKnown);
  EXPECT_EQ(result.hostBudget.goal, QualityPlan::Goal::Balanced);
  const bool hasDisplay = serverInfo.contains(QLatin1String("<TallowfenDisplayWidth>"));
  EXPECT_EQ(result.hostDisplaySize.isValid(), hasDisplay);
}
