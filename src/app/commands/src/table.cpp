#include "commands/table.h"

#include "shell/guards.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace commands {
namespace {

using nlohmann::json;
using A = ArgType;
constexpr Kind S = Kind::sync;
constexpr Kind T = Kind::async;

Param opt(std::string_view key, ArgType type) { return Param{key, type, true}; }

std::vector<Shape> build_table() {
  std::vector<Shape> table{
      // Bodies held by the dispatcher itself.
      {"host_status", S, {}},
      {"host_retry", S, {}},
      {"host_fix", S, {{"action", A::string}}},
      {"take_pending_link", S, {}},
      {"shell_state", S, {}},
      {"join_cancel", S, {{"id", A::string}}},
      // Windows and notifications.
      {"window_state", S, {}},
      {"window_minimize", S, {}},
      {"window_toggle_maximize", S, {}},
      {"window_close", S, {}},
      {"window_start_drag", S, {}},
      {"identity_copy_id", S, {}},
      {"open_url", S, {{"url", A::string}}},
      {"connect_dismiss", S, {}},
      {"connect_retry_player", S, {}},
      {"connect_stats", S, {{"on", A::boolean}}},
      {"invite_dismiss", S, {{"inviteId", A::string}}},
      {"notification_dismiss", S, {{"id", A::string}}},
      {"squad_open", S, {{"id", A::string}}},
      {"clip_folder_default", S, {}},
      {"player_clip_read", S, {{"id", A::string}}},
      {"player_clip_discard", S, {{"id", A::string}}},
      // Hosting and the engine.
      {"hosting_set", T, {{"enabled", A::boolean}}},
      {"engine_call", T, {{"method", A::string}, {"path", A::string}, opt("body", A::any)}},
      {"host_open", T, {}},
      {"mac_host_set", T, {{"enabled", A::boolean}}},
      {"identity_set_name", T, {{"name", A::string}}},
      {"join_prepare", T, {{"link", A::string}}},
      {"join_confirm", T, {{"id", A::string}, {"replaceIdentity", A::boolean}}},
      {"connect_cancel", T, {}},
      {"connect_again", T, {}},
      {"connect_set_view", T, {{"view", A::string}}},
      {"player_clip_save", T, {}, Guard::main_window, true},
      {"computer_connect", T, {{"computerId", A::string}}},
      {"computers_reload", T, {}},
      {"share_copy_link", T, {}},
      {"prefs_set", T, {{"prefs", A::object}}},
      // Clips and the running player.
      {"clip_save", T, {{"id", A::string}, opt("name", A::string)}},
      {"clip_folder_choose", T, {opt("current", A::string)}},
      {"clip_reveal", T, {{"id", A::string}}},
      {"clip_always", T, {{"friendId", A::string}, {"on", A::boolean}}, Guard::in_body},
      {"clips_call", T,
       {{"operation", A::string}, opt("id", A::string), opt("part", A::number),
        opt("role", A::string), opt("body", A::any)},
       Guard::in_body},
      {"connect_inputs", T, {{"input", A::string}, {"on", A::boolean}}},
      {"connect_marks", T, {{"action", A::string}}},
      {"connect_set_picture", T, {{"picture", A::object}}},
      // The account and its devices.
      {"devices_list", T, {}},
      {"device_rename", T, {{"key", A::string}, {"name", A::string}}},
      {"device_revoke", T, {{"key", A::string}}},
      {"session_revoke", T, {{"id", A::string}}},
      {"account_delete", T, {{"confirm", A::string}}},
      {"recovery_sign_in", T, {{"account", A::string}, {"code", A::string}}},
      {"recovery_codes_save", S, {{"codes", A::strings}}},
      {"link_device_code", T, {}},
      {"device_link_answer", T,
       {{"id", A::string}, {"approve", A::boolean}, opt("words", A::strings)}},
      {"identity_link_device", T,
       {{"account", A::string}, {"code", A::string}, opt("replaceAccount", A::string)}},
      {"identity_link_wait", T, {{"id", A::string}}},
      {"identity_link_cancel", T, {{"id", A::string}}},
      {"account_overview", T, {}},
      {"account_export", T, {}},
      {"device_link_requests", T, {}},
      {"recovery_codes_new", T, {}},
      {"sessions_revoke_others", T, {}},
      // Friends, invites, squads and sharing.
      {"friend_request_send", T, {{"query", A::string}}},
      {"friend_request_accept", T, {{"requestId", A::string}}},
      {"friend_request_decline", T, {{"requestId", A::string}}},
      {"friend_request_cancel", T, {{"requestId", A::string}}},
      {"friend_set_defaults", T,
       {{"friendId", A::string}, {"defaults", A::object}, {"autoApprove", A::boolean},
        opt("coach", A::object), opt("always", A::object)}},
      {"friend_remove", T, {{"friendId", A::string}}},
      {"invite_send", T, {{"computerId", A::string}, {"friendIds", A::strings}}},
      {"invite_join", T, {{"inviteId", A::string}}},
      {"join_id", T, {{"id", A::string}}},
      {"squad_call", T, {{"operation", A::string}, opt("id", A::string), opt("body", A::any)},
       Guard::in_body},
      {"watch_always", T, {{"friendId", A::string}}, Guard::in_body},
      {"share_show_playing", T, {{"enabled", A::boolean}}},
      // Guests.
      {"guest_answer", T,
       {{"guestId", A::string}, {"accept", A::boolean}, opt("permissions", A::object)}},
      {"guest_answer_control", T, {{"guestId", A::string}, {"accept", A::boolean}}},
      {"guest_set_permissions", T, {{"guestId", A::string}, {"permissions", A::object}}},
      {"guest_set_coach", T, {{"guestId", A::string}, opt("pointDraw", A::boolean)}},
      {"guest_dismiss_draw", T, {{"guestId", A::string}}},
      {"guest_kick", T, {{"guestId", A::string}}},
  };
  return table;
}

const char* expected(ArgType type) {
  switch (type) {
  case A::string:
    return "a string";
  case A::boolean:
    return "a boolean";
  case A::number:
    return "a number";
  case A::object:
    return "an object";
  case A::strings:
    return "a sequence of strings";
  case A::any:
    return "any value";
  }
  return "a value";
}

bool fits(const json& value, ArgType type) {
  switch (type) {
  case A::string:
    return value.is_string();
  case A::boolean:
    return value.is_boolean();
  case A::number:
    return value.is_number();
  case A::object:
    return value.is_object();
  case A::strings:
    return value.is_array() && std::all_of(value.begin(), value.end(),
                                           [](const json& item) { return item.is_string(); });
  case A::any:
    return true;
  }
  return false;
}

std::string type_name(const json& value) {
  return value.is_discarded() ? std::string{"nothing"} : std::string{value.type_name()};
}

} // namespace

