#include "engine_log.h"

#include <span>

namespace link_client::engine {

void log_engine(const link_proto::log_fn_t& log, link_proto::log_level_e level, std::string_view message,
                std::initializer_list<link_proto::log_field_t> fields)
{
  if (log) {
    log(LOG_TARGET, level, message, std::span<const link_proto::log_field_t>(fields.begin(), fields.size()));
  }
}

} // namespace link_client::engine
