// The host client against a scripted host: the reply and failure forms our engine never
// produces, the exact pinned certificate, one connection per request without HTTP/2, the
// launch query in its order, and the HTTPS port learnt over plain HTTP.

#include "identitymanager.h"
#include "kept_certificate.h"
#include "kept_identity.h"
#include "nvhttp.h"
#include "peer.h"
#include "playerlauncher.h"
#include "support.h"

#include <protocol/qb_protocol.h>

#include <QImage>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <regex>
#include <vector>

namespace {

struct HostCert {
  tp_test::TempDir dir;
  std::string cert = dir.file("cert.pem");
  std::string key = dir.file("key.pem");
  QSslCertificate pinned;

  HostCert()
  {
    test::kept_certificate("Scripted Host", key, cert);
    pinned = QSslCertificate(QByteArray::fromStdString(tp_test::readFile(cert)));
  }
};

class ScriptedHost : public testing::Test {
protected:
  void SetUp() override
  {
    QString error;
    const tp_test::KeptIdentity identity(tp_test::KeptIdentity::Place::Folder, m_Identity.file("id"));
    ASSERT_TRUE(IdentityManager::useDirectory(QString::fromStdString(m_Identity.file("id")), &error))
        << error.toStdString();
  }

  // A TLS peer with the host certificate and these routes (path -> body).
  std::string tlsConfig(const std::string& routes, const std::string& extra = std::string()) const
  {
    return "{\"tls\":true,\"cert\":" + tp_test::jsonString(m_Host.cert) + ",\"key\":" + tp_test::jsonString(m_Host.key) +
           ",\"routes\":{" + routes + "}" + extra + "}";
  }

  static std::string route(const std::string& path, const std::string& body)
  {
    return tp_test::jsonString(path) + ":" + tp_test::jsonString(body);
  }

  tp_test::TempDir m_Identity;
  HostCert m_Host;
};

const std::string k_Ok = "<?xml version=\"1.0\" encoding=\"utf-8\"?><root status_code=\"200\"/>";

// Holds a request's time limits to a clock the test moves: a timer stays active, so that a stop
// is seen, but runs only once the clock reaches its end.
class VirtualRequestTimers : public NvRequestTimers {
public:
  void start(QTimer& timer, int ms) override
  {
    timer.start(std::numeric_limits<int>::max());
    m_Pending.push_back({QPointer<QTimer>(&timer), m_NowMs + ms});
  }

  // Moves the clock to `ms`: the timers that end by then and were not stopped run next, in the
  // order they end and, ending together, were started.
  void advanceTo(qint64 ms)
  {
    m_NowMs = ms;
    std::stable_sort(m_Pending.begin(), m_Pending.end(),
                     [](const Pending& a, const Pending& b) { return a.end < b.end; });
    auto due = m_Pending.begin();
    for (; due != m_Pending.end() && due->end <= ms; ++due) {
      if (due->timer && due->timer->isActive()) {
        due->timer->start(0);
      }
    }
    m_Pending.erase(m_Pending.begin(), due);
  }

private:
  struct Pending {
    QPointer<QTimer> timer;
    qint64 end;
  };
  qint64 m_NowMs = 0;
  std::vector<Pending> m_Pending;
};

// While a request waits in its event loop, moves the clock to each of `ends` in turn, 100 ms
// apart, and notes each one reached; the steps still due when it goes are dropped.
class ClockSteps {
public:
  ClockSteps(VirtualRequestTimers& timers, const std::vector<qint64>& ends)
  {
    int delayMs = 100;
    for (const qint64 end : ends) {
      QTimer::singleShot(delayMs, &m_Context, [this, &timers, end] {
        m_Reached.push_back(end);
        timers.advanceTo(end);
      });
      delayMs += 100;
    }
  }
  const std::vector<qint64>& reached() const { return m_Reached; }

private:
  QObject m_Context;
  std::vector<qint64> m_Reached;
};

template <typename F>
int statusOf(F request)
{
  try {
    request();
  } catch (const GfeHttpResponseException& e) {
    return e.getStatusCode();
  }
  return 200;
}

} // namespace

