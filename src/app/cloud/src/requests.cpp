#include "cloud/cloud.h"

#include "logger.h"
#include "logging/logging.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

namespace cloud {
namespace {

using nlohmann::json;

bool is_success(int status) { return status >= 200 && status <= 299; }

} // namespace

std::string path_segment(std::string_view text) {
  std::string out;
  for (const unsigned char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      out += escaped;
    }
  }
  // "." and ".." would still climb as segments.
  if (out == "." || out == "..") {
    out = out == "." ? "%2E" : "%2E%2E";
  }
  return out;
}

CloudError error_from_reply(const Reply& reply) {
  const auto body = json::parse(reply.body, nullptr, false);
  if (body.is_object() && body.contains("error") && body["error"].is_string() &&
      body.contains("message") && body["message"].is_string()) {
    return {body["error"].get<std::string>(), body["message"].get<std::string>(), body.dump()};
  }
  return {"http", "Kestrove Cloud answered HTTP " + std::to_string(reply.status) + ".", "null"};
}

std::variant<std::string, CloudError> read_reply(const Reply& reply) {
  if (!is_success(reply.status)) {
    return error_from_reply(reply);
  }
  if (reply.status == 204) {
    return std::string{"null"};
  }
  const auto body = json::parse(reply.body, nullptr, false);
  if (body.is_discarded()) {
    return offline("the reply was not JSON");
  }
  return body.dump();
}

std::variant<Reply, CloudError> Cloud::exchange(const Request& request) const {
  if (m_transport) {
    return m_transport(request);
  }
  if (!m_client) {
    return offline("no HTTP client");
  }
  tls::HttpRequest http;
  http.method = request.method;
  http.url = api_url(request.path);
  if (request.session) {
    http.headers.emplace_back("Authorization", "Bearer " + request.token);
  }
  if (request.body_json) {
    http.headers.emplace_back("Content-Type", "application/json");
    http.body = *request.body_json;
  }
  http.headers.emplace_back("Accept", "application/json");
  http.max_body = 8 << 20;
  const auto result = m_client->send(http);
  if (!result) {
    return offline(result.failure ? result.failure->describe() : "no answer");
  }
  return Reply{result.response->status, result.response->body};
}

bool refuses_token(const Reply& reply) {
  if (reply.status != 401) {
    return false;
  }
  const auto code = error_from_reply(reply).code;
  return code == "unauthorized" || code == "http";
}

std::variant<std::string, CloudError> Cloud::with_token(const Attempt& attempt) const {
  for (int round = 0;; ++round) {
    auto token = session_token();
    if (auto* error = std::get_if<CloudError>(&token)) {
      return std::move(*error);
    }
    auto reply = attempt(std::get<std::string>(std::move(token)));
    if (auto* error = std::get_if<CloudError>(&reply)) {
      return std::move(*error);
    }
    const auto& answer = std::get<Reply>(reply);
    if (refuses_token(answer)) {
      // A refused token is of no further use; the first refusal is tried once more.
      drop_token();
      if (round == 0) {
        continue;
      }
    }
    return read_reply(answer);
  }
}

void Cloud::drop_token() const {
  std::unique_lock lock(m_session_mutex);
  m_token.reset();
}

std::variant<std::string, CloudError> Cloud::send(std::string_view method, std::string_view path,
                                                  const std::optional<std::string>& body_json) const {
  return with_token([&](std::string token) {
    return exchange({std::string{method}, std::string{path}, body_json, {}, true, std::move(token)});
  });
}

std::variant<Reply, CloudError> Cloud::plain(std::string_view method, std::string_view path) const {
  return exchange({std::string{method}, std::string{path}, std::nullopt, {}, false, {}});
}

std::optional<std::vector<std::string>> Cloud::features() const {
  std::shared_lock lock(m_features_mutex);
  return m_features;
}

bool Cloud::has_feature(std::string_view name) const {
  std::shared_lock lock(m_features_mutex);
  return !m_features || std::find(m_features->begin(), m_features->end(), name) != m_features->end();
}

bool Cloud::confirms_device_links() const {
  std::shared_lock lock(m_features_mutex);
  return m_features && std::find(m_features->begin(), m_features->end(), "device_link_confirm") !=
                           m_features->end();
}

void Cloud::fetch_info() const {
  if (features()) {
    return;
  }
  const auto reply = plain("GET", "/info");
  const auto* answer = std::get_if<Reply>(&reply);
  auto list = answer && is_success(answer->status) ? read_features(answer->body) : std::nullopt;
  if (!list) {
    logger.warn("cloud: couldn't read /api/v1/info");
    return;
  }
  std::string shown = "[";
  for (const auto& name : *list) {
    shown += (shown.size() > 1 ? ", " : "") + json(name).dump();
  }
  logger.info("cloud: features " + shown + "]");
  std::unique_lock lock(m_features_mutex);
  m_features = std::move(list);
}

} // namespace cloud
