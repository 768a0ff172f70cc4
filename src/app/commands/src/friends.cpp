#include "commands/friends.h"

#include "account/ids.h"
#include "cloud/cloud.h"
#include "commands/invites.h"
#include "core/app_state.h"
#include "core/helpers.h"
#include "engine/engine.h"
#include "host/guest_actions.h"
#include "link_proto/cloud.h"
#include "logging/logging.h"
#include "shell/friend_call.h"
#include "shell/guards.h"
#include "shell/push.h"
#include "shell/shell.h"
#include "squad/squad.h"
#include "webshell/app.h"

#include <array>
#include <vector>

namespace commands {
namespace {

using nlohmann::json;

// The grants that let a friend do more on this user's computers; drawing in the coach
// overlay is not one of them.
constexpr std::array<const char*, 7> raising_grants{
    "gamepad",       "keyboard",
    "mouse",         "keyboard_as_controller",
    "skip_approval", "watch_without_approval",
    "clip_without_approval"};

constexpr const char* permissions_action = "friend-permissions";

std::string argument_refusal(std::string_view key, const std::string& why) {
  return "invalid args `" + std::string{key} + "` for command `friend_set_defaults`: " + why;
}

// Member `key` of `object` as a boolean: none when absent (or null, unless `required`), or the
// refusal.
std::variant<std::optional<bool>, std::string> flag_of(const json& object, std::string_view arg,
                                                       const char* key, bool required) {
  const auto it = object.find(key);
  if (it == object.end() || (it->is_null() && !required)) {
    if (required) {
      return argument_refusal(arg, std::string{"missing field `"} + key + "`");
    }
    return std::optional<bool>{};
  }
  if (!it->is_boolean()) {
    return argument_refusal(arg, std::string{"invalid type for `"} + key + "`, expected a boolean");
  }
  return std::optional<bool>{it->get<bool>()};
}

// A friend's path: the id as one segment, then `rest`.
std::string friend_path(std::string_view friend_id, std::string_view rest = {}) {
  return "/friends/" + cloud::path_segment(friend_id) + std::string{rest};
}

FriendAnswer null_or(std::optional<std::string> error) {
  if (error) {
    return std::move(*error);
  }
  return json(nullptr);
}

FriendAnswer request_send(const webshell::App& app, std::string_view query) {
  const auto cloud = app.state<cloud::Cloud>();
  if (!cloud) {
    return cloud::offline("no cloud client").message;
  }
  // A typed Kestrove ID goes as its six digits; anything else is taken as a name.
  const auto id = link_proto::cloud::parse_public_id(query);
  const std::string value = id ? *id : core::trim_space(query);
  auto sent = cloud->send("POST", "/friends/requests", json{{"to", value}}.dump());
  if (const auto* error = std::get_if<cloud::CloudError>(&sent)) {
    return error->message;
  }
  (void)cloud->friends();
  shell::push_state(app);
  const auto reply = json::parse(std::get<std::string>(sent), nullptr, false);
  if (reply.is_object()) {
    if (const auto request = reply.find("request");
        request != reply.end() && request->is_object() && request->contains("to")) {
      return json{{"to", (*request)["to"]}};
    }
  }
  return json{{"to", {{"id", value}, {"name", value}}}};
}

FriendAnswer remove(const webshell::App& app, const std::string& friend_id) {
  // The guests are taken from the status before the cloud is asked: ending them afterwards
  // must not depend on a status poll that came between.
  std::vector<std::string> guests;
  if (const auto shell = app.state<shell::Shell>()) {
    if (const auto status = shell->engine_status();
        status && status->is_object() && status->contains("guests") &&
        (*status)["guests"].is_array()) {
      for (const auto& guest : (*status)["guests"]) {
        if (guest.is_object() && guest.contains("id") && guest["id"].is_string() &&
            guest.value("friend_id", json()) == json(friend_id)) {
          guests.push_back(guest["id"].get<std::string>());
        }
      }
    }
  }
  if (auto error = shell::friend_call(app, "DELETE", friend_path(friend_id), std::nullopt)) {
    return std::move(*error);
  }
  for (const auto& guest : guests) {
    (void)host::guest_action(app, guest, json{{"action", "kick"}});
  }
  const auto state = app.state<core::AppState>();
  const auto link = shell::engine_or_error(state.get());
  if (const auto* engine = std::get_if<std::shared_ptr<engine::Engine>>(&link)) {
    const json body{{"cloud_id", friend_id}};
    const auto unpaired = (*engine)->request("POST", "/api/tallowfen/players/unpair", &body);
    if (const auto* error = std::get_if<engine::EngineError>(&unpaired)) {
      logging::Logger{"shell"}.warn("could not unpair " + friend_id + "'s Player: " +
                                    error->message);
    }
  }
  return json(nullptr);
}

FriendAnswer set_defaults(const webshell::App& app, const json& args) {
  auto read = read_friend_defaults(args);
  if (auto* refusal = std::get_if<std::string>(&read)) {
    return std::move(*refusal);
  }
  const auto& wanted = std::get<FriendDefaults>(read);
  if (auto malformed = account::check_cloud_id(wanted.friend_id)) {
    return std::move(malformed->message);
  }
  const auto cloud = app.state<cloud::Cloud>();
  if (!cloud) {
    return cloud::offline("no cloud client").message;
  }
  std::optional<json> current;
  if (const auto lists = cloud->account_snapshot().friends) {
    if (const auto* person = lists->find(wanted.friend_id)) {
      current = grant_object(*person);
    }
  }
  const auto change = grant_change(current, wanted);
  const auto path = friend_path(wanted.friend_id, "/permissions");
  const auto sent = change.raises
                        ? cloud->prove("PUT", path, change.grants.dump(), permissions_action)
                        : cloud->send("PUT", path, change.grants.dump());
  if (const auto* error = std::get_if<cloud::CloudError>(&sent)) {
    return error->message;
  }
  (void)cloud->friends();
  shell::push_state(app);
  return json(nullptr);
}

FriendAnswer watch_always(const webshell::App& app, std::string_view label,
                          const std::string& friend_id) {
  if (label != "main") {
    return std::string{"Not allowed from this window"};
  }
  if (!squad::check_id(friend_id)) {
    return std::string{"Invalid squad identifier"};
  }
  const auto cloud = app.state<cloud::Cloud>();
  if (!cloud) {
    return cloud::offline("no cloud client").message;
  }
  // The cloud's own record, not the cache: every grant it holds is sent back as it was.
  const auto listed = cloud->send("GET", "/friends", std::nullopt);
  if (const auto* error = std::get_if<cloud::CloudError>(&listed)) {
    return error->message;
  }
  const auto reply = json::parse(std::get<std::string>(listed), nullptr, false);
  std::optional<json> grants;
  if (reply.is_object() && reply.contains("friends") && reply["friends"].is_array()) {
    for (const auto& person : reply["friends"]) {
      if (person.is_object() && person.contains("id") && person["id"] == json(friend_id)) {
        if (person.contains("permissions") && person["permissions"].is_object()) {
          grants = person["permissions"];
        }
        break;
      }
    }
  }
  if (!grants) {
    return std::string{"This person is not a friend"};
  }
  (*grants)["watch_without_approval"] = true;
  const auto sent = cloud->prove("PUT", friend_path(friend_id, "/permissions"), grants->dump(),
                                 permissions_action);
  if (const auto* error = std::get_if<cloud::CloudError>(&sent)) {
    return error->message;
  }
  return json(nullptr);
}

} // namespace

json grant_object(const cloud::Friend& person) { return cloud::permissions_json(person.grants()); }

std::variant<FriendDefaults, std::string> read_friend_defaults(const json& args) {
  FriendDefaults out;
  out.friend_id = args.at("friendId").get<std::string>();
  out.auto_approve = args.at("autoApprove").get<bool>();
  const auto& defaults = args.at("defaults");
  for (auto [key, field] : {std::pair{"gamepad", &out.gamepad}, std::pair{"keyboard", &out.keyboard},
                            std::pair{"mouse", &out.mouse}}) {
    auto flag = flag_of(defaults, "defaults", key, true);
    if (auto* refusal = std::get_if<std::string>(&flag)) {
      return std::move(*refusal);
    }
    *field = *std::get<std::optional<bool>>(flag);
  }
  if (args.contains("coach")) {
    auto flag = flag_of(args["coach"], "coach", "point_draw", true);
    if (auto* refusal = std::get_if<std::string>(&flag)) {
      return std::move(*refusal);
    }
    out.point_draw = std::get<std::optional<bool>>(flag);
  }
  if (args.contains("always")) {
    for (auto [key, field] : {std::pair{"watch", &out.watch}, std::pair{"clip", &out.clip}}) {
      auto flag = flag_of(args["always"], "always", key, false);
      if (auto* refusal = std::get_if<std::string>(&flag)) {
        return std::move(*refusal);
      }
      *field = std::get<std::optional<bool>>(flag);
    }
  }
  return out;
}

GrantChange grant_change(const std::optional<json>& current, const FriendDefaults& wanted) {
  const auto current_flag = [&](const char* key) {
    if (!current || !current->contains(key) || !(*current)[key].is_boolean()) {
      return false;
    }
    return (*current)[key].get<bool>();
  };
  GrantChange change;
  auto& grants = change.grants;
  grants = {{"gamepad", wanted.gamepad},
            {"keyboard", wanted.keyboard},
            {"mouse", wanted.mouse},
            {"keyboard_as_controller", current_flag("keyboard_as_controller")},
            {"skip_approval", wanted.auto_approve},
            {"watch_without_approval", wanted.watch.value_or(current_flag("watch_without_approval"))}};
  if (wanted.clip) {
    grants["clip_without_approval"] = *wanted.clip;
  }
  if (wanted.point_draw) {
    grants["point_draw"] = *wanted.point_draw;
  }
  for (const char* key : raising_grants) {
    if (grants.contains(key) && grants[key] == true && !current_flag(key)) {
      change.raises = true;
    }
  }
  return change;
}

FriendAnswer friend_command(const webshell::App& app, std::string_view name,
                            std::string_view label, const json& args) {
  const auto text = [&](const char* key) { return args.at(key).get<std::string>(); };
  if (name == "friend_request_send") {
    return request_send(app, text("query"));
  }
  if (name == "friend_request_accept") {
    return null_or(shell::friend_call(
        app, "POST", "/friends/requests/" + cloud::path_segment(text("requestId")) + "/accept",
        json::object()));
  }
  if (name == "friend_request_decline") {
    return null_or(shell::friend_call(
        app, "POST", "/friends/requests/" + cloud::path_segment(text("requestId")) + "/decline",
        json::object()));
  }
  if (name == "friend_request_cancel") {
    return null_or(shell::friend_call(
        app, "DELETE", "/friends/requests/" + cloud::path_segment(text("requestId")), std::nullopt));
  }
  if (name == "friend_remove") {
    return remove(app, text("friendId"));
  }
  if (name == "friend_set_defaults") {
    return set_defaults(app, args);
  }
  if (name == "watch_always") {
    return watch_always(app, label, text("friendId"));
  }
  return std::string{"Unknown command"};
}

} // namespace commands