TEST_F(ScriptedHost, ErrorRepliesBecomeStatusExceptions)
{
  tp_test::GamestreamPeer peer(tlsConfig(
      route("/serverinfo", "<root status_code=\"4294967295\" status_message=\"Invalid\"/>") + "," +
      route("/applist", "<html><body>Not a host</body></html>") + "," + route("/appasset", "<root status_code=\"404\"/>")));
  ASSERT_GT(peer.port(), 0);
  NvHTTP http(NvAddress(QStringLiteral("127.0.0.1"), 1), static_cast<unsigned short>(peer.port()), m_Host.pinned, true);

  try {
    http.getServerInfo(NvHTTP::LogVerbose, false);
    ADD_FAILURE() << "no exception";
  } catch (const GfeHttpResponseException& e) {
    EXPECT_EQ(e.getStatusCode(), 418);
    EXPECT_EQ(e.getStatusMessage().toStdString(),
              "Missing audio capture device. Reinstalling the host software should resolve this error.");
  }
  try {
    http.getAppList();
    ADD_FAILURE() << "no exception";
  } catch (const GfeHttpResponseException& e) {
    EXPECT_EQ(e.getStatusCode(), -1);
    EXPECT_EQ(e.getStatusMessage(), "Malformed XML (missing root element)");
  }
  // A cover request does not look at the status: anything but an image is a null image.
  EXPECT_TRUE(http.getBoxArt(5).isNull());
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_TRUE(std::regex_match(requests[2], std::regex("/appasset\\?uniqueid=[0-9a-f]+&uuid=[0-9a-f]{32}"
                                                       "&appid=5&AssetType=2&AssetIdx=0")))
      << requests[2];
}

TEST_F(ScriptedHost, SilentHostsTimeOut)
{
  // A host that takes the connection but never completes the handshake: the request is never
  // sent, and the 5-second watchdog gives up, on a virtual clock.
  tp_test::GamestreamPeer silent("{\"silent\":true}");
  ASSERT_GT(silent.port(), 0);
  VirtualRequestTimers timers;
  NvHTTP https(NvAddress(QStringLiteral("127.0.0.1"), 1), static_cast<unsigned short>(silent.port()), m_Host.pinned,
               true);
  https.setRequestTimers(&timers);
  {
    const ClockSteps steps(timers, {4999, 5000});
    try {
      https.getServerInfo(NvHTTP::LogError, false);
      ADD_FAILURE() << "no exception";
    } catch (const QtNetworkReplyException& e) {
      EXPECT_EQ(e.getError(), QNetworkReply::TimeoutError);
      EXPECT_EQ(e.getErrorText(), "Connection timed out");
      EXPECT_EQ(e.toQString(), "Connection timed out (Error 4)");
    }
    EXPECT_EQ(steps.reached(), (std::vector<qint64>{4999, 5000})) << "still waiting at 4999 ms";
  }

  // Plain HTTP: the request is sent at once and the reply never comes within the fast time-out.
  VirtualRequestTimers plainTimers;
  NvHTTP plain(NvAddress(QStringLiteral("127.0.0.1"), static_cast<unsigned short>(silent.port())), 0,
               QSslCertificate(), false);
  plain.setRequestTimers(&plainTimers);
  const ClockSteps steps(plainTimers, {1999, 2000});
  try {
    plain.getServerInfo(NvHTTP::LogError, true);
    ADD_FAILURE() << "no exception";
  } catch (const QtNetworkReplyException& e) {
    EXPECT_EQ(e.getError(), QNetworkReply::TimeoutError);
    EXPECT_EQ(e.getErrorText(), "Request timed out");
  }
  EXPECT_EQ(steps.reached(), (std::vector<qint64>{1999, 2000})) << "still waiting at 1999 ms";
}

