#include "netns_lab.h"

#include "support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tp_test {

namespace {

bool sh(const std::vector<std::string>& argv)
{
  const RunResult r = run(argv);
  EXPECT_EQ(r.status, 0) << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << ": " << r.err;
  return r.status == 0;
}

} // namespace

InNamespace::InNamespace(const std::string& ns)
{
  m_Own = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  const int target = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
  m_Ok = m_Own >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
  if (target >= 0) {
    close(target);
  }
}

InNamespace::~InNamespace()
{
  if (m_Own >= 0) {
    setns(m_Own, CLONE_NEWNET);
    close(m_Own);
  }
}

NamespacePair::NamespacePair(const std::string& tag, const std::string& playerIp, const std::string& farIp)
    : m_Player(tag + "p" + std::to_string(getpid())), m_Far(tag + "f" + std::to_string(getpid()))
{
  for (const std::string& ns : {m_Player, m_Far}) {
    m_Ok = m_Ok && sh({"ip", "netns", "add", ns}) && sh({"ip", "-n", ns, "link", "set", "lo", "up"});
  }
  const std::string playerIf = tag + "a0";
  const std::string farIf = tag + "f0";
  m_Ok = m_Ok && sh({"ip", "link", "add", playerIf, "netns", m_Player, "type", "veth", "peer", "name", farIf, "netns", m_Far}) &&
         sh({"ip", "-n", m_Player, "addr", "add", playerIp + "/24", "dev", playerIf}) &&
         sh({"ip", "-n", m_Far, "addr", "add", farIp + "/24", "dev", farIf}) &&
         sh({"ip", "-n", m_Player, "link", "set", playerIf, "up"}) && sh({"ip", "-n", m_Far, "link", "set", farIf, "up"});
}

NamespacePair::~NamespacePair()
{
  run({"ip", "netns", "del", m_Player});
  run({"ip", "netns", "del", m_Far});
}

ConnectionTestPeer::ConnectionTestPeer(std::string ns, std::string outputPrefix)
    : m_Ns(std::move(ns)), m_OutputPrefix(std::move(outputPrefix))
{
}

ConnectionTestPeer::~ConnectionTestPeer() { stop(); }

bool ConnectionTestPeer::start(const std::string& tcpPorts, const std::string& udpPorts)
{
  stop();
  InNamespace far(m_Ns);
  if (!far.ok()) {
    ADD_FAILURE() << "cannot enter " << m_Ns;
    return false;
  }
  m_Out = m_OutputPrefix + std::to_string(++m_Runs);
  m_Pid = spawn({"/usr/bin/python3", TP_NETNS_PEER_SCRIPT, "listen", tcpPorts, udpPorts, "echo"}, RunOptions(), m_Out,
                m_Out + ".err");
  return waitForText(m_Out, "READY\n");
}

int ConnectionTestPeer::connections() const { return static_cast<int>(countOf(readFile(m_Out), "TCP ")); }

void ConnectionTestPeer::stop()
{
  if (m_Pid > 0) {
    kill(m_Pid, SIGTERM);
    waitFor(m_Pid, 10000);
    m_Pid = -1;
  }
}

bool waitForText(const std::string& file, const std::string& text)
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (readFile(file).find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << file << ": " << readFile(file) << readFile(file + ".err");
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

} // namespace tp_test
