#pragma once
// Shared by the configuration's own source files; other modules include config.h.

#include <string>
#include <string_view>

#include "config/config.h"

namespace config {

// The application data folder as text, taken once.
const std::string& appdata_text();

// Says why the configuration was rejected: on standard error, since logging may not run
// yet, and in the log at fatal.
void report_rejection(std::string_view reason);

// Walks the option table in its fixed order; throws (std::filesystem::filesystem_error)
// when a folder or the apps file cannot be made.
void apply_options(option_map_t& vars);

} // namespace config
