#pragma once
// The tunnel's log records as a test sees them, with a wait for one to come.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "link_proto/log.h"

namespace tunnel_test {

struct log_record_t {
  std::string target;
  link_proto::log_level_e level;
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;
};

class log_recorder_t {
public:
  link_proto::log_fn_t fn();
  std::vector<log_record_t> records() const;
  std::vector<std::string> messages() const;
  // Waits until a record with this message is there.
  bool wait_for(const std::string& message,
                std::chrono::seconds timeout = std::chrono::seconds(30)) const;

private:
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_added;
  std::vector<log_record_t> m_records;
};

} // namespace tunnel_test
