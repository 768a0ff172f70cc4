#include "account/entries.h"

namespace account {
namespace {

using nlohmann::json;

const json* member(const json& object, const char* name) {
  if (!object.is_object()) {
    return nullptr;
  }
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

json as_sent(const json& object, const char* name) {
  const auto* value = member(object, name);
  return value ? *value : json(nullptr);
}

std::string text_or(const json& object, const char* name, std::string fallback) {
  const auto* value = member(object, name);
  return value && value->is_string() ? value->get<std::string>() : fallback;
}

std::string named_or_device(const json& object) {
  auto name = text_or(object, "name", "");
  return name.empty() ? "Device" : name;
}

std::string kind_of(const json& object) {
  const auto* kind = member(object, "kind");
  return kind && *kind == "web" ? "web" : "app";
}

bool current_of(const json& object) {
  const auto* value = member(object, "current");
  return value && value->is_boolean() && value->get<bool>();
}

json count_or_null(const json& object, const char* name) {
  const auto count = count_of(object, name);
  return count ? json(*count) : json(nullptr);
}

} // namespace

std::optional<std::uint64_t> count_of(const json& object, const char* name) {
  const auto* value = member(object, name);
  if (value == nullptr) {
    return std::nullopt;
  }
  if (value->is_number_unsigned()) {
    return value->get<std::uint64_t>();
  }
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  }
  return std::nullopt;
}

json device_entry(const json& device) {
  const auto* confirmed = member(device, "confirmed_by");
  return {{"key", text_or(device, "public_key", "")},
          {"name", named_or_device(device)},
          {"kind", kind_of(device)},
          {"added_at", as_sent(device, "added_at")},
          {"last_seen_at", as_sent(device, "last_seen_at")},
          {"current", current_of(device)},
          {"sessions", count_of(device, "sessions").value_or(0)},
          {"cooling_off_until", count_or_null(device, "cooling_off_until")},
          {"control_after", count_or_null(device, "control_after")},
          {"confirmed_by", confirmed && confirmed->is_object() ? *confirmed : json(nullptr)}};
}

json session_entry(const json& session) {
  const auto* device = member(session, "device");
  const json none = json::object();
  const auto& of = device ? *device : none;
  return {{"id", text_or(session, "id", "")},
          {"device_key", text_or(of, "public_key", "")},
          {"device_name", named_or_device(of)},
          {"kind", kind_of(session)},
          {"created_at", as_sent(session, "created_at")},
          {"last_used_at", as_sent(session, "last_used_at")},
          {"expires_at", as_sent(session, "expires_at")},
          {"current", current_of(session)}};
}

} // namespace account
