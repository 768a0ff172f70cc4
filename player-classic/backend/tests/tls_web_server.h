#pragma once
// A web server on loopback for the outside-endpoint downloads: `openssl s_server` with a
// certificate from a CA made for the test alone, which the process trusts instead of the
// system store, and a plain listener that counts the connections it gets.

#include "support.h"

#include <QSslConfiguration>
#include <QTcpServer>

#include <functional>
#include <string>

namespace tp_backend_test {

// A CA and a server certificate for 127.0.0.1 signed by it, made with the openssl program.
struct TestCa {
  explicit TestCa(const tp_test::TempDir& dir);
  std::string ca, cert, key;
  bool ok = false;
};

// Trusts the test CA alone while it lives.
class TrustOnly {
public:
  explicit TrustOnly(const std::string& caFile);
  ~TrustOnly();
  TrustOnly(const TrustOnly&) = delete;
  TrustOnly& operator=(const TrustOnly&) = delete;

private:
  QSslConfiguration m_Saved;
};

// `openssl s_server -HTTP` serving the files of a folder as whole replies (status line and
// headers included). Its -WWW form writes no length and closes late, which would make every
// download wait for the server rather than for its reply.
class WebServer {
public:
  WebServer(const TestCa& ca, const std::string& root);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;
  // 0 when it did not start.
  int port() const { return m_Port; }
  // Its output, for failure messages.
  std::string output() const;

private:
  tp_test::TempDir m_Dir;
  int m_Pid = -1;
  int m_Port = 0;
};

// A loopback listener that counts the connections made to it and drops them.
class CountingServer {
public:
  CountingServer();
  int port() const { return m_Server.serverPort(); }
  int arrivals() const { return m_Arrivals; }

private:
  QTcpServer m_Server;
  int m_Arrivals = 0;
};

// A whole reply of status 200 with this body.
std::string okReply(const std::string& body, const std::string& contentType);

// Runs the event loop until the condition holds or 20 seconds have passed.
bool waitUntil(const std::function<bool()>& condition);

// Unset, then texts that are more than a host and a port, stored in turn under `key`: `start`
// runs with each, which gives one warning for each text and none while the key is unset.
void startWithUnusableServerSettings(const char* key, const std::string& port, const std::function<void()>& start);

} // namespace tp_backend_test
