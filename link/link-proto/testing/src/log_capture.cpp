#include "link_proto_testing/log_capture.h"

namespace link_proto::testing {

log_fn_t log_capture_t::sink()
{
  return [shared = m_shared](std::string_view target, log_level_e level, std::string_view message,
                             std::span<const log_field_t> fields) {
    log_record_t record{std::string(target), level, std::string(message), {}};
    for (const auto& field : fields) {
      record.fields[std::string(field.name)] = field.value;
    }
    std::lock_guard lock(shared->mutex);
    shared->records.push_back(std::move(record));
  };
}

std::vector<log_record_t> log_capture_t::records() const
{
  std::lock_guard lock(m_shared->mutex);
  return m_shared->records;
}

std::vector<log_record_t> log_capture_t::with_message(const std::string& message) const
{
  std::vector<log_record_t> found;
  for (auto& record : records()) {
    if (record.message == message) {
      found.push_back(record);
    }
  }
  return found;
}

} // namespace link_proto::testing
