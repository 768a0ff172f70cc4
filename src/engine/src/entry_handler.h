#pragma once
// The engine's commands and the publisher lines logged at start. The lifetime requests
// are in core/lifetime.h.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/lifetime.h"

namespace args {
int creds(const char* name, int argc, char** argv);
int help(const char* name);
int version();
} // namespace args

using cmd_func_t = int (*)(const char* name, int argc, char** argv);
extern const std::map<std::string_view, cmd_func_t> cmd_to_func;

void log_publisher_data();

// The web interface address ("https://host:port" of the local API, plus the optional path),
// and opening it with the desktop.
std::string get_launch_ui_url(const std::optional<std::string>& path = std::nullopt);
void launch_ui(const std::optional<std::string>& path = std::nullopt);
