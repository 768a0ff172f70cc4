#pragma once
// What a session gives QbStartConnection, and a listener that records every callback, for
// the tests that run whole connections.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/qb_protocol.h"
#include "stub_host.h"

namespace conn_test {

extern const stub::bytes_t key;

// The recorded callbacks, in order: "starting 1", "complete 1", "failed 8 60", "started",
// "terminated -102", "rumble 0 1 2", ...
class recorder_t {
public:
  static recorder_t& get();
  void reset();
  void add(std::string event);
  std::vector<std::string> events() const;
  int count_prefix(const std::string& prefix) const;
  // Waits until an event starting with prefix was recorded.
  bool wait_for(const std::string& prefix, std::chrono::milliseconds timeout) const;

  // Blocks the motion-event callback until released (to line up queued callbacks).
  std::atomic<bool> hold_motion{false};

private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<std::string> events_;
};

// A connection callbacks table that records into recorder_t and logs into test_log.
CONNECTION_CALLBACKS callbacks();

struct connection_t {
  SERVER_INFORMATION info{};
  STREAM_CONFIGURATION config{};
  std::string address;
  std::string version;
  std::string url;

  connection_t(std::string address, std::string version, std::string url);
  int start(PCONNECTION_CALLBACKS cl = nullptr);
};

} // namespace conn_test
