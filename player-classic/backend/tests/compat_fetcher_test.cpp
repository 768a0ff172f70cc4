// The compatibility download from `openssl s_server` on loopback, trusted through a CA made
// for the test alone: the stored text, a failed download, a refused downgrade redirect, the
// one request of a run, and the unset web server setting.

#include "compatfetcher.h"
#include "kept_certificate.h"
#include "log_capture.h"
#include "tls_web_server.h"

#include <QSettings>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

using tp_backend_test::CountingServer;
using tp_backend_test::startWithUnusableServerSettings;
using tp_backend_test::LogCapture;
using tp_backend_test::TestCa;
using tp_backend_test::TrustOnly;
using tp_backend_test::waitUntil;
using tp_backend_test::WebServer;

namespace {

constexpr const char* k_Latest = "latestsupportedversion-v1";

class CompatFetch : public testing::Test {
protected:
  void SetUp() override
  {
    ASSERT_TRUE(m_Ca.ok);
    std::filesystem::create_directories(m_Root + "/compatibility");
    QSettings().remove(QLatin1String(k_Latest));
  }
  void TearDown() override
  {
    QSettings settings;
    settings.remove(QLatin1String(CompatFetcher::k_ServerKey));
    settings.remove(QLatin1String(k_Latest));
  }
  // The list's reply: a whole reply, or a 200 with this body.
  void serveReply(const std::string& reply) { tp_test::writeFile(m_Root + "/compatibility/v1", reply); }
  void serve(const std::string& body) { serveReply(tp_backend_test::okReply(body, "text/plain")); }
  static void useServer(int port)
  {
    QSettings().setValue(QLatin1String(CompatFetcher::k_ServerKey), QStringLiteral("127.0.0.1:%1").arg(port));
  }
  static QVariant stored() { return QSettings().value(QLatin1String(k_Latest)); }

  tp_test::TempDir m_Dir;
  TestCa m_Ca{m_Dir};
  TrustOnly m_Trust{m_Ca.ca};
  std::string m_Root = m_Dir.file("www");
};

} // namespace

TEST_F(CompatFetch, TheVersionIsStoredTrimmedAndASecondStartSendsNothing)
{
  const std::pair<std::string, QString> cases[] = {{"3.23.0.74\n", "3.23.0.74"}, {"  4.0.1\r\n\n", "4.0.1"}, {"", ""}};
  for (const auto& [body, expected] : cases) {
    SCOPED_TRACE(body);
    serve(body);
    WebServer server(m_Ca, m_Root);
    ASSERT_NE(server.port(), 0);
    useServer(server.port());
    QSettings().setValue(QLatin1String(k_Latest), QStringLiteral("1.0"));

    LogCapture log;
    CompatFetcher fetcher;
    fetcher.start();
    ASSERT_TRUE(waitUntil([&] { return stored().toString() != QStringLiteral("1.0"); })) << server.output();
    EXPECT_EQ(stored().toString(), expected);
    EXPECT_TRUE(log.contains(QtInfoMsg, "Latest supported GFE server: \"" + expected.toStdString() + "\""));

    // The spent fetcher would connect to the listener it now reads from the setting; a
    // fresh one, started after it, downloads meanwhile from the web server.
    CountingServer listener;
    useServer(listener.port());
    fetcher.start();
    useServer(server.port());
    serve("9.9.9.9\n");
    CompatFetcher fresh;
    fresh.start();
    ASSERT_TRUE(waitUntil([&] { return stored().toString() == QStringLiteral("9.9.9.9"); }));
    EXPECT_EQ(listener.arrivals(), 0);
  }
}

TEST_F(CompatFetch, AFailedDownloadKeepsTheStoredVersionAndSpendsTheFetcher)
{
  // A server whose certificate no trusted CA signed.
  const std::string selfSigned = m_Dir.file("self.pem");
  const std::string selfKey = m_Dir.file("self.key");
  ASSERT_TRUE(test::kept_certificate("127.0.0.1", selfKey, selfSigned, {"-addext", "subjectAltName=IP:127.0.0.1"}));
  TestCa untrusted = m_Ca;
  untrusted.cert = selfSigned;
  untrusted.key = selfKey;

  struct Case {
    const char* name;
    const TestCa* ca; // null: nothing listens
    bool found;
    const char* error;
  };
  const Case cases[] = {
      {"nothing listens", nullptr, true, "ConnectionRefusedError"},
      {"not found", &m_Ca, false, "ContentNotFoundError"},
      {"untrusted certificate", &untrusted, true, "SslHandshakeFailedError"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.found) {
      serve("5.0.0.1\n");
    } else {
      serveReply("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }
    int port = 0;
    std::unique_ptr<WebServer> server;
    if (c.ca != nullptr) {
      server = std::make_unique<WebServer>(*c.ca, m_Root);
      port = server->port();
      ASSERT_NE(port, 0);
    } else {
      QTcpServer closed;
      ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
      port = closed.serverPort();
    }
    useServer(port);
    QSettings().setValue(QLatin1String(k_Latest), QStringLiteral("3.20.1.0"));

    LogCapture log;
    CompatFetcher fetcher;
    fetcher.start();
    const std::string warning = std::string("Failed to download latest compatibility data: ") + c.error;
    ASSERT_TRUE(waitUntil([&] { return !log.at(QtWarningMsg).empty(); }));
    EXPECT_TRUE(log.contains(QtWarningMsg, warning)) << log.at(QtWarningMsg).front();
    EXPECT_EQ(stored().toString(), QStringLiteral("3.20.1.0"));

    // Spent all the same: of it and a fresh fetcher started after it, only the fresh one
    // reaches the listener.
    CountingServer listener;
    useServer(listener.port());
    fetcher.start();
    CompatFetcher probe;
    probe.start();
    ASSERT_TRUE(waitUntil([&] { return listener.arrivals() > 0; }));
    EXPECT_EQ(listener.arrivals(), 1);
  }
}

TEST_F(CompatFetch, ARedirectFromHttpsToHttpIsRefused)
{
  // The plain server the redirect points at.
  CountingServer plain;
  serveReply("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:" + std::to_string(plain.port()) +
             "/compatibility/v1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  WebServer server(m_Ca, m_Root);
  ASSERT_NE(server.port(), 0);
  useServer(server.port());
  QSettings().setValue(QLatin1String(k_Latest), QStringLiteral("3.20.1.0"));

  LogCapture log;
  CompatFetcher fetcher;
  fetcher.start();
  ASSERT_TRUE(waitUntil([&] { return !log.at(QtWarningMsg).empty(); }));
  EXPECT_TRUE(log.contains(QtWarningMsg, "Failed to download latest compatibility data: InsecureRedirectError"))
      << log.at(QtWarningMsg).front();
  EXPECT_EQ(plain.arrivals(), 0);
  EXPECT_EQ(stored().toString(), QStringLiteral("3.20.1.0"));
}

TEST_F(CompatFetch, WithoutAUsableServerSettingNothingIsSentAndTheFetcherStaysReady)
{
  CountingServer listener;
  const std::string port = std::to_string(listener.port());
  CompatFetcher fetcher;
  startWithUnusableServerSettings(CompatFetcher::k_ServerKey, port, [&] { fetcher.start(); });

  // Still ready: a usable setting now gets its one download.
  serve("6.1.0.0\n");
  WebServer server(m_Ca, m_Root);
  ASSERT_NE(server.port(), 0);
  useServer(server.port());
  fetcher.start();
  ASSERT_TRUE(waitUntil([&] { return stored().toString() == QStringLiteral("6.1.0.0"); }));
  EXPECT_EQ(listener.arrivals(), 0);
}