TEST_F(ScriptedHost, EveryRequestHasItsOwnConnectionWithoutHttp2)
{
  tp_test::GamestreamPeer peer(
      tlsConfig(route("/serverinfo", "<root status_code=\"200\"><hostname>A</hostname></root>"), ",\"alpn\":[\"h2\",\"http/1.1\"]"));
  ASSERT_GT(peer.port(), 0);
  NvHTTP http(NvAddress(QStringLiteral("127.0.0.1"), 1), static_cast<unsigned short>(peer.port()), m_Host.pinned, true);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(NvHTTP::getXmlString(http.getServerInfo(NvHTTP::LogNone, true), QStringLiteral("hostname")), "A");
  }
  EXPECT_EQ(peer.connections(), 3);
  for (const std::string& line : peer.events()) {
    if (line.rfind("ALPN ", 0) == 0) {
      EXPECT_NE(line, "ALPN h2");
    }
  }
  // Without the true-id flag the fixed id stands in for the client's.
  http.setTrueUid(false);
  http.getServerInfo(NvHTTP::LogNone, true);
  EXPECT_EQ(peer.requests().back().rfind("/serverinfo?uniqueid=0123456789ABCDEF&uuid=", 0), 0u);
  EXPECT_EQ(peer.requests().front().find("0123456789ABCDEF"), std::string::npos);
}

TEST_F(ScriptedHost, OnlyTheExactPinnedCertificateIsAccepted)
{
  tp_test::GamestreamPeer tls(tlsConfig(route("/serverinfo", "<root status_code=\"200\"><PairStatus>1</PairStatus></root>") +
                                        "," + route("/launch", k_Ok)));
  // A plain-HTTP host that would report the client paired; it must never be asked.
  tp_test::GamestreamPeer plain("{\"routes\":{" +
                                route("/serverinfo", "<root status_code=\"200\"><PairStatus>1</PairStatus></root>") + "}}");
  ASSERT_GT(tls.port(), 0);
  ASSERT_GT(plain.port(), 0);

  // The same certificate with one byte of its signature changed.
  QByteArray der = m_Host.pinned.toDer();
  der[der.size() - 1] = static_cast<char>(der[der.size() - 1] ^ 0x01);
  const QSslCertificate oneByteApart(der, QSsl::Der);
  ASSERT_FALSE(oneByteApart.isNull());
  const HostCert other;

  for (const QSslCertificate& pinned : {oneByteApart, other.pinned}) {
    NvHTTP http(NvAddress(QStringLiteral("127.0.0.1"), static_cast<unsigned short>(plain.port())),
                static_cast<unsigned short>(tls.port()), pinned, true);
    try {
      http.getServerInfo(NvHTTP::LogError, false);
      ADD_FAILURE() << "no exception";
    } catch (const GfeHttpResponseException& e) {
      EXPECT_EQ(e.getStatusCode(), 401);
      EXPECT_EQ(e.getStatusMessage(), "Server certificate mismatch");
    }
    STREAM_CONFIGURATION config;
    QbInitializeStreamConfiguration(&config);
    QString url;
    EXPECT_EQ(statusOf([&] { http.startApp(QStringLiteral("launch"), false, 1, &config, false, false, 0, false, url); }),
              401);
  }
  EXPECT_EQ(plain.connections(), 0);
  EXPECT_TRUE(tls.requests().empty());

  // The pinned certificate itself is accepted, though its name is not the address.
  NvHTTP http(NvAddress(QStringLiteral("127.0.0.1"), static_cast<unsigned short>(plain.port())),
              static_cast<unsigned short>(tls.port()), m_Host.pinned, true);
  EXPECT_NE(http.getServerInfo(NvHTTP::LogError, false).indexOf(QLatin1String("PairStatus")), -1);
}

