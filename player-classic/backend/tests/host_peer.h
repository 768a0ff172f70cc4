#pragma once
// The scripted GameStream host of peers/host_peer.py, run for one test: its configuration as a
// JSON text (the keys are described at the top of the script), its two ports, its certificate
// and the events it wrote.

#include "support.h"

#include <string>
#include <vector>

namespace tp_backend_test {

class HostPeer {
public:
  // The peer is listening (or failed to start: ports 0) when this returns.
  explicit HostPeer(const std::string& configJson);
  ~HostPeer();
  HostPeer(const HostPeer&) = delete;
  HostPeer& operator=(const HostPeer&) = delete;

  int httpPort() const { return m_HttpPort; }
  int httpsPort() const { return m_HttpsPort; }
  // The host certificate it serves, as PEM.
  std::string certPem() const;
  std::vector<std::string> events() const;
  // "<scheme> <target>" of every request in arrival order.
  std::vector<std::string> requests() const;
  // The targets of the requests to one path ("/pair", say), in arrival order.
  std::vector<std::string> requestsTo(const std::string& path) const;
  // What the peer wrote to its standard error, for failure messages.
  std::string errors() const;

private:
  tp_test::TempDir m_Dir;
  int m_Pid = -1;
  int m_HttpPort = 0;
  int m_HttpsPort = 0;
};

} // namespace tp_backend_test
