#include "tunnel/tunnel_log.h"

#include <span>

namespace link_client::tunnel {

void log(const log_fn_t& log_fn, log_level_e level, std::string_view message,
         std::initializer_list<log_field_t> fields) {
  if (log_fn) {
    log_fn(log_target, level, message, std::span<const log_field_t>(fields.begin(), fields.size()));
  }
}

} // namespace link_client::tunnel
