#include "tls_web_server.h"

#include "kept_state.h"
#include "log_capture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSettings>
#include <QSslCertificate>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

namespace tp_backend_test {

TestCa::TestCa(const tp_test::TempDir& dir)
    : ca(dir.file("ca.pem")), cert(dir.file("server.pem")), key(dir.file("server.key"))
{
  const std::string caKey = dir.file("ca.key");
  const std::string request = dir.file("server.csr");
  const std::string ext = dir.file("server.ext");
  // Made once per build tree and kept (kept_state.h), so for ten years rather than a day.
  const auto make = [&] {
    tp_test::writeFile(ext, "subjectAltName=IP:127.0.0.1\n");
    const std::vector<std::vector<std::string>> steps = {
        {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "3650", "-subj", "/CN=Test Root",
         "-keyout", caKey, "-out", ca},
        {"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", request},
        {"openssl", "x509", "-req", "-in", request, "-CA", ca, "-CAkey", caKey, "-CAcreateserial", "-days", "3650",
         "-extfile", ext, "-out", cert},
    };
    for (const auto& step : steps) {
      const tp_test::RunResult result = tp_test::run(step);
      if (result.status != 0) {
        ADD_FAILURE() << result.err;
        return false;
      }
    }
    return true;
  };
  ok = test::take_kept_or_make(test::nth_kept_set("test-ca", ""),
                               {{"ca.pem", ca}, {"server.pem", cert}, {"server.key", key}}, make);
}

TrustOnly::TrustOnly(const std::string& caFile) : m_Saved(QSslConfiguration::defaultConfiguration())
{
  QSslConfiguration config = m_Saved;
  config.setCaCertificates(QSslCertificate::fromPath(QString::fromStdString(caFile)));
  QSslConfiguration::setDefaultConfiguration(config);
}

TrustOnly::~TrustOnly()
{
  QSslConfiguration::setDefaultConfiguration(m_Saved);
}

WebServer::WebServer(const TestCa& ca, const std::string& root)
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

WebServer::~WebServer()
{
  if (m_Pid > 0) {
    kill(m_Pid, SIGTERM);
    tp_test::waitFor(m_Pid, 10000);
  }
}

std::string WebServer::output() const
{
  return tp_test::readFile(m_Dir.file("out")) + tp_test::readFile(m_Dir.file("err"));
}

CountingServer::CountingServer()
{
  m_Server.listen(QHostAddress::LocalHost, 0);
  QObject::connect(&m_Server, &QTcpServer::newConnection, [this] {
    while (QTcpSocket* socket = m_Server.nextPendingConnection()) {
      m_Arrivals++;
      delete socket;
    }
  });
}

std::string okReply(const std::string& body, const std::string& contentType)
{
  return "HTTP/1.1 200 OK\r\nContent-Type: " + contentType + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

bool waitUntil(const std::function<bool()>& condition)
{
  QDeadlineTimer deadline(20000);
  while (!condition() && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return condition();
}

void startWithUnusableServerSettings(const char* key, const std::string& port, const std::function<void()>& start)
{
  const std::vector<std::string> settings = {"",
                                             "https://127.0.0.1:" + port,
                                             "127.0.0.1:" + port + "/other",
                                             "someone@127.0.0.1:" + port,
                                             "127.0.0.1:" + port + "?x=1",
                                             "127.0.0.1:notaport"};
  for (const std::string& setting : settings) {
    SCOPED_TRACE(setting);
    QSettings store;
    if (setting.empty()) {
      store.remove(QLatin1String(key));
    } else {
      store.setValue(QLatin1String(key), QString::fromStdString(setting));
    }
    LogCapture log;
    start();
    EXPECT_EQ(log.at(QtWarningMsg).size(), setting.empty() ? 0u : 1u);
  }
}

} // namespace tp_backend_test
