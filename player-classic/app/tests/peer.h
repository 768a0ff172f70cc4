#pragma once
// The scripted GameStream host of gamestream_peer.py, run for one test: its configuration as a
// JSON text, its port, and the events it saw (connections, TLS protocol, request targets).

#include "support.h"

#include <string>
#include <vector>

namespace tp_test {

class GamestreamPeer {
public:
  // `configJson` is the script's configuration; the peer is up (or failed) when this returns.
  explicit GamestreamPeer(const std::string& configJson);
  ~GamestreamPeer();
  GamestreamPeer(const GamestreamPeer&) = delete;
  GamestreamPeer& operator=(const GamestreamPeer&) = delete;

  int port() const { return m_Port; }
  // Its event lines so far.
  std::vector<std::string> events() const;
  // The request targets in arrival order.
  std::vector<std::string> requests() const;
  int connections() const;

private:
  TempDir m_Dir;
  int m_Pid = -1;
  int m_Port = 0;
};

// A JSON string literal of a text.
std::string jsonString(const std::string& text);

} // namespace tp_test
