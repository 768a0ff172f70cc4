#pragma once
// The tunnel's log records, under the target "link_client::tunnel", through the program's
// logger (a callback, so this module needs nothing of it).

#include <initializer_list>
#include <string_view>

#include "link_proto/log.h"

namespace link_client::tunnel {

inline constexpr std::string_view log_target = "link_client::tunnel";

using link_proto::log_field_t;
using link_proto::log_fn_t;
using link_proto::log_level_e;

void log(const log_fn_t& log_fn, log_level_e level, std::string_view message,
         std::initializer_list<log_field_t> fields = {});

} // namespace link_client::tunnel