TEST_F(ScriptedHost, TheHttpsPortIsLearntOverPlainHttpAndOnlyThePort)
{
  tp_test::GamestreamPeer tls(tlsConfig(route("/serverinfo", "<root status_code=\"200\"><hostname>Secure</hostname>"
                                                             "<PairStatus>0</PairStatus></root>")));
  ASSERT_GT(tls.port(), 0);
  tp_test::GamestreamPeer plain("{\"routes\":{" +
                                route("/serverinfo", "<root status_code=\"200\"><hostname>Plain</hostname><HttpsPort>" +
                                                         std::to_string(tls.port()) + "</HttpsPort><PairStatus>1</PairStatus></root>") +
                                "}}");
  ASSERT_GT(plain.port(), 0);
  NvHTTP http(NvAddress(QStringLiteral("127.0.0.1"), static_cast<unsigned short>(plain.port())), 0, m_Host.pinned, true);
  const QString serverInfo = http.getServerInfo(NvHTTP::LogVerbose, false);
  EXPECT_EQ(NvHTTP::getXmlString(serverInfo, QStringLiteral("hostname")), "Secure");
  EXPECT_EQ(http.httpsPort(), tls.port());
  EXPECT_EQ(plain.requests().size(), 1u);
  EXPECT_EQ(tls.requests().size(), 1u);

  // Without a pinned certificate the plain reply is the answer.
  NvHTTP unpinned(NvAddress(QStringLiteral("127.0.0.1"), static_cast<unsigned short>(plain.port())), 0,
                  QSslCertificate(), true);
  EXPECT_EQ(NvHTTP::getXmlString(unpinned.getServerInfo(NvHTTP::LogNone, true), QStringLiteral("hostname")), "Plain");
  EXPECT_EQ(unpinned.httpsPort(), tls.port());
}

TEST_F(ScriptedHost, LaunchAndResumeSendTheQueryInItsOrder)
{
  tp_test::GamestreamPeer peer(tlsConfig(
      route("/launch", "<root status_code=\"200\"><sessionUrl0>rtsp://127.0.0.1:48010</sessionUrl0></root>") + "," +
      route("/resume", k_Ok)));
  ASSERT_GT(peer.port(), 0);
  NvHTTP http(NvAddress(QStringLiteral("127.0.0.1"), 1), static_cast<unsigned short>(peer.port()), m_Host.pinned, true);

  STREAM_CONFIGURATION config;
  QbInitializeStreamConfiguration(&config);
  config.width = 1280;
  config.height = 720;
  config.fps = 120;
  config.audioConfiguration = AUDIO_CONFIGURATION_51_SURROUND;
  config.supportedVideoFormats = VIDEO_FORMAT_H265_MAIN10;
  for (int i = 0; i < 16; i++) {
    config.remoteInputAesKey[i] = static_cast<uint8_t>(i * 17);
  }
  const uint8_t iv[4] = {0x80, 0x00, 0x00, 0x01};
  std::copy(iv, iv + 4, config.remoteInputAesIv);

  QString sessionUrl;
  http.startApp(QStringLiteral("launch"), false, 42, &config, true, false, 3, true, sessionUrl);
  EXPECT_EQ(sessionUrl, "rtsp://127.0.0.1:48010");

  config.supportedVideoFormats = VIDEO_FORMAT_H264;
  http.startApp(QStringLiteral("resume"), false, 42, &config, false, true, 0, false, sessionUrl);
  EXPECT_TRUE(sessionUrl.isNull());

  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string id = IdentityManager::get()->getUniqueId().toStdString();
  EXPECT_TRUE(std::regex_match(
      requests[0],
      std::regex("/launch\\?uniqueid=" + id +
                 "&uuid=[0-9a-f]{32}&appid=42&mode=1280x720x120&additionalStates=1&sops=1"
                 "&rikey=00112233445566778899aabbccddeeff&rikeyid=-2147483647"
                 "&hdrMode=1&clientHdrCapVersion=0&clientHdrCapSupportedFlagsInUint32=0"
                 "&clientHdrCapMetaDataId=NV_STATIC_METADATA_TYPE_1&clientHdrCapDisplayData=0x0x0x0x0x0x0x0x0x0x0"
                 "&localAudioPlayMode=0&surroundAudioInfo=4128774&remoteControllersBitmap=3&gcmap=3&gcpersist=1"
                 "&corever=1")))
      << requests[0];
  EXPECT_TRUE(std::regex_match(requests[1], std::regex("/resume\\?uniqueid=" + id +
                                                       "&uuid=[0-9a-f]{32}&appid=42&mode=1280x720x120&additionalStates=1"
                                                       "&sops=0&rikey=[0-9a-f]{32}&rikeyid=-2147483647"
                                                       "&localAudioPlayMode=1&surroundAudioInfo=4128774"
                                                       "&remoteControllersBitmap=0&gcmap=0&gcpersist=0&corever=1")))
      << requests[1];

  // Mjolnir host software gets 0 for a frame rate above 60.
  EXPECT_NE(NvHTTP::launchArguments(true, 1, config, false, false, 0, false).indexOf(QLatin1String("&mode=1280x720x0&")),
            -1);
  config.fps = 60;
  EXPECT_NE(NvHTTP::launchArguments(true, 1, config, false, false, 0, false).indexOf(QLatin1String("&mode=1280x720x60&")),
            -1);
}

