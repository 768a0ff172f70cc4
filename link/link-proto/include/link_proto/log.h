#pragma once
// The library logs through its caller: each program routes these records into its own logger.

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace link_proto {

enum class log_level_e { trace, debug, info, warn, error };

struct log_field_t {
  std::string_view name;
  std::string value;
};

// target (such as "link_proto::mux"), level, the fixed message, the named fields.
using log_fn_t = std::function<void(std::string_view target, log_level_e level, std::string_view message,
                                    std::span<const log_field_t> fields)>;

} // namespace link_proto
