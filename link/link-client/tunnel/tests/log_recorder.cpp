#include "log_recorder.h"

#include <algorithm>

namespace tunnel_test {

link_proto::log_fn_t log_recorder_t::fn() {
  return [this](std::string_view target, link_proto::log_level_e level, std::string_view message,
                std::span<const link_proto::log_field_t> fields) {
    log_record_t record{std::string(target), level, std::string(message), {}};
    for (const auto& field : fields) {
      record.fields.emplace_back(std::string(field.name), field.value);
    }
    {
      std::lock_guard lock(m_mutex);
      m_records.push_back(std::move(record));
    }
    m_added.notify_all();
  };
}

std::vector<log_record_t> log_recorder_t::records() const {
  std::lock_guard lock(m_mutex);
  return m_records;
}

std::vector<std::string> log_recorder_t::messages() const {
  std::vector<std::string> out;
  for (const auto& record : records()) {
    out.push_back(record.message);
  }
  return out;
}

bool log_recorder_t::wait_for(const std::string& message, std::chrono::seconds timeout) const {
  std::unique_lock lock(m_mutex);
  return m_added.wait_for(lock, timeout, [&] {
    return std::any_of(m_records.begin(), m_records.end(),
                       [&](const log_record_t& record) { return record.message == message; });
  });
}

} // namespace tunnel_test
