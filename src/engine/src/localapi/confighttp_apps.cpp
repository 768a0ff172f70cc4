// The apps routes: list, save, delete and close. The apps file is read afresh by every
// request and replaced whole, through a temporary file, by the saving and deleting routes.
#include <algorithm>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "core/file_handler.h"
#include "core/log_text.h"
#include "core/logging.h"
#include "gamestream/process.h"
#include "localapi/confighttp_admin.h"

namespace confighttp {

namespace {

nlohmann::json read_apps_file() {
  return nlohmann::json::parse(file_handler::read_file(config::stream.file_apps), nullptr, true,
                               false);
}

void normalize_bool(nlohmann::json& object, const char* name) {
  auto it = object.find(name);
  if (it != object.end() && it->is_string()) {
    *it = it->get<std::string>() == "true";
  }
}

// The file holds commands and environment values, so its content never reaches the log.
bool write_apps_file(const https_response_t& response, const nlohmann::json& doc) {
  const auto& path = config::stream.file_apps;
  if (auto failure = replace_file(path, doc.dump(4)); !failure.empty()) {
    TF_LOG(error) << "Couldn't write the apps file [" << path << "]: " << failure;
    server_error(response, "Couldn't write the apps file: " + failure);
    return false;
  }
  proc::refresh(path);
  return true;
}

std::string sort_key(const nlohmann::json& app) {
  if (app.is_object()) {
    auto it = app.find("name");
    if (it != app.end() && it->is_string()) {
      return it->get<std::string>();
    }
  }
  return {};
}

} // namespace

void server_error(const https_response_t& response, std::string_view message) {
  send_json(
      response, 500,
      nlohmann::json{{"error", std::string{message}}, {"status", false}, {"status_code", 500}});
}

void getApps(https_response_t response, https_request_t request) {
  handle_route(response, request, {.error_label = "GetApps"}, [&] {
    auto doc = read_apps_file();
    for (auto& app : doc["apps"]) {
      if (!app.is_object()) {
        continue;
      }
      for (const char* name : {"exclude-global-prep-cmd", "elevated", "auto-detach", "wait-all"}) {
        normalize_bool(app, name);
      }
      if (auto it = app.find("exit-timeout"); it != app.end() && it->is_string()) {
        *it = std::stoi(it->get<std::string>());
      }
      if (auto it = app.find("prep-cmd"); it != app.end()) {
        for (auto& cmd : *it) {
          if (cmd.is_object()) {
            normalize_bool(cmd, "elevated");
          }
        }
      }
    }
    send_response(response, doc);
  });
}

void saveApp(https_response_t response, https_request_t request) {
  handle_route(response, request, {.json_body = true, .csrf = true, .error_label = "SaveApp"}, [&] {
    auto body = nlohmann::json::parse(request->body);
    if (!body.is_object() || !body.contains("name") || !body["name"].is_string()) {
      bad_request(response, "'name' must be a string");
      return;
    }
    auto doc = read_apps_file();
    TF_LOG(info) << "SaveApp: saving \"" << logging::escaped(body["name"].get<std::string>())
                 << '"';
    for (const char* name : {"prep-cmd", "detached"}) {
      if (!body.contains(name) || body[name].empty()) {
        body.erase(name);
      }
    }
    const int index = body["index"].get<int>();
    body.erase("index");

    auto& apps = doc["apps"];
    if (index == -1) {
      apps.push_back(std::move(body));
    } else {
      // Replacing an app that does not exist would silently do nothing.
      if (!check_app_index(response, index)) {
        return;
      }
      auto replaced = nlohmann::json::array();
      for (std::size_t i = 0; i < apps.size(); ++i) {
        replaced.push_back(i == static_cast<std::size_t>(index) ? body : apps[i]);
      }
      apps = std::move(replaced);
    }
    if (!apps.is_array()) {
      throw nlohmann::json::type_error::create(302, "'apps' must be an array", &apps);
    }
    std::sort(apps.begin(), apps.end(), [](const nlohmann::json& a, const nlohmann::json& b) {
      return sort_key(a) < sort_key(b);
    });
    if (write_apps_file(response, doc)) {
      send_response(response, nlohmann::json{{"status", true}});
    }
  });
}

void deleteApp(https_response_t response, https_request_t request) {
  handle_route(response, request, {.csrf = true, .error_label = "DeleteApp"}, [&] {
    const int index = std::stoi(request->path_match.at(1));
    if (!check_app_index(response, index)) {
      return;
    }
    auto doc = read_apps_file();
    auto remaining = nlohmann::json::array();
    const auto& apps = doc.at("apps");
    for (std::size_t i = 0; i < apps.size(); ++i) {
      if (i != static_cast<std::size_t>(index)) {
        remaining.push_back(apps[i]);
      }
    }
    doc["apps"] = std::move(remaining);
    if (write_apps_file(response, doc)) {
      send_response(response,
                    nlohmann::json{{"result", "application " + std::to_string(index) + " deleted"},
                                   {"status", true}});
    }
  });
}

void closeApp(https_response_t response, https_request_t request) {
  handle_route(response, request, {.csrf = true}, [&] {
    proc::proc.terminate();
    send_response(response, nlohmann::json{{"status", true}});
  });
}

} // namespace confighttp
