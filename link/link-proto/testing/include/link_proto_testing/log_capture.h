#pragma once
// The library's log records as a test sees them.

#include "link_proto/log.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace link_proto::testing {

struct log_record_t {
  std::string target;
  log_level_e level = log_level_e::info;
  std::string message;
  std::map<std::string, std::string> fields;
};

class log_capture_t {
public:
  log_fn_t sink();
  std::vector<log_record_t> records() const;
  std::vector<log_record_t> with_message(const std::string& message) const;

private:
  struct shared_t {
    mutable std::mutex mutex;
    std::vector<log_record_t> records;
  };
  std::shared_ptr<shared_t> m_shared = std::make_shared<shared_t>();
};

} // namespace link_proto::testing