const std::vector<Shape>& main_table() {
  static const std::vector<Shape> table = build_table();
  return table;
}

const Shape* find_command(std::string_view name) {
  for (const auto& shape : main_table()) {
    if (shape.name == name) {
      return &shape;
    }
  }
  return nullptr;
}

std::variant<json, std::string> admit(const Shape& shape, std::string_view label,
                                      std::string_view args_json) {
  const std::string command{shape.name};
  json read = json::object();
  if (!shape.raw) {
    auto args = json::parse(args_json, nullptr, false);
    if (args.is_discarded() || !args.is_object()) {
      return "invalid args for command `" + command + "`: expected an argument object, found " +
             type_name(args);
    }
    for (const auto& param : shape.params) {
      const std::string key{param.key};
      const auto it = args.find(key);
      if (it == args.end() || (it->is_null() && param.optional)) {
        if (param.optional) {
          continue;
        }
        return "command " + command + " missing required key " + key;
      }
      if (!fits(*it, param.type)) {
        return "invalid args `" + key + "` for command `" + command + "`: invalid type: " +
               type_name(*it) + ", expected " + expected(param.type);
      }
      read[key] = *it;
    }
  }
  if (shape.guard == Guard::main_window) {
    if (auto refusal = shell::only_main_window(label)) {
      return *refusal;
    }
  }
  return read;
}

} // namespace commands
