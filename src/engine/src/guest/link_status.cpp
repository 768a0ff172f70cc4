#include "guest/link_status.h"

#include <algorithm>
#include <cstdint>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/common.h"

namespace link_client {

namespace {

std::string string_member(const nlohmann::json& object, const char* name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

} // namespace

const char* to_string(state_e state) {
  switch (state) {
  case state_e::disabled:
    return "disabled";
  case state_e::missing_client:
    return "missing_client";
  case state_e::not_enrolled:
    return "not_enrolled";
  case state_e::connecting:
    return "connecting";
  case state_e::online:
    return "online";
  case state_e::offline:
    return "offline";
  case state_e::rejected:
    return "rejected";
  case state_e::stopped:
    return "stopped";
  }
  return "disabled";
}

nlohmann::json to_json(const status_t& status) {
  nlohmann::json out = nlohmann::json::object();
  out["configured"] = status.state != state_e::disabled;
  out["state"] = to_string(status.state);
  out["host"] = status.host;
  out["label"] = status.label;
  out["public_url"] =
      status.public_url.empty() ? nlohmann::json(nullptr) : nlohmann::json(status.public_url);
  out["reason"] = status.reason;
  out["retry_in_ms"] =
      status.retry_in_ms ? nlohmann::json(*status.retry_in_ms) : nlohmann::json(nullptr);
  // An update is only asked for while the tunnel is down; a later state drops the request.
  out["update_required"] = status.state == state_e::offline && status.update_required;
  return out;
}

bool apply_event(status_t& status, std::string_view line) {
  const auto doc = nlohmann::json::parse(line, nullptr, false);
  if (!doc.is_object()) {
    return false;
  }
  const auto event = doc.find("event");
  if (event == doc.end() || !event->is_string()) {
    return false;
  }
  const auto& name = event->get_ref<const std::string&>();
  if (name == "connected") {
    status.state = state_e::online;
    status.host = string_member(doc, "host");
    status.label = string_member(doc, "label");
    status.public_url = string_member(doc, "public_url");
    if (!status.public_url.empty() && status.public_url.back() != '/') {
      status.public_url.push_back('/');
    }
    status.cloud_key = string_member(doc, "cloud_key");
    status.reason.clear();
    status.retry_in_ms.reset();
    status.update_required = false;
    return true;
  }
  if (name == "disconnected") {
    status.state = state_e::offline;
    status.reason = string_member(doc, "reason");
    status.retry_in_ms.reset();
    const auto retry = doc.find("retry_in_ms");
    if (retry != doc.end()) {
      // The link client sends at most 2,250,000; a value that does not fit is no delay.
      if (retry->is_number_unsigned()) {
        const auto value = retry->get<std::uint64_t>();
        if (value <= static_cast<std::uint64_t>(INT32_MAX)) {
          status.retry_in_ms = static_cast<std::int32_t>(value);
        }
      } else if (retry->is_number_integer()) {
        const auto value = retry->get<std::int64_t>();
        if (value >= INT32_MIN && value <= INT32_MAX) {
          status.retry_in_ms = static_cast<std::int32_t>(value);
        }
      }
    }
    const auto update = doc.find("update_required");
    status.update_required = update != doc.end() && update->is_boolean() && update->get<bool>();
    return true;
  }
  if (name == "rejected") {
    status.state = state_e::rejected;
    status.reason = string_member(doc, "reason");
    status.retry_in_ms.reset();
    status.update_required = false;
    return true;
  }
  return false;
}

std::filesystem::path client_path() {
  constexpr const char* name = "tallowfen-link-client";
  auto exe = platf::executable_path();
  if (exe.empty()) {
    return name;
  }
  std::error_code ec;
  auto canonical = std::filesystem::canonical(exe, ec);
  if (!ec) {
    exe = std::move(canonical);
  }
  return exe.parent_path() / name;
}

bool should_restart(int exit_code) {
  return exit_code != 2 && exit_code != 3;
}

std::int64_t backoff(int attempt, double jitter) {
  const int shift = std::min(std::max(attempt - 1, 0), 16);
  const std::int64_t base = std::min<std::int64_t>(std::int64_t{1000} << shift, 60000);
  // Not-a-number counts as below zero, so the delay is always a defined whole number.
  const double factor = !(jitter >= 0) ? 0.8 : 0.8 + 0.4 * std::min(jitter, 1.0);
  return static_cast<std::int64_t>(static_cast<double>(base) * factor);
}

} // namespace link_client
