#pragma once
// Log records of the engine side, through the program's callback.

#include "link_proto/log.h"

#include <initializer_list>
#include <string_view>

namespace link_client::engine {

inline constexpr std::string_view LOG_TARGET = "link_client::engine";

// One record under LOG_TARGET; no callback logs nothing.
void log_engine(const link_proto::log_fn_t& log, link_proto::log_level_e level, std::string_view message,
                std::initializer_list<link_proto::log_field_t> fields = {});

} // namespace link_client::engine
