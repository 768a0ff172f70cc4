#pragma once
// Which log events are written: comma-separated directives, each a level ("debug") or a
// target and a level ("link_client::engine=debug"). The most specific directive whose target
// matches an event's target decides; an event no directive matches is not written.

#include "link_proto/log.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace link_client {

using log_level_e = link_proto::log_level_e;

class log_filter_t {
public:
  // None when any directive cannot be read. The empty text is a filter without directives.
  static std::optional<log_filter_t> parse(std::string_view text);
  // The filter of the environment variable's value: "info" when it is not set (null), is not
  // UTF-8 or does not parse.
  static log_filter_t from_variable(const char* value);

  bool allows(std::string_view target, log_level_e level) const;

private:
  struct directive_t {
    std::string target;             // empty for a bare level, which matches every target
    std::optional<log_level_e> max; // none for "off"
  };
  std::vector<directive_t> directives_;
};

} // namespace link_client
