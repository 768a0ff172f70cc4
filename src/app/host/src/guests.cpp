#include "host/guests.h"

#include "host/rights.h"
#include "string_at.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <optional>

#include <utf8/utf8.h>

namespace host {

const std::string* string_at(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

namespace {

constexpr std::size_t name_limit = 40;
constexpr std::int64_t join_timeout_s = 30;

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Bytes that are not UTF-8 (the JSON parser yields none) are no white space.
bool non_blank(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto d = utf8::decode(text.substr(at));
    if (!is_space(d.code_point)) {
      return true;
    }
    at += d.length;
  }
  return false;
}

// Whole characters; a byte that is not UTF-8 counts as one.
std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < count && at < text.size(); ++n) {
    const auto d = utf8::decode(text.substr(at));
    at += d.valid ? d.length : 1;
  }
  return std::string{text.substr(0, at)};
}

bool has_true(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// A non-negative integer member (however the JSON was built), or none.
std::optional<std::uint64_t> unsigned_at(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) {
    return std::nullopt;
  }
  if (it->is_number_unsigned()) {
    return it->get<std::uint64_t>();
  }
  const auto value = it->get<std::int64_t>();
  return value >= 0 ? std::optional<std::uint64_t>(value) : std::nullopt;
}

bool state_is(const nlohmann::json& guest, const char* state) {
  const auto* text = string_at(guest, "state");
  return text && *text == state;
}

const nlohmann::json& guest_list(const nlohmann::json& reply) {
  // Never destroyed: the supervisor's thread may still read it while the app exits.
  static const nlohmann::json& empty = *new nlohmann::json(nlohmann::json::array());
  const auto it = reply.find("guests");
  return it != reply.end() && it->is_array() ? *it : empty;
}

} // namespace

std::string plain_name(const nlohmann::json& object) {
  const auto* name = string_at(object, "name");
  return first_characters(name && non_blank(*name) ? *name : "A guest", name_limit);
}

std::string guest_name(const nlohmann::json& guest) {
  if (has_true(guest, "owner")) {
    if (const auto device = guest.find("device"); device != guest.end()) {
      if (const auto* name = string_at(*device, "name"); name && non_blank(*name)) {
        return first_characters(*name, name_limit);
      }
    }
  }
  return plain_name(guest);
}

std::string wanted_access(const nlohmann::json& object) {
  constexpr const char* keyboard_mouse = "use your keyboard and mouse";
  constexpr const char* controller = "play with a controller";
  if (const auto permissions = object.find("permissions");
      permissions != object.end() && permissions->is_object()) {
    if (has_true(*permissions, "keyboard") || has_true(*permissions, "mouse")) {
      return keyboard_mouse;
    }
    if (has_true(*permissions, "gamepad") || has_true(*permissions, "keyboard_as_controller")) {
      return controller;
    }
    return "watch";
  }
  const auto* role = string_at(object, "role");
  if (role && *role == "keyboard_mouse") {
    return keyboard_mouse;
  }
  if (role && *role == "controller") {
    return controller;
  }
  return "watch";
}

std::vector<Notice> build_notices(const nlohmann::json& reply) {
  std::vector<Notice> notices;
  for (const auto& guest : guest_list(reply)) {
    if (!guest.is_object()) {
      continue;
    }
    const auto* id_text = string_at(guest, "id");
    const std::string id = id_text ? *id_text : "";
    const std::string name = plain_name(guest);
    if (state_is(guest, "pending")) {
      notices.push_back({"join:" + id, id, name + " wants to join",
                         "They want to " + wanted_access(guest) + ". Open Kestrove to let them in.",
                         false});
    }
    if (const auto request = guest.find("request");
        request != guest.end() && request->is_object()) {
      std::int64_t since = 0;
      if (const auto it = request->find("since"); it != request->end()) {
        if (it->is_number_integer() && !it->is_number_unsigned()) {
          since = it->get<std::int64_t>();
        } else if (it->is_number_unsigned() &&
                   it->get<std::uint64_t>() <=
                       static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          since = static_cast<std::int64_t>(it->get<std::uint64_t>());
        }
      }
      notices.push_back({"request:" + id + ":" + std::to_string(since), id,
                         name + " asks for control",
                         "They want to " + wanted_access(*request) + ". Open Kestrove to answer.",
                         true});
    }
  }
  return notices;
}

std::vector<Notice> SeenNotices::take_new(const std::vector<Notice>& notices, bool window_shown) {
  std::vector<Notice> fresh;
  std::set<std::string> now;
  for (const auto& notice : notices) {
    now.insert(notice.key);
    if (m_seen.insert(notice.key).second && !window_shown) {
      fresh.push_back(notice);
    }
  }
  std::erase_if(m_seen, [&](const std::string& key) { return !now.contains(key); });
  return fresh;
}

TickSummary summarise_guests(const nlohmann::json& reply, std::size_t notices) {
  TickSummary summary;
  for (const auto& guest : guest_list(reply)) {
    if (!guest.is_object() || !state_is(guest, "admitted")) {
      continue;
    }
    ++summary.connected;
    summary.connected_names.push_back(guest_name(guest));
    if (summary.in_control) {
      continue;
    }
    const auto* intent = string_at(guest, "intent");
    if (intent && *intent == "watch") {
      continue;
    }
    const auto rights = parse_rights(guest);
    if (has_true(rights, "gamepad") || has_true(rights, "keyboard") ||
        has_true(rights, "mouse") || has_true(rights, "keyboard_as_controller")) {
      summary.in_control = guest_name(guest);
    }
  }
  summary.waiting = static_cast<std::uint32_t>(notices);
  return summary;
}

std::vector<std::string> timed_out_requests(const nlohmann::json& reply, std::int64_t now_unix) {
  std::vector<std::string> ids;
  for (const auto& guest : guest_list(reply)) {
    if (!guest.is_object() || !state_is(guest, "pending")) {
      continue;
    }
    const auto since = unsigned_at(guest, "since");
    const auto* id = string_at(guest, "id");
    if (!since || !id) {
      continue;
    }
    // Unsigned arithmetic: a `since` in the future is never old enough.
    const auto then = *since;
    if (now_unix >= 0 && static_cast<std::uint64_t>(now_unix) >= then &&
        static_cast<std::uint64_t>(now_unix) - then >= join_timeout_s) {
      ids.push_back(*id);
    }
  }
  return ids;
}

RecordingStatus read_recording(const nlohmann::json& rewind, const nlohmann::json& recording) {
  RecordingStatus status;
  const auto supported = rewind.find("supported");
  const bool unsupported = supported != rewind.end() && supported->is_boolean() &&
                           !supported->get<bool>();
  status.rewind_on = !unsupported && has_true(rewind, "recording");
  status.own_on = has_true(recording, "recording");
  if (const auto oldest = unsigned_at(rewind, "oldest_ms")) {
    status.buffered_ms = *oldest;
    status.has_history = *oldest > 0;
  }
  if (const auto available = unsigned_at(recording, "available_ms")) {
    status.buffered_ms = std::max(status.buffered_ms, *available);
  }
  if (const auto requests = rewind.find("requests");
      requests != rewind.end() && requests->is_array()) {
    for (const auto& request : *requests) {
      status.clip_requesters.push_back(plain_name(request));
    }
  }
  return status;
}

} // namespace host
