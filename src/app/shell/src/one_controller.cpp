#include "shell/one_controller.h"

#include "json_member.h"

#include <nlohmann/json.hpp>

namespace shell {
namespace {

using nlohmann::json;

constexpr const char* input_keys[] = {"gamepad", "keyboard", "mouse", "keyboard_as_controller"};

} // namespace

bool any_input_right(const nlohmann::json& rights) {
  if (!rights.is_object()) {
    return false;
  }
  for (const char* key : input_keys) {
    const auto it = rights.find(key);
    if (it != rights.end() && it->is_boolean() && it->get<bool>()) {
      return true;
    }
  }
  return false;
}

nlohmann::json view_only_permissions() {
  json rights = json::object();
  for (const char* key : input_keys) {
    rights[key] = false;
  }
  return rights;
}

nlohmann::json demoted_entry(const nlohmann::json& guest) {
  return {{"id", member(guest, "id")},
          {"name", member(guest, "name")},
          {"permissions", member(guest, "permissions")}};
}

nlohmann::json others_with_input(const nlohmann::json& guests, const std::string& kept_id) {
  json out = json::array();
  if (!guests.is_array()) {
    return out;
  }
  for (const auto& guest : guests) {
    if (!guest.is_object() || member(guest, "state") != "connected") {
      continue;
    }
    const json id = member(guest, "id");
    if (id.is_string() && id.get_ref<const std::string&>() == kept_id) {
      continue;
    }
    if (any_input_right(member(guest, "permissions"))) {
      out.push_back(demoted_entry(guest));
    }
  }
  return out;
}

std::vector<std::pair<std::string, nlohmann::json>>
guest_ids(const nlohmann::json& waiting, bool rule_on, bool& someone_has_input,
          const std::function<nlohmann::json(const nlohmann::json&)>& accept_rights) {
  std::vector<std::pair<std::string, json>> plan;
  if (!waiting.is_array()) {
    return plan;
  }
  for (const auto& guest : waiting) {
    const json id = member(guest, "id");
    if (!id.is_string()) {
      continue;
    }
    json rights = accept_rights(guest);
    if (rule_on && any_input_right(rights)) {
      if (someone_has_input) {
        rights = view_only_permissions();
      }
      someone_has_input = true;
    }
    plan.emplace_back(id.get<std::string>(), std::move(rights));
  }
  return plan;
}

} // namespace shell
