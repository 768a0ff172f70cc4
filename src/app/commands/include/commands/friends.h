#pragma once
// The account's friends: sending and answering friend requests, removing a friend (which also
// ends their guests on this computer), what a friend may do on this user's computers, and the
// one-tap "Always" on a squad watch request. Each blocks on the cloud: run them as tasks.

#include "cloud/account.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace webshell {
class App;
}

namespace commands {

using FriendAnswer = std::variant<nlohmann::json, std::string>;

// A cached friend's grants as the cloud's grant object of eight booleans.
nlohmann::json grant_object(const cloud::Friend& person);

// The rights `friend_set_defaults` asks for.
struct FriendDefaults {
  std::string friend_id;
  bool gamepad = false;
  bool keyboard = false;
  bool mouse = false;
  bool auto_approve = false;
  std::optional<bool> point_draw; // "coach", when given
  std::optional<bool> watch;      // "always"."watch", when given
  std::optional<bool> clip;       // "always"."clip", when given
};

// The command's arguments read, or the argument refusal in the command surface's words.
std::variant<FriendDefaults, std::string> read_friend_defaults(const nlohmann::json& args);

// The grant object to send for `wanted` over the friend's `current` grants (none when the
// friend is not in the cached list), and whether it raises a grant, which needs a step-up.
struct GrantChange {
  nlohmann::json grants;
  bool raises = false;
};
GrantChange grant_change(const std::optional<nlohmann::json>& current, const FriendDefaults& wanted);

// The body of the friend commands, told apart by `name`: the answer (null, or {"to"} for a
// sent request) or the text to show. `args` are the arguments the command surface read.
FriendAnswer friend_command(const webshell::App& app, std::string_view name,
                            std::string_view label, const nlohmann::json& args);

} // namespace commands
