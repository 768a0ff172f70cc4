#include "entry_handler.h"

#include "config/config.h"
#include "net/httpcommon.h"
#include "core/logging.h"
#include "net/network.h"
#include "platform/common.h"
#include "version.h"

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
