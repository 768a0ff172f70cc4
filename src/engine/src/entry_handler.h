#pragma once
// The engine's commands, the lifetime requests other modules use to stop or restart the
// engine, and the publisher lines logged at start.

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace lifetime {
extern char** argv;
extern std::atomic_int desired_exit_code;

// Stores code (the first non-zero request wins) and delivers SIGINT to the process.
// With async false it never returns.
void exit_brindlow(int code, bool async);

// Ends the process at once.
[[noreturn]] void debug_trap();

char** get_argv();
} // namespace lifetime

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
