#include "host_peer.h"

#include "kept_state.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <csignal>
#include <sstream>
#include <thread>

namespace tp_backend_test {

HostPeer::HostPeer(const std::string& configJson)
{
  // The host's key is made once per build tree and kept: the n-th peer of a host name that
  // this process starts takes the n-th kept one, so the peers of one case still differ.
  QJsonObject config = QJsonDocument::fromJson(QByteArray::fromStdString(configJson)).object();
  const std::vector<test::kept_file_t> identity{{"key.pem", m_Dir.file("identity.key")},
                                                {"cert.pem", m_Dir.file("identity.pem")}};
  const std::string kept =
      test::nth_kept_set("host-peer", config.value(QStringLiteral("hostname")).toString(QStringLiteral("Peerhost")).toStdString());
  const bool taken = test::take_kept(kept, identity);
  config.insert(QStringLiteral("identity"),
                QJsonObject{{QStringLiteral("key"), QString::fromStdString(identity[0].path.string())},
                            {QStringLiteral("cert"), QString::fromStdString(identity[1].path.string())}});
  tp_test::writeFile(m_Dir.file("config.json"), QJsonDocument(config).toJson().toStdString());
  m_Pid = tp_test::spawn({"/usr/bin/python3", TP_HOST_PEER_SCRIPT, m_Dir.file("config.json")}, tp_test::RunOptions(),
                         m_Dir.file("out"), m_Dir.file("err"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (m_HttpPort == 0 && std::chrono::steady_clock::now() < deadline) {
    for (const std::string& line : events()) {
      std::istringstream fields(line);
      std::string word;
      if (fields >> word && word == "PORTS") {
        fields >> m_HttpPort >> m_HttpsPort;
      }
    }
    if (m_HttpPort == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  if (m_HttpPort != 0 && !taken) {
    test::keep(kept, identity);
  }
}

HostPeer::~HostPeer()
{
  if (m_Pid > 0) {
    kill(m_Pid, SIGTERM);
    tp_test::waitFor(m_Pid, 10000);
  }
}

std::string HostPeer::certPem() const
{
  return tp_test::readFile(m_Dir.file("host.pem"));
}

std::vector<std::string> HostPeer::events() const
{
  std::vector<std::string> lines;
  std::istringstream in(tp_test::readFile(m_Dir.file("out")));
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> HostPeer::requests() const
{
  std::vector<std::string> out;
  for (const std::string& line : events()) {
    if (line.rfind("REQUEST ", 0) == 0) {
      out.push_back(line.substr(8));
    }
  }
  return out;
}

std::vector<std::string> HostPeer::requestsTo(const std::string& path) const
{
  std::vector<std::string> out;
  for (const std::string& request : requests()) {
    const std::string target = request.substr(request.find(' ') + 1);
    if (target.substr(0, target.find('?')) == path) {
      out.push_back(target);
    }
  }
  return out;
}

std::string HostPeer::errors() const
{
  return tp_test::readFile(m_Dir.file("err"));
}

} // namespace tp_backend_test
