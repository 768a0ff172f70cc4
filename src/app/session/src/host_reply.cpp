#include "session/host_reply.h"

#include <utility>

namespace session {

tls::HttpRequest bearer(tls::HttpRequest request, std::string_view token) {
  request.headers.emplace_back("Authorization", "Bearer " + std::string(token));
  return request;
}

std::optional<nlohmann::json> HostReply::json() const {
  if (over_limit) {
    return std::nullopt;
  }
  auto value = nlohmann::json::parse(body, nullptr, false);
  if (value.is_discarded()) {
    return std::nullopt;
  }
  return value;
}

std::optional<nlohmann::json> HostReply::object() const {
  auto value = json();
  if (!value || !value->is_object()) {
    return std::nullopt;
  }
  return value;
}

std::optional<HostReply> send_to_host(const tls::HttpClient& client, tls::HttpRequest request) {
  request.max_body = max_reply_bytes;
  auto result = client.send(request);
  if (result.response) {
    return HostReply{result.response->status, std::move(result.response->body), false};
  }
  if (result.failure && result.failure->kind == tls::FailureKind::too_large &&
      result.failure->status != 0) {
    return HostReply{result.failure->status, {}, true};
  }
  return std::nullopt;
}

} // namespace session
