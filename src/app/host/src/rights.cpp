#include "host/rights.h"

#include <nlohmann/json.hpp>

namespace host {
namespace {

bool is_true(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

} // namespace

nlohmann::json parse_rights(const nlohmann::json& guest) {
  nlohmann::json rights = nlohmann::json::object();
  const auto permissions = guest.find("permissions"); // end() for a non-object
  if (permissions != guest.end() && permissions->is_object()) {
    for (const char* key : {"gamepad", "keyboard", "mouse", "keyboard_as_controller"}) {
      rights[key] = is_true(*permissions, key);
    }
    for (const char* key : {"rewind", "clip"}) {
      const auto it = permissions->find(key);
      if (it != permissions->end() && it->is_boolean()) {
        rights[key] = it->get<bool>();
      }
    }
    return rights;
  }
  std::string role;
  if (const auto it = guest.find("role"); it != guest.end() && it->is_string()) {
    role = it->get<std::string>();
  }
  const bool controller = role == "controller";
  const bool keyboard_mouse = role == "keyboard_mouse";
  rights["gamepad"] = controller || keyboard_mouse;
  rights["keyboard"] = keyboard_mouse;
  rights["mouse"] = keyboard_mouse;
  rights["keyboard_as_controller"] = controller;
  return rights;
}

} // namespace host
