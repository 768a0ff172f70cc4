#include "commands/guests.h"

#include "core/json_value.h"
#include "shell/guest_answers.h"
#include "shell/shell.h"
#include "webshell/app.h"

#include <nlohmann/json.hpp>

#include <array>
#include <optional>

namespace commands {
namespace {

using nlohmann::json;
using Answer = std::variant<json, std::string>;

constexpr std::array<const char*, 4> input_keys{"gamepad", "keyboard", "mouse",
                                                "keyboard_as_controller"};

// {"demoted": moved, "rev": n}, or the error as it came.
Answer with_demoted(const shell::Shell& shell, std::variant<json, std::string> moved) {
  if (auto* error = std::get_if<std::string>(&moved)) {
    return std::move(*error);
  }
  json answer = {{"demoted", std::get<json>(std::move(moved))}};
  shell::add_guests_rev(shell, answer);
  return answer;
}

// {"rev": n} once `body` was sent for the guest, else the error.
Answer rev_only(const webshell::App& app, shell::Shell& shell, const std::string& id,
                const json& body) {
  if (auto error = shell::send_guest_action(app, shell, id, body); !error.empty()) {
    return error;
  }
  json answer = json::object();
  shell::add_guests_rev(shell, answer);
  return answer;
}

Answer set_permissions(const webshell::App& app, shell::Shell& shell, const std::string& id,
                       std::string_view args_json) {
  auto rights = read_permissions(args_json);
  if (auto* error = std::get_if<std::string>(&rights)) {
    return std::move(*error);
  }
  const json& given = std::get<json>(rights);
  if (auto error = shell::send_guest_action(
          app, shell, id, {{"action", "set_permissions"}, {"permissions", given}});
      !error.empty()) {
    return error;
  }
  return with_demoted(shell, shell.take_control(app, id, given));
}

} // namespace

std::variant<nlohmann::json, std::string> read_permissions(std::string_view args_json) {
  const std::string prefix = "invalid args `permissions` for command `guest_set_permissions`: ";
  std::string parse_error;
  const auto args = core::json::parse(args_json, &parse_error);
  const auto* members = args ? args->object() : nullptr;
  if (members == nullptr) {
    return prefix + "invalid type: expected an object";
  }
  // The page's decoder keeps the last of a repeated argument; so does this reading.
  const core::json::Object* rights = nullptr;
  for (const auto& [key, value] : *members) {
    if (key == "permissions") {
      rights = value.object();
    }
  }
  if (rights == nullptr) {
    return prefix + "invalid type: expected an object";
  }
  json out = json::object();
  for (const char* key : input_keys) {
    bool duplicate = false;
    const auto* value = core::json::find_once(*rights, key, duplicate);
    if (duplicate) {
      return prefix + "duplicate field `" + key + "`";
    }
    if (value == nullptr) {
      return prefix + "missing field `" + key + "`";
    }
    const bool* flag = value->boolean();
    if (flag == nullptr) {
      return prefix + "invalid type for `" + key + "`, expected a boolean";
    }
    out[key] = *flag;
  }
  return out;
}

std::variant<nlohmann::json, std::string> guest_command(const webshell::App& app,
                                                        std::string_view name,
                                                        const nlohmann::json& args,
                                                        std::string_view args_json) {
  const auto shell = app.state<shell::Shell>();
  if (!shell) {
    return std::string{"The app is still starting."};
  }
  const std::string id = args.at("guestId").get<std::string>();
  if (name == "guest_answer") {
    const auto permissions =
        args.contains("permissions") ? std::optional<json>{args["permissions"]} : std::nullopt;
    return with_demoted(*shell,
                        shell->answer_guest(app, id, args.at("accept").get<bool>(), permissions));
  }
  if (name == "guest_answer_control") {
    return with_demoted(*shell, shell->answer_control(app, id, args.at("accept").get<bool>()));
  }
  if (name == "guest_set_permissions") {
    return set_permissions(app, *shell, id, args_json);
  }
  if (name == "guest_set_coach") {
    if (!args.contains("pointDraw")) {
      return std::string{"Nothing to change."};
    }
    return rev_only(app, *shell, id,
                    {{"action", "set_permissions"},
                     {"permissions", {{"point_draw", args["pointDraw"].get<bool>()}}}});
  }
  if (name == "guest_dismiss_draw") {
    return rev_only(app, *shell, id, {{"action", "dismiss_draw"}});
  }
  if (name == "guest_kick") {
    return rev_only(app, *shell, id, {{"action", "kick"}});
  }
  return webshell::unknown_command(name);
}

} // namespace commands
