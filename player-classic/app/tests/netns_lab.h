#pragma once
// Network namespaces of a test's own, so that what the player sends reaches only the test's
// peers: a thread moved into one, two joined by a veth pair, and the connection-test peer on
// the far side.

#include <string>

namespace tp_test {

// The calling thread in another network namespace for its lifetime; programs it starts and
// threads it makes meanwhile are there too.
class InNamespace {
public:
  explicit InNamespace(const std::string& ns);
  ~InNamespace();
  InNamespace(const InNamespace&) = delete;
  InNamespace& operator=(const InNamespace&) = delete;
  bool ok() const { return m_Ok; }

private:
  int m_Own = -1;
  bool m_Ok = false;
};

// Two namespaces, the player's side and the far side, joined by a veth pair with an address
// of a /24 on each end; both are deleted at the end. The tag (two letters) names them and
// their devices apart from other tests' labs.
class NamespacePair {
public:
  NamespacePair(const std::string& tag, const std::string& playerIp, const std::string& farIp);
  ~NamespacePair();
  NamespacePair(const NamespacePair&) = delete;
  NamespacePair& operator=(const NamespacePair&) = delete;

  bool ok() const { return m_Ok; }
  const std::string& player() const { return m_Player; }
  const std::string& far() const { return m_Far; }

private:
  std::string m_Player;
  std::string m_Far;
  bool m_Ok = true;
};

// The connection-test peer in a namespace: TCP listeners on the given ports (the reference
// port 443 among them, which the test resolves the service by) and a UDP echo on the others.
// Each start replaces the running peer; the last one is stopped at the end.
class ConnectionTestPeer {
public:
  ConnectionTestPeer(std::string ns, std::string outputPrefix);
  ~ConnectionTestPeer();
  ConnectionTestPeer(const ConnectionTestPeer&) = delete;
  ConnectionTestPeer& operator=(const ConnectionTestPeer&) = delete;

  bool start(const std::string& tcpPorts, const std::string& udpPorts);
  // The TCP connections the running peer accepted.
  int connections() const;

private:
  void stop();

  std::string m_Ns;
  std::string m_OutputPrefix;
  std::string m_Out;
  int m_Pid = -1;
  int m_Runs = 0;
};

// Waits up to 20 s for a text in a program's output file; a failure shows the file and its
// error file.
bool waitForText(const std::string& file, const std::string& text);

} // namespace tp_test
