#include "cloud/records.h"

#include <nlohmann/json.hpp>

namespace cloud {
namespace {

using nlohmann::json;

std::string text_of(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string{};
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

} // namespace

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

} // namespace cloud
