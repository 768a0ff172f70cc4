// Reply helpers of the local API: JSON bodies with sorted keys, the security headers that
// forbid framing, and the checks that every handler makes before its work.
#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "localapi/confighttp_routes.h"
#include "core/file_handler.h"
#include "net/httpcommon.h"
#include "core/logging.h"

namespace confighttp {

namespace {

void add_security_headers(http_server::fields_t& headers) {
  headers.emplace_back("X-Frame-Options", "DENY");
  headers.emplace_back("Content-Security-Policy", "frame-ancestors 'none';");
}

std::string lower(std::string_view text) {
  std::string out{text};
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

} // namespace

std::string dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json text_or_null(const std::string& text) {
  return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(text);
}

void send_json(const https_response_t& response, unsigned status, const nlohmann::json& value,
               http_server::fields_t extra) {
  http_server::fields_t headers{{"Content-Type", "application/json"}};
  for (auto& field : extra) {
    headers.push_back(std::move(field));
  }
  add_security_headers(headers);
  response->write(status, dump(value), std::move(headers), false);
}

void send_content(const https_response_t& response, std::string body, std::string content_type) {
  http_server::fields_t headers{{"Content-Type", std::move(content_type)}};
  add_security_headers(headers);
  response->write(200, std::move(body), std::move(headers), false);
}

void send_response(const https_response_t& response, const nlohmann::json& value) {
  send_json(response, 200, value);
}

void bad_request(const https_response_t& response, std::string_view message) {
  send_json(
      response, 400,
      nlohmann::json{{"error", std::string{message}}, {"status", false}, {"status_code", 400}});
}

void not_found(const https_response_t& response, std::string_view message) {
  send_json(response, 404, nlohmann::json{{"error", std::string{message}}, {"status_code", 404}});
}

void send_status_response(const https_response_t& response, nlohmann::json value) {
  value["status"] = true;
  send_response(response, value);
}

void conflict(const https_response_t& response, std::string_view message) {
  send_json(
      response, 409,
      nlohmann::json{{"error", std::string{message}}, {"status", false}, {"status_code", 409}});
}

bool check_content_type(const https_response_t& response, const https_request_t& request,
                        std::string_view expected) {
  const auto value = request->header("content-type");
  if (!value) {
    bad_request(response, "Content type not provided");
    return false;
  }
  auto type = value->substr(0, value->find(';'));
  if (lower(trim(type)) != lower(expected)) {
    bad_request(response, "Content type mismatch");
    return false;
  }
  return true;
}

bool check_app_index(const https_response_t& response, int index) {
  const auto tree = nlohmann::json::parse(file_handler::read_file(config::stream.file_apps),
                                          nullptr, true, false);
  if (!tree.is_object()) {
    throw nlohmann::json::type_error::create(302, "apps file is not an object", &tree);
  }
  const auto apps = tree.contains("apps") ? tree.at("apps") : nlohmann::json{};
  const std::size_t size = apps.is_array() || apps.is_object() ? apps.size()
                           : apps.is_null()                    ? 0
                                                               : 1;
  if (index >= 0 && static_cast<std::size_t>(index) < size) {
    return true;
  }
  if (size > 0) {
    bad_request(response, "'index' " + std::to_string(index) + " out of range, max index is " +
                              std::to_string(size - 1));
  } else {
    bad_request(response, "No applications found");
  }
  return false;
}

void print_req(const https_request_t& request) {
  TF_LOG(debug) << "METHOD :: " << request->method;
  TF_LOG(debug) << "DESTINATION :: " << request->path;
  for (const auto& [name, value] : request->headers) {
    TF_LOG(debug) << name << " -- " << (http::is_secret_field(name) ? "REDACTED" : value);
  }
  TF_LOG(debug) << " [--] ";
  for (const auto& [name, value] : http_server::parse_query(request->query_string)) {
    TF_LOG(debug) << name << " -- " << (http::is_secret_field(name) ? "REDACTED" : value);
  }
  TF_LOG(debug) << " [--] ";
}

} // namespace confighttp
