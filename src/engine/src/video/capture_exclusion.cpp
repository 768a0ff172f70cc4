#include "video/capture_exclusion.h"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

namespace capture_exclusion {

bool supported() {
  return true;
}

std::string to_string(reason_e reason) {
  switch (reason) {
  case reason_e::not_found:
    return "not_found";
  case reason_e::not_app_window:
    return "not_app_window";
  case reason_e::unsupported:
    return "unsupported";
  case reason_e::filter_failed:
    return "filter_failed";
  case reason_e::none:
    break;
  }
  return {};
}

std::vector<std::uint32_t> union_of(const std::vector<std::vector<std::uint32_t>>& lists) {
  std::vector<std::uint32_t> out;
  for (const auto& list : lists) {
    out.insert(out.end(), list.begin(), list.end());
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::optional<std::vector<std::uint32_t>> parse_windows(const nlohmann::json& body) {
  if (!body.is_object()) {
    return std::nullopt;
  }
  const auto it = body.find("windows");
  if (it == body.end() || !it->is_array() || it->size() > max_windows) {
    return std::nullopt;
  }
  std::vector<std::uint32_t> ids;
  ids.reserve(it->size());
  for (const auto& value : *it) {
    std::uint64_t id = 0;
    if (value.is_number_unsigned()) {
      id = value.get<std::uint64_t>();
    } else if (value.is_number_integer()) {
      const auto signed_id = value.get<std::int64_t>();
      if (signed_id < 1) {
        return std::nullopt;
      }
      id = static_cast<std::uint64_t>(signed_id);
    } else {
      return std::nullopt; // fractions, strings, null, ...
    }
    if (id < 1 || id > std::numeric_limits<std::uint32_t>::max()) {
      return std::nullopt;
    }
    ids.push_back(static_cast<std::uint32_t>(id));
  }
  return union_of({ids});
}

nlohmann::ordered_json to_json(const result_t& result) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["excluded"] = result.excluded;
  out["intact"] = result.intact;
  if (result.reason == reason_e::none) {
    out["reason"] = nullptr;
  } else {
    out["reason"] = to_string(result.reason);
  }
  out["windows"] = nlohmann::ordered_json::array();
  for (const auto id : result.windows) {
    out["windows"].push_back(id);
  }
  return out;
}

} // namespace capture_exclusion
