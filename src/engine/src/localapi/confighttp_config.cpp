// The configuration routes: read the configuration file, replace it whole, and the
// interface language. They work on the file; the running engine keeps its start-up values.
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "core/file_handler.h"
#include "core/logging.h"
#include "localapi/confighttp_admin.h"
#include "version.h"

namespace confighttp {

config_text_t build_config_text(const nlohmann::json& body) {
  config_text_t result;
  for (const auto& [name, value] : body.items()) {
    if (value.is_null() || (value.is_string() && value.get<std::string>().empty())) {
      continue;
    }
    const auto text = value.is_string() ? value.get<std::string>() : value.dump();
    // One option per line: a line break, "=" or "#" in a name, or a line break or an
    // unclosed list in a value, would add or change other options.
    auto line = config::set_config_option({}, name, text);
    if (!line) {
      result.refused = name;
      return result;
    }
    result.text += *line;
  }
  return result;
}

void getConfig(https_response_t response, https_request_t request) {
  handle_route(response, request, {}, [&] {
    nlohmann::json reply{{"status", true},
                         {"platform", "macos"},
                         {"version", TF_VERSION},
                         {"app_owns_tray", config::desktop_app_owns_tray()}};
    const auto options =
        config::parse_config(file_handler::read_file(config::brindlow.config_file));
    for (const auto& [name, value] : options) {
      reply[name] = value;
    }
    send_response(response, reply);
  });
}

void saveConfig(https_response_t response, https_request_t request) {
  handle_route(response, request, {.json_body = true, .csrf = true}, [&] {
    config_text_t built;
    try {
      const auto body = nlohmann::json::parse(request->body);
      // The whole configuration is an object of option names; anything else would write
      // made-up names (an array's indexes) or wipe the file.
      if (!body.is_object()) {
        throw std::invalid_argument{"the configuration must be a JSON object of option names"};
      }
      built = build_config_text(body);
    } catch (const std::exception& e) {
      TF_LOG(warning) << "SaveConfig: " << e.what();
      bad_request(response, e.what());
      return;
    }
    if (built.refused) {
      TF_LOG(warning) << "SaveConfig: option refused: " << nlohmann::json(*built.refused).dump();
      bad_request(response, "Option '" + *built.refused +
                                "' cannot be saved: names and values must stay on one line");
      return;
    }
    const auto& path = config::brindlow.config_file;
    if (auto failure = replace_file(path, built.text); !failure.empty()) {
      TF_LOG(error) << "Couldn't write the configuration file [" << path << "]: " << failure;
      server_error(response, "Couldn't write the configuration file: " + failure);
      return;
    }
    send_response(response,
                  nlohmann::json{{"instance_id", runtime_instance_id()}, {"status", true}});
  });
}

void getLocale(https_response_t response, https_request_t request) {
  print_req(request);
  send_response(response, nlohmann::json{{"locale", config::brindlow.locale}, {"status", true}});
}

} // namespace confighttp
