#include "cloud/records.h"

#include <nlohmann/json.hpp>

namespace cloud {
namespace {

using nlohmann::json;

std::string text_of(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

std::optional<std::string> optional_text(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? std::optional{it->get<std::string>()}
                                                : std::nullopt;
}

bool flag(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

std::optional<std::int64_t> optional_number(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) {
    return std::nullopt;
  }
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > INT64_MAX) {
    return std::nullopt;
  }
  return it->get<std::int64_t>();
}

std::int64_t number(const json& object, const char* key) {
  return optional_number(object, key).value_or(0);
}

const json& array_at(const json& object, const char* key) {
  static const json empty = json::array();
  const auto it = object.find(key);
  return it != object.end() && it->is_array() ? *it : empty;
}

std::optional<AccountRef> account_ref(const json& value) {
  if (!value.is_object() || !value.contains("id") || !value["id"].is_string()) {
    return std::nullopt;
  }
  return AccountRef{value["id"].get<std::string>(), text_of(value, "name")};
}

FriendPermissions permissions_of(const json& value) {
  if (!value.is_object()) {
    return {};
  }
  return {flag(value, "gamepad"),
          flag(value, "keyboard"),
          flag(value, "mouse"),
          flag(value, "keyboard_as_controller"),
          flag(value, "skip_approval"),
          flag(value, "watch_without_approval"),
          flag(value, "clip_without_approval"),
          flag(value, "point_draw")};
}

std::vector<FriendRequest> requests_of(const json& list, const char* other_key) {
  std::vector<FriendRequest> out;
  for (const auto& item : list) {
    if (!item.is_object() || !item.contains("id") || !item["id"].is_string()) {
      continue;
    }
    const auto other = item.contains(other_key) ? account_ref(item[other_key]) : std::nullopt;
    out.push_back({item["id"].get<std::string>(), other.value_or(AccountRef{}),
                   static_cast<std::uint64_t>(std::max<std::int64_t>(number(item, "since"), 0))});
  }
  return out;
}

json parse(std::string_view text) { return json::parse(text, nullptr, false); }

std::optional<Account> account_of(const json& value) {
  if (!value.is_object() || !value.contains("id") || !value["id"].is_string() ||
      !value.contains("name") || !value["name"].is_string() || !value.contains("created_at") ||
      !value["created_at"].is_number_unsigned()) {
    return std::nullopt;
  }
  return Account{AccountRef{value["id"].get<std::string>(), value["name"].get<std::string>()},
                 value["created_at"].get<std::uint64_t>()};
}

} // namespace

std::optional<SessionResponse> read_session(std::string_view json_text) {
  const auto reply = parse(json_text);
  if (!reply.is_object() || !reply.contains("account") || !reply.contains("expires_in") ||
      !reply["expires_in"].is_number_unsigned()) {
    return std::nullopt;
  }
  if (reply.contains("token") && !reply["token"].is_string()) {
    return std::nullopt;
  }
  auto account = account_of(reply["account"]);
  if (!account) {
    return std::nullopt;
  }
  SessionResponse session;
  session.token = text_of(reply, "token");
  session.expires_in = reply["expires_in"].get<std::uint64_t>();
  session.account = std::move(*account);
  if (const auto codes = reply.find("recovery_codes"); codes != reply.end() && !codes->is_null()) {
    if (!codes->is_array()) {
      return std::nullopt;
    }
    session.recovery_codes.emplace();
    for (const auto& code : *codes) {
      if (!code.is_string()) {
        return std::nullopt;
      }
      session.recovery_codes->push_back(code.get<std::string>());
    }
  }
  session.recovered = flag(reply, "recovered");
  session.recovery_codes_left = optional_number(reply, "recovery_codes_left");
  for (const auto& item : array_at(reply, "removed_devices")) {
    if (item.is_object()) {
      session.removed_devices.push_back({text_of(item, "key"), text_of(item, "name")});
    }
  }
  for (const auto& item : array_at(reply, "recent_friends")) {
    if (item.is_object()) {
      session.recent_friends.push_back(
          {text_of(item, "id"), text_of(item, "name"), number(item, "since"),
           permissions_of(item.value("permissions", json())),
           optional_number(item, "permissions_changed_at")});
    }
  }
  for (const auto& item : array_at(reply, "recent_computers")) {
    if (item.is_object()) {
      session.recent_computers.push_back(
          {text_of(item, "id"), text_of(item, "name"), number(item, "enrolled_at")});
    }
  }
  for (const auto& item : array_at(reply, "approval_reset")) {
    if (item.is_object()) {
      session.approval_reset.push_back({text_of(item, "id"), text_of(item, "name")});
    }
  }
  for (const auto& item : array_at(reply, "cancelled_invites")) {
    if (item.is_object()) {
      session.cancelled_invites.push_back(
          {text_of(item, "id"), account_ref(item.value("to", json())).value_or(AccountRef{}),
           optional_text(item, "place")});
    }
  }
  return session;
}

std::optional<ChallengeResponse> read_challenge(std::string_view json_text) {
  const auto reply = parse(json_text);
  if (!reply.is_object() || !reply.contains("nonce") || !reply["nonce"].is_string() ||
      !reply.contains("expires_in") || !reply["expires_in"].is_number_unsigned()) {
    return std::nullopt;
  }
  return ChallengeResponse{reply["nonce"].get<std::string>(), reply["expires_in"].get<std::uint64_t>()};
}

std::optional<Account> read_account(const std::string& json_text) {
  return account_of(parse(json_text));
}

std::optional<LinkRequestStarted> read_link_request(std::string_view json_text) {
  const auto reply = parse(json_text);
  const auto& request =
      reply.is_object() && reply.contains("link_request") ? reply["link_request"] : reply;
  if (!request.is_object() || !request.contains("id") || !request["id"].is_string()) {
    return std::nullopt;
  }
  const auto expires = optional_number(request, "expires_at");
  if (!expires) {
    return std::nullopt;
  }
  return LinkRequestStarted{request["id"].get<std::string>(), *expires, {}};
}

FriendPermissions read_permissions(std::string_view json_text) {
  return permissions_of(parse(json_text));
}

std::optional<FriendLists> read_friends(std::string_view json_text) {
  const auto reply = parse(json_text);
  if (!reply.is_object()) {
    return std::nullopt;
  }
  FriendLists lists;
  for (const auto& item : array_at(reply, "friends")) {
    if (!item.is_object() || !item.contains("id") || !item["id"].is_string()) {
      continue;
    }
    const auto grants = permissions_of(item.value("permissions", json()));
    Friend person;
    person.id = item["id"].get<std::string>();
    person.name = text_of(item, "name");
    person.online = flag(item, "online");
    person.gamepad = grants.gamepad;
    person.keyboard = grants.keyboard;
    person.mouse = grants.mouse;
    person.keyboard_as_controller = grants.keyboard_as_controller;
    person.auto_approve = grants.skip_approval;
    person.watch_without_approval = grants.watch_without_approval;
    person.clip_without_approval = grants.clip_without_approval;
    person.point_draw = grants.point_draw;
    person.since = static_cast<std::uint64_t>(std::max<std::int64_t>(number(item, "since"), 0));
    lists.friends.push_back(std::move(person));
  }
  lists.incoming = requests_of(array_at(reply, "incoming"), "from");
  lists.outgoing = requests_of(array_at(reply, "outgoing"), "to");
  return lists;
}

std::optional<std::vector<std::string>> read_features(std::string_view json_text) {
  const auto reply = parse(json_text);
  const auto text = [&](const char* key) { return reply.contains(key) && reply[key].is_string(); };
  if (!reply.is_object() || !reply.contains("version") || !reply["version"].is_number_unsigned() ||
      reply["version"].get<std::uint64_t>() > UINT32_MAX || !text("cloud_key") || !text("public_url")) {
    return std::nullopt;
  }
  std::vector<std::string> features;
  if (!reply.contains("features")) {
    return features;
  }
  if (!reply["features"].is_array()) {
    return std::nullopt;
  }
  for (const auto& item : reply["features"]) {
    if (!item.is_string()) {
      return std::nullopt;
    }
    features.push_back(item.get<std::string>());
  }
  return features;
}

} // namespace cloud
