#include "entry_handler.h"

#include <csignal>
#include <signal.h>
#include <unistd.h>
#include <thread>

#include "config.h"
#include "httpcommon.h"
#include "logging.h"
#include "network.h"
#include "platform/common.h"
#include "version.h"

namespace lifetime {
char** argv = nullptr;
std::atomic_int desired_exit_code{0};

void exit_brindlow(int code, bool async) {
  int expected = 0;
  desired_exit_code.compare_exchange_strong(expected, code);
  // Every thread blocks SIGINT; the engine's signal thread picks it up and runs the
  // same handler body as for a signal from outside.
  ::kill(::getpid(), SIGINT);
  if (async) {
    return;
  }
  while (true) {
    std::this_thread::sleep_for(std::chrono::seconds{1});
  }
}

void debug_trap() {
  std::raise(SIGTRAP);
  // SIGTRAP may be blocked or handled by a debugger; never return from here.
  std::abort();
}

char** get_argv() { return argv; }
} // namespace lifetime

namespace args {
int creds(const char* name, int argc, char** argv) {
  if (argc < 2 || std::string_view{argv[0]} == "help" || std::string_view{argv[1]} == "help") {
    help(name);
    return 0;
  }
  http::save_user_creds(config::brindlow.credentials_file, argv[0], argv[1], false);
  return 0;
}

int help(const char* name) {
  logging::print_help(name);
  return 0;
}

int version() {
  // The version line was logged at start-up already.
  return 0;
}
} // namespace args

const std::map<std::string_view, cmd_func_t> cmd_to_func{
  {"creds", &args::creds},
  {"help", [](const char* name, int, char**) { return args::help(name); }},
  {"version", [](const char*, int, char**) { return args::version(); }},
};

void log_publisher_data() {
  TF_LOG(info) << "Package Publisher: " << "Third Party Publisher";
  TF_LOG(info) << "Publisher Website: " << "";
  TF_LOG(info) << "Get support: " << TF_SUPPORT_URL;
}

std::string get_launch_ui_url(const std::optional<std::string>& path) {
  auto url = "https://" + net::get_bind_address_url_host() + ":" + std::to_string(net::map_port(1));
  if (path) {
    url += *path;
  }
  return url;
}

void launch_ui(const std::optional<std::string>& path) { platf::open_url(get_launch_ui_url(path)); }
