#include "engine/engine.h"

#include "tls/http_client.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

namespace engine {
namespace {

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Bytes that may not stand in a URL as they are.
std::string escape_path(std::string_view path) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7f || c == '"' || c == '<' || c == '>' || c == '`' ||
        c == '\\' || c == '{' || c == '}' || c == '|' || c == '^') {
      out += '%';
      out += digits[byte >> 4];
      out += digits[byte & 0x0f];
    } else {
      out += c;
    }
  }
  return out;
}

} // namespace

std::variant<std::string, TokenError> read_token(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int code = errno;
    TokenError error;
    error.kind = code == ENOENT   ? TokenFailure::not_found
                 : code == EACCES ? TokenFailure::permission_denied
                                  : TokenFailure::other;
    error.message = std::system_category().message(code);
    return error;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    return TokenError{TokenFailure::other, "the token file could not be read"};
  }
  std::string token = text.str();
  const auto first = token.find_first_not_of(" \t\r\n\f\v");
  const auto last = token.find_last_not_of(" \t\r\n\f\v");
  token = first == std::string::npos ? std::string{} : token.substr(first, last - first + 1);
  if (token.size() != 64 || !std::all_of(token.begin(), token.end(), is_hex)) {
    return TokenError{TokenFailure::invalid_data, "the token file is not 64 hex digits"};
  }
  return token;
}

Engine::Engine(std::uint16_t admin_port, std::filesystem::path token_file,
               std::shared_ptr<tls::HttpClient> client, std::string token)
    : m_admin_port(admin_port),
      m_base_url("https://127.0.0.1:" + std::to_string(admin_port) + "/"),
      m_token_file(std::move(token_file)), m_client(std::move(client)), m_token(std::move(token)) {}

Engine::Engine(std::uint16_t admin_port, std::filesystem::path token_file,
               std::shared_ptr<tls::HttpClient> client, std::string token, AppInfo info)
    : Engine(admin_port, std::move(token_file), std::move(client), std::move(token)) {
  m_info = std::move(info);
}

std::string Engine::url(std::string_view path) const {
  while (!path.empty() && path.front() == '/') {
    path.remove_prefix(1);
  }
  return m_base_url + escape_path(path);
}

std::string Engine::token() const {
  std::shared_lock lock(m_token_lock);
  return m_token;
}

bool Engine::reload_token() const {
  auto read = read_token(m_token_file);
  auto* fresh = std::get_if<std::string>(&read);
  if (fresh == nullptr) {
    return false;
  }
  std::unique_lock lock(m_token_lock);
  if (*fresh == m_token) {
    return false;
  }
  m_token = std::move(*fresh);
  return true;
}

std::variant<nlohmann::json, EngineError> Engine::request(std::string_view method,
                                                          std::string_view path,
                                                          const nlohmann::json* body) const {
  tls::HttpRequest request;
  request.method = std::string{method};
  request.url = url(path);
  if (body != nullptr) {
    request.body = body->dump();
  }
  bool retried_transport = false;
  bool retried_token = false;
  for (;;) {
    request.headers = {{token_header, token()}};
    if (body != nullptr) {
      request.headers.emplace_back("Content-Type", "application/json");
    }
    auto result = m_client ? m_client->send(request) : tls::HttpResult{};
    if (!result.response) {
      if (method == "GET" && !retried_transport) {
        retried_transport = true;
        continue;
      }
      EngineError error;
      error.unreachable = true;
      if (result.failure) {
        error.after_connect = result.failure->after_connect;
        error.message = result.failure->describe();
      } else {
        error.message = "no HTTP client for the engine";
      }
      return error;
    }
    const auto& response = *result.response;
    if (response.status == 401 && !retried_token &&
        reload_token()) {
      retried_token = true;
      continue;
    }
    auto value = nlohmann::json::parse(response.body, nullptr, false);
    if (value.is_discarded()) {
      value = nullptr;
    }
    const bool refused = value.is_object() && value.contains("status") &&
                         value["status"].is_boolean() && !value["status"].get<bool>();
    if (response.status >= 200 && response.status <= 299 && !refused) {
      return value;
    }
    EngineError error;
    if (value.is_object() && value.contains("error") && value["error"].is_string()) {
      error.message = value["error"].get<std::string>();
    } else {
      error.message = "HTTP " + std::to_string(response.status);
    }
    return error;
  }
}

} // namespace engine
