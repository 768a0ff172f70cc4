// The compatibility download from `openssl s_server` on loopback, trusted through a CA made
// for the test alone: the stored text, a failed download, a refused downgrade redirect, the
// one request of a run, and the unset web server setting.

#include "compatfetcher.h"
#include "log_capture.h"
#include "support.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSettings>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

using tp_backend_test::LogCapture;

namespace {

constexpr const char* k_Latest = "latestsupportedversion-v1";

// A CA and a server certificate for 127.0.0.1 signed by it, made with the openssl program.
struct TestCa {
  explicit TestCa(const tp_test::TempDir& dir)
      : ca(dir.file("ca.pem")), cert(dir.file("server.pem")), key(dir.file("server.key"))
  {
    const std::string caKey = dir.file("ca.key");
    const std::string request = dir.file("server.csr");
    const std::string ext = dir.file("server.ext");
    tp_test::writeFile(ext, "subjectAltName=IP:127.0.0.1\n");
    const std::vector<std::vector<std::string>> steps = {
        {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=Test Root", "-keyout",
         caKey, "-out", ca},
        {"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", request},
        {"openssl", "x509", "-req", "-in", request, "-CA", ca, "-CAkey", caKey, "-CAcreateserial", "-days", "1",
         "-extfile", ext, "-out", cert},
    };
    for (const auto& step : steps) {
      const tp_test::RunResult result = tp_test::run(step);
      if (result.status != 0) {
        ADD_FAILURE() << result.err;
        return;
      }
    }
    ok = true;
  }
  std::string ca, cert, key;
  bool ok = false;
};

// Trusts the test CA alone while it lives.
class TrustOnly {
public:
  explicit TrustOnly(const std::string& caFile) : m_Saved(QSslConfiguration::defaultConfiguration())
  {
    QSslConfiguration config = m_Saved;
    config.setCaCertificates(QSslCertificate::fromPath(QString::fromStdString(caFile)));
    QSslConfiguration::setDefaultConfiguration(config);
  }
  ~TrustOnly() { QSslConfiguration::setDefaultConfiguration(m_Saved); }

private:
  QSslConfiguration m_Saved;
};

// `openssl s_server -HTTP` serving the files of a folder as whole replies (status line and
// headers included). Its -WWW form writes no length and closes late, which would make every
// download here wait for the server rather than for its reply.
class WebServer {
public:
  WebServer(const TestCa& ca, const std::string& root)
  {
    tp_test::RunOptions options;
    options.cwd = root;
    m_Pid = tp_test::spawn({"openssl", "s_server", "-HTTP", "-accept", "127.0.0.1:0", "-cert", ca.cert, "-key", ca.key},
                           options, m_Dir.file("out"), m_Dir.file("err"));
    for (int i = 0; i < 500 && m_Port == 0; i++) {
      const std::string out = tp_test::readFile(m_Dir.file("out"));
      const auto at = out.find("ACCEPT 127.0.0.1:");
      if (at != std::string::npos && out.find('\n', at) != std::string::npos) {
        m_Port = std::stoi(out.substr(at + 17));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
  }
  ~WebServer()
  {
    if (m_Pid > 0) {
      kill(m_Pid, SIGTERM);
      tp_test::waitFor(m_Pid, 10000);
    }
  }
  int port() const { return m_Port; }
  // Its output, for failure messages.
  std::string output() const { return tp_test::readFile(m_Dir.file("out")) + tp_test::readFile(m_Dir.file("err")); }

private:
  tp_test::TempDir m_Dir;
  int m_Pid = -1;
  int m_Port = 0;
};

// A loopback listener that counts the connections made to it and drops them.
class CountingServer {
public:
  CountingServer()
  {
    m_Server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&m_Server, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = m_Server.nextPendingConnection()) {
        m_Arrivals++;
        delete socket;
      }
    });
  }
  int port() const { return m_Server.serverPort(); }
  int arrivals() const { return m_Arrivals; }

private:
  QTcpServer m_Server;
  int m_Arrivals = 0;
};

// Runs the event loop until the condition holds or 20 seconds have passed.
bool waitUntil(const std::function<bool()>& condition)
{
  QDeadlineTimer deadline(20000);
  while (!condition() && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return condition();
}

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
  void serve(const std::string& body)
  {
    serveReply("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n\r\n" + body);
  }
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
  ASSERT_EQ(
      tp_test::run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", selfKey, "-out", selfSigned})
          .status,
      0);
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
  // Unset, then texts that are more than a host and a port.
  const std::vector<std::string> settings = {"",
                                             "https://127.0.0.1:" + port,
                                             "127.0.0.1:" + port + "/other",
                                             "someone@127.0.0.1:" + port,
                                             "127.0.0.1:" + port + "?x=1",
                                             "127.0.0.1:notaport"};
  CompatFetcher fetcher;
  for (const std::string& setting : settings) {
    SCOPED_TRACE(setting);
    QSettings settingsStore;
    if (setting.empty()) {
      settingsStore.remove(QLatin1String(CompatFetcher::k_ServerKey));
    } else {
      settingsStore.setValue(QLatin1String(CompatFetcher::k_ServerKey), QString::fromStdString(setting));
    }
    LogCapture log;
    fetcher.start();
    EXPECT_EQ(log.at(QtWarningMsg).size(), setting.empty() ? 0u : 1u);
  }

  // Still ready: a usable setting now gets its one download.
  serve("6.1.0.0\n");
  WebServer server(m_Ca, m_Root);
  ASSERT_NE(server.port(), 0);
  useServer(server.port());
  fetcher.start();
  ASSERT_TRUE(waitUntil([&] { return stored().toString() == QStringLiteral("6.1.0.0"); }));
  EXPECT_EQ(listener.arrivals(), 0);
}
