// Every use of the JSON library in the shell.

#include "webshell/json.h"

#include "core.h"
#include "json_internal.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace webshell::json {
namespace {

nlohmann::json parse(std::string_view text) {
  return nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
}

std::string dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool decode_base64(const std::string& text, std::string& bytes) {
  if (text.size() % 4 != 0 || !std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '+' || c == '/' || c == '=';
      })) {
    return false;
  }
  gsize length = 0;
  guchar* decoded = g_base64_decode(text.c_str(), &length);
  bytes.assign(reinterpret_cast<const char*>(decoded), length);
  g_free(decoded);
  return true;
}

} // namespace

std::optional<std::string> string_member(std::string_view object_json, std::string_view name) {
  const auto object = parse(object_json);
  if (!object.is_object()) {
    return std::nullopt;
  }
  const auto found = object.find(std::string{name});
  if (found == object.end() || !found->is_string()) {
    return std::nullopt;
  }
  return found->get<std::string>();
}

std::optional<std::vector<std::string>> string_array(std::string_view array_json) {
  const auto array = parse(array_json);
  if (!array.is_array()) {
    return std::nullopt;
  }
  std::vector<std::string> items;
  for (const auto& item : array) {
    if (!item.is_string()) {
      return std::nullopt;
    }
    items.push_back(item.get<std::string>());
  }
  return items;
}

std::optional<std::string> first_item(std::string_view array_json) {
  const auto array = parse(array_json);
  if (!array.is_array() || array.empty()) {
    return std::nullopt;
  }
  const auto& first = array.front();
  return first.is_string() ? first.get<std::string>() : dump(first);
}

std::string array_of(const std::vector<std::string>& items) {
  return dump(nlohmann::json(items));
}

std::string quote(std::string_view text) {
  return dump(nlohmann::json(std::string{text}));
}

} // namespace webshell::json

namespace webshell::detail {

bool read_call(const std::string& message_json, Invoke& call, std::string& href) {
  const auto message = json::parse(message_json);
  if (!message.is_object() || !message.contains("call") || !message["call"].is_string() ||
      !message.contains("href") || !message["href"].is_string()) {
    return false;
  }
  href = message["href"].get<std::string>();
  const auto body = json::parse(message["call"].get<std::string>());
  if (!body.is_object() || !body.contains("command") || !body["command"].is_string()) {
    return false;
  }
  call.command = body["command"].get<std::string>();
  if (body.contains("headers")) {
    if (!body["headers"].is_object()) {
      return false;
    }
    for (const auto& [name, value] : body["headers"].items()) {
      if (!value.is_string()) {
        return false;
      }
      call.headers.emplace_back(name, value.get<std::string>());
    }
  }
  if (body.contains("body")) {
    if (!body["body"].is_string() ||
        !json::decode_base64(body["body"].get<std::string>(), call.body)) {
      return false;
    }
    call.raw = true;
    call.args_json.clear();
  } else if (body.contains("args")) {
    call.args_json = json::dump(body["args"]);
  }
  return true;
}

std::optional<std::vector<std::string>> desktop_schemes(const std::string& settings_json,
                                                        std::string& error) {
  const auto settings = json::parse(settings_json);
  if (!settings.is_object()) {
    error = "the plugin settings are not a JSON object";
    return std::nullopt;
  }
  std::vector<std::string> schemes;
  if (!settings.contains("deep-link")) {
    return schemes;
  }
  const auto& mine = settings["deep-link"];
  if (!mine.is_object() || !mine.contains("desktop") || !mine["desktop"].is_object() ||
      !mine["desktop"].contains("schemes") || !mine["desktop"]["schemes"].is_array()) {
    error = "the settings name no list of desktop schemes";
    return std::nullopt;
  }
  for (const auto& scheme : mine["desktop"]["schemes"]) {
    if (!scheme.is_string() || scheme.get<std::string>().empty()) {
      error = "a scheme is not a name";
      return std::nullopt;
    }
    schemes.push_back(scheme.get<std::string>());
  }
  return schemes;
}

} // namespace webshell::detail
