#pragma once
// Calls local API handlers directly with made-up requests and collects their replies.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app_lease/app_token.h"
#include "config/config.h"
#include "localapi/confighttp_routes.h"
#include "net/http_server.h"
#include "net/httpcommon.h"

namespace test {

struct reply_t {
  unsigned status = 0;
  std::string body;
  http_server::fields_t headers;
  bool written = false;

  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (key == name) {
        return value;
      }
    }
    return std::nullopt;
  }
  nlohmann::json json() const { return nlohmann::json::parse(body); }
};

struct call_t {
  std::shared_ptr<reply_t> reply = std::make_shared<reply_t>();
  confighttp::https_response_t response = std::make_shared<http_server::response_t>(
      [r = reply](unsigned status, std::string body, http_server::fields_t headers) {
        r->status = status;
        r->body = std::move(body);
        r->headers = std::move(headers);
        r->written = true;
      });
};

inline confighttp::https_request_t request(std::string method, std::string path,
                                           std::string remote = "127.0.0.1",
                                           http_server::fields_t headers = {},
                                           std::string query = {}, std::string body = {}) {
  auto r = std::make_shared<http_server::request_t>();
  r->method = std::move(method);
  r->path = std::move(path);
  r->remote = {std::move(remote), 50000};
  r->headers = std::move(headers);
  r->query_string = std::move(query);
  r->body = std::move(body);
  r->tls = true;
  return r;
}

// A web user "admin" with password "s3cret:pass", the default policy and origins, and a
// desktop-app token in a fresh HOME.
struct api_env_t {
  std::filesystem::path home;
  std::string token;

  api_env_t() {
    home = std::filesystem::temp_directory_path() /
           ("confighttp-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    app_auth::init();
    token = *app_auth::load_or_create_token(app_auth::token_path());
    set_user("admin", "s3cret:pass");
    http::origin_web_ui_allowed = net::lan;
    config::brindlow.csrf_allowed_origins = {"https://localhost",       "https://127.0.0.1",
                                             "https://[::1]",           "https://localhost:47990",
                                             "https://127.0.0.1:47990", "https://[::1]:47990"};
  }
  ~api_env_t() {
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }

  static void set_user(const std::string& user, const std::string& password) {
    config::brindlow.username = user;
    config::brindlow.salt = "0123456789abcdef";
    config::brindlow.password =
        user.empty() ? "" : confighttp::password_hash(password, "0123456789abcdef");
  }

  static int& counter() {
    static int n = 0;
    return n;
  }
};

inline std::string basic(const std::string& user_colon_password) {
  static constexpr char table[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  const auto& in = user_colon_password;
  for (; i + 2 < in.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                       (static_cast<unsigned char>(in[i + 1]) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += table[v & 63];
  }
  if (i + 1 == in.size()) {
    const unsigned v = static_cast<unsigned char>(in[i]) << 16;
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    const unsigned v =
        (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += '=';
  }
  return "Basic " + out;
}

} // namespace test
