// Cross-site request forgery protection: per-client tokens from GET /api/csrf-token and
// the check that state-changing routes make after authentication.
#include <chrono>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "core/crypto.h"
#include "core/logging.h"
#include "localapi/confighttp_routes.h"
#include "app_lease/app_token.h"

namespace confighttp {

namespace {

struct csrf_token_t {
  std::string token;
  std::chrono::steady_clock::time_point expiry;
};

std::mutex csrf_tokens_mutex;
std::map<std::string, csrf_token_t> csrf_tokens;

constexpr std::string_view token_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!%&()=-";
constexpr auto token_lifetime = std::chrono::seconds{3600};

bool is_allowed_origin(std::string_view value) {
  // A whole origin must match: "https://localhost.evil.example" or another port than the
  // listed ones never passes for "https://localhost".
  const auto origin = origin_of(value);
  if (origin.empty()) {
    return false;
  }
  for (const auto& allowed : config::brindlow.csrf_allowed_origins) {
    if (origin == allowed) {
      return true;
    }
  }
  return false;
}

} // namespace

std::string origin_of(std::string_view value) {
  const auto scheme_end = value.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) {
    return {};
  }
  const auto rest = value.substr(scheme_end + 3);
  const auto authority_end = rest.find_first_of("/?#");
  const auto authority = rest.substr(0, authority_end);
  if (authority.empty() || authority.find('@') != std::string_view::npos) {
    return {};
  }
  return std::string{value.substr(0, scheme_end + 3)} + std::string{authority};
}

std::string get_client_id(const https_request_t& request) {
  if (!config::brindlow.username.empty()) {
    if (auto auth = request->header("authorization"); auth && auth->starts_with("Basic ")) {
      if (auto decoded = base64_decode(auth->substr(6))) {
        const auto colon = decoded->find(':');
        if (colon != std::string::npos && colon + 1 < decoded->size()) {
          return decoded->substr(0, colon);
        }
      }
    }
  }
  return address_of(request);
}

std::string generate_csrf_token(const std::string& client_id) {
  auto token = crypto::rand_alphabet(32, token_alphabet);
  if (!token) {
    throw std::runtime_error{"random source failed"};
  }
  std::lock_guard lg{csrf_tokens_mutex};
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(csrf_tokens, [&](const auto& entry) { return entry.second.expiry < now; });
  csrf_tokens[client_id] = csrf_token_t{*token, now + token_lifetime};
  return *token;
}

bool validate_stored_csrf_token(const https_response_t& response, const https_request_t& request,
                                const std::string& client_id, std::string_view presented) {
  std::lock_guard lg{csrf_tokens_mutex};
  const auto address = address_of(request);
  auto it = csrf_tokens.find(client_id);
  if (it == csrf_tokens.end()) {
    TF_LOG(error) << "Web UI: [" << address
                  << "] -- CSRF token validation failed: no token found for client";
    bad_request(response, "Invalid CSRF token");
    return false;
  }
  if (it->second.expiry < std::chrono::steady_clock::now()) {
    csrf_tokens.erase(it);
    TF_LOG(error) << "Web UI: [" << address << "] -- CSRF token validation failed: token expired";
    bad_request(response, "CSRF token expired");
    return false;
  }
  if (app_auth::constant_time_equals(presented, it->second.token)) {
    return true;
  }
  TF_LOG(error) << "Web UI: [" << address << "] -- CSRF token validation failed: token mismatch";
  bad_request(response, "Invalid CSRF token");
  return false;
}

bool validate_csrf_token(const https_response_t& response, const https_request_t& request,
                         const std::string& client_id) {
  if (has_valid_app_token(request)) {
    return true;
  }
  const auto origin = request->header("Origin");
  const auto referer = request->header("Referer");
  if (origin && is_allowed_origin(*origin)) {
    return true;
  }
  if (referer && is_allowed_origin(*referer)) {
    return true;
  }
  // A request without Origin and Referer is not let through on that alone: a browser
  // may leave both out (privacy settings, some redirects), so it must show a token.
  if (auto token = request->header("X-CSRF-Token")) {
    return validate_stored_csrf_token(response, request, client_id, *token);
  }
  if (auto token =
          http_server::find_arg(http_server::parse_query(request->query_string), "csrf_token")) {
    return validate_stored_csrf_token(response, request, client_id, *token);
  }
  const auto address = address_of(request);
  TF_LOG(error) << "Web UI: [" << address << "] -- CSRF protection blocked request from origin: "
                << (origin    ? *origin
                    : referer ? *referer
                              : std::string_view{});
  TF_LOG(error) << "Web UI: To allow this origin, add it to the 'csrf_allowed_origins' option "
                   "in your Kestrove configuration";
  bad_request(response, "Missing CSRF token");
  return false;
}

void getCSRFToken(https_response_t response, https_request_t request) {
  handle_route(response, request, {}, [&] {
    send_response(response,
                  nlohmann::json{{"csrf_token", generate_csrf_token(get_client_id(request))}});
  });
}

} // namespace confighttp