TEST_F(ScriptedHost, ACancelWhoseAppStillRunsIs599)
{
  tp_test::GamestreamPeer busy(tlsConfig(route("/cancel", k_Ok) + "," +
                                         route("/serverinfo", "<root status_code=\"200\"><state>X_SERVER_BUSY</state>"
                                                              "<currentgame>5</currentgame></root>")));
  tp_test::GamestreamPeer free(tlsConfig(route("/cancel", k_Ok) + "," +
                                         route("/serverinfo", "<root status_code=\"200\"><state>X_SERVER_FREE</state>"
                                                              "<currentgame>5</currentgame></root>")));
  ASSERT_GT(busy.port(), 0);
  ASSERT_GT(free.port(), 0);
  NvHTTP stillRunning(NvAddress(QStringLiteral("127.0.0.1"), 1), static_cast<unsigned short>(busy.port()), m_Host.pinned,
                      true);
  try {
    stillRunning.quitApp();
    ADD_FAILURE() << "no exception";
  } catch (const GfeHttpResponseException& e) {
    EXPECT_EQ(e.getStatusCode(), 599);
    EXPECT_TRUE(e.getStatusMessage().isEmpty());
  }
  NvHTTP quit(NvAddress(QStringLiteral("127.0.0.1"), 1), static_cast<unsigned short>(free.port()), m_Host.pinned, true);
  EXPECT_NO_THROW(quit.quitApp());
}

TEST_F(ScriptedHost, AnAppListThePlayerCannotReadEndsTheProbeWithAMessage)
{
  tp_test::GamestreamPeer peer(
      tlsConfig(route("/serverinfo", "<root status_code=\"200\"><PairStatus>1</PairStatus></root>") + "," +
                route("/applist", "<root status_code=\"200\"><App><AppTitle>A</AppTitle></App><App><ID>2</ID></App></root>")));
  ASSERT_GT(peer.port(), 0);
  PlayerOptions options;
  options.host = QStringLiteral("127.0.0.1");
  options.httpsPort = static_cast<std::uint16_t>(peer.port());
  options.httpPort = 1;
  const PlayerLauncher::ProbeResult result = PlayerLauncher::probeHost(options, m_Host.pinned);
  EXPECT_EQ(result.exitCode, PlayerStatus::ExitHostUnreachable);
  EXPECT_EQ(result.message, "Unable to fetch the app list: Invalid applist XML");
}
