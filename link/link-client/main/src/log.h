#pragma once
// The program's log: structured events (a target, a level, a fixed message, named fields) let
// through by the filter of TALLOWFEN_LINK_LOG and written one line each to standard error.
// Standard output is for machine lines only, so nothing here ever writes there.

#include "log_filter.h"

#include "link_proto/log.h"

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace link_client {

using log_field_t = link_proto::log_field_t;

// The targets of the program's own events.
inline constexpr std::string_view target_main = "tallowfen_link_client";
inline constexpr std::string_view target_tunnel = "link_client::tunnel";
inline constexpr std::string_view target_engine = "link_client::engine";

// Installs the one process-wide sink with this filter. False when one is installed already.
bool install_log(log_filter_t filter);

bool log_enabled(std::string_view target, log_level_e level);

void log_event(std::string_view target, log_level_e level, std::string_view message,
               std::span<const log_field_t> fields);
inline void log_event(std::string_view target, log_level_e level, std::string_view message,
                      std::initializer_list<log_field_t> fields = {}) {
  log_event(target, level, message, std::span<const log_field_t>{fields.begin(), fields.size()});
}

// What the libraries' records go through: the same filter and sink.
link_proto::log_fn_t library_log();

// The part of a line after the stamp and the level: the message, then " name=value" for each
// field. Line breaks and other controls are escaped so that an event stays one line; a value
// that is empty or holds blanks, quotes, "=" or controls is quoted.
std::string log_text(std::string_view message, std::span<const log_field_t> fields);

} // namespace link_client
