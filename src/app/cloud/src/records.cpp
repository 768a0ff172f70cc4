#include "cloud/records.h"

#include <nlohmann/json.hpp>

namespace cloud {
namespace {

using nlohmann::json;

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

} // namespace cloud
