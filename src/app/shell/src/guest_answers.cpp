#include "shell/guest_answers.h"

#include "host/guest_actions.h"
#include "logging/logging.h"
#include "shell/guests.h"
#include "shell/one_controller.h"
#include "shell/shell.h"

#include <nlohmann/json.hpp>

namespace shell {
namespace {

using nlohmann::json;

const logging::Logger logger{"shell"};

// The cached entry of the guest with `id` (already in route spelling); none when missing.
std::optional<json> cached_guest(const Shell& shell, const std::string& id) {
  const auto status = shell.engine_status();
  if (!status) {
    return std::nullopt;
  }
  for (auto& guest : parse_guests(*status)) {
    const auto it = guest.find("id");
    if (it != guest.end() && it->is_string() && it->get_ref<const std::string&>() == id) {
      return std::move(guest);
    }
  }
  return std::nullopt;
}

} // namespace

std::string guest_route_id(std::string id) {
  for (char& c : id) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return id;
}

nlohmann::json accept_rights(const nlohmann::json& entry) {
  if (entry.is_object()) {
    const auto friend_id = entry.find("friend_id");
    if (friend_id != entry.end() && !friend_id->is_null()) {
      const auto rights = entry.find("permissions");
      return rights == entry.end() ? json(nullptr) : *rights;
    }
  }
  return view_only_permissions();
}

std::string send_guest_action(const webshell::App& app, Shell&, const std::string& guest_id,
                              const nlohmann::json& body) {
  // The host's guest action counts every request it sends in `guests_rev`.
  return host::guest_action(app, guest_route_id(guest_id), body);
}

void add_guests_rev(const Shell& shell, nlohmann::json& answer) {
  answer["rev"] = shell.guests_rev.load();
}

std::variant<nlohmann::json, std::string>
Shell::answer_guest(const webshell::App& app, const std::string& guest_id, bool accept,
                    const std::optional<nlohmann::json>& permissions) {
  const std::string id = guest_route_id(guest_id);
  if (!accept) {
    if (auto error = send_guest_action(app, *this, id, {{"action", "deny"}}); !error.empty()) {
      return error;
    }
    return json::array();
  }
  json rights;
  if (permissions) {
    rights = *permissions;
  } else {
    const auto entry = cached_guest(*this, id);
    if (!entry) {
      return std::string{"That request is gone."};
    }
    rights = accept_rights(*entry);
  }
  if (auto error =
          send_guest_action(app, *this, id, {{"action", "allow"}, {"permissions", rights}});
      !error.empty()) {
    return error;
  }
  return take_control(app, id, rights);
}

std::variant<nlohmann::json, std::string>
Shell::answer_control(const webshell::App& app, const std::string& guest_id, bool accept) {
  const std::string id = guest_route_id(guest_id);
  json asked = nullptr;
  if (const auto entry = cached_guest(*this, id)) {
    const auto request = entry->find("request");
    if (request != entry->end() && request->is_object() && request->contains("permissions")) {
      asked = (*request)["permissions"];
    }
  }
  const char* action = accept ? "grant_request" : "deny_request";
  if (auto error = send_guest_action(app, *this, id, {{"action", action}}); !error.empty()) {
    return error;
  }
  return accept ? take_control(app, id, asked) : json::array();
}

nlohmann::json Shell::take_control(const webshell::App& app, const std::string& guest_id,
                                   const nlohmann::json& rights) {
  json moved = json::array();
  if (!prefs().one_controller || !any_input_right(rights)) {
    return moved;
  }
  json others;
  {
    const auto status = engine_status();
    others =
        others_with_input(status ? parse_guests(*status) : json::array(), guest_route_id(guest_id));
  }
  const json body = {{"action", "set_permissions"}, {"permissions", view_only_permissions()}};
  for (auto& guest : others) {
    const auto& id = guest["id"];
    auto error = send_guest_action(app, *this, id.is_string() ? id.get<std::string>() : "", body);
    if (!error.empty()) {
      logger.warn("could not move control away from a guest: " + error);
      continue;
    }
    moved.push_back(std::move(guest));
  }
  return moved;
}

} // namespace shell
