#include "peer.h"

#include <chrono>
#include <csignal>
#include <sstream>
#include <thread>

namespace tp_test {

GamestreamPeer::GamestreamPeer(const std::string& configJson)
{
  writeFile(m_Dir.file("config.json"), configJson);
  m_Pid = spawn({"/usr/bin/python3", TP_PEER_SCRIPT, m_Dir.file("config.json")}, RunOptions(), m_Dir.file("out"),
                m_Dir.file("err"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (m_Port == 0 && std::chrono::steady_clock::now() < deadline) {
    const std::string out = readFile(m_Dir.file("out"));
    const auto at = out.find("PORT ");
    const auto end = out.find('\n', at);
    if (at != std::string::npos && end != std::string::npos) {
      m_Port = std::stoi(out.substr(at + 5, end - at - 5));
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

GamestreamPeer::~GamestreamPeer()
{
  if (m_Pid > 0) {
    kill(m_Pid, SIGTERM);
    waitFor(m_Pid, 10000);
  }
}

std::vector<std::string> GamestreamPeer::events() const
{
  std::vector<std::string> lines;
  std::istringstream in(readFile(m_Dir.file("out")));
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> GamestreamPeer::requests() const
{
  std::vector<std::string> targets;
  for (const std::string& line : events()) {
    if (line.rfind("REQUEST ", 0) == 0) {
      targets.push_back(line.substr(line.find(' ', 8) + 1));
    }
  }
  return targets;
}

int GamestreamPeer::connections() const
{
  int count = 0;
  for (const std::string& line : events()) {
    count += line.rfind("CONNECT ", 0) == 0 ? 1 : 0;
  }
  return count;
}

std::string jsonString(const std::string& text)
{
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\n': out += "\\n"; break;
    default: out += c;
    }
  }
  return out + "\"";
}

} // namespace tp_test
