#pragma once
// What every route of the local administration API is written with: the handler
// arguments, the reply helpers, authentication and CSRF checks, the prologue that runs them,
// and the route table that route modules add their lines to.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "net/http_server.h"

namespace confighttp {

using https_response_t = http_server::response_ptr;
using https_request_t = http_server::request_ptr;
using route_handler_t = std::function<void(https_response_t, https_request_t)>;

struct route_t {
  std::string method;
  std::string pattern; // POSIX extended, matched against the whole path without the query
  route_handler_t handler;
};

// Every route; the server tries them in ascending order of their pattern text.
std::vector<route_t> route_table();

// --- replies ---------------------------------------------------------------------------
void send_response(const https_response_t& response, const nlohmann::json& value);
void bad_request(const https_response_t& response, std::string_view message);
void not_found(const https_response_t& response, std::string_view message);
// 200 with the object and "status": true, whatever "status" it had.
void send_status_response(const https_response_t& response, nlohmann::json value);
// 409: the request was well formed, but the current state refuses it.
void conflict(const https_response_t& response, std::string_view message);
// Writes a JSON reply with the security headers and any extra headers.
void send_json(const https_response_t& response, unsigned status, const nlohmann::json& value,
               http_server::fields_t extra = {});
// Writes a file or page reply with its content type and the security headers.
void send_content(const https_response_t& response, std::string body, std::string content_type);
bool check_content_type(const https_response_t& response, const https_request_t& request,
                        std::string_view expected);
bool check_app_index(const https_response_t& response, int index);
void print_req(const https_request_t& request);
// The compact text of a reply body: sorted keys, invalid UTF-8 replaced.
std::string dump(const nlohmann::json& value);
// The text, or null for an empty one: how replies write a value that is not set.
nlohmann::json text_or_null(const std::string& text);

// --- authentication --------------------------------------------------------------------
// The remote address as the log and the checks write it (IPv4-mapped as IPv4).
std::string address_of(const https_request_t& request);
bool authenticate(const https_response_t& response, const https_request_t& request);
bool has_valid_app_token(const https_request_t& request);
bool has_valid_owner_ticket(std::string_view address, std::string_view ticket);
// Desktop-app-only routes: the app's token or an owner ticket, else 401 "App token required".
bool require_app_token(const https_response_t& response, const https_request_t& request);
// Address class wider than allowed: 403 with an empty body, and true.
bool refuse_address_class(const https_response_t& response, const https_request_t& request);
void send_unauthorized(const https_response_t& response, const https_request_t& request);
// 429 while the address is locked out after failed logins, with Retry-After.
void send_locked_out(const https_response_t& response, std::chrono::seconds wait);
// The server's body gate: a body is read only for a request whose head passes the address
// policy and authentication (or, before any credentials exist, for the password route).
bool admit_body(const https_response_t& response, const http_server::request_t& head);
void send_redirect(const https_response_t& response, const https_request_t& request,
                   std::string_view target);
// SHA-256 of password then salt, in the stored form (upper-case hex, last byte first).
std::string password_hash(std::string_view password, std::string_view salt);
// RFC 4648 Base64; nothing when the text is not Base64.
std::optional<std::string> base64_decode(std::string_view text);

// --- the route prologue ----------------------------------------------------------------
// Who may call a route.
enum class access_e {
  login,              // authenticate(): the address policy, then the app token or the login
  app_token,          // the address policy, then the desktop app's token or an owner ticket
  login_or_first_run, // the login; before any credentials exist, the address policy alone
};

// What a route checks before its work, in this order: the JSON content type, access, the
// CSRF token; then the request goes to the debug log.
struct route_checks_t {
  bool json_body = false;
  access_e access = access_e::login;
  bool csrf = false;
  bool log_request = true;
  // When set, an exception out of the work is logged as "<error_label>: <what>" and
  // answered 400 with its text; when empty, it goes on to the server.
  std::string_view error_label{};
};

// Runs work once every check passed; a failed check has already replied.
void handle_route(const https_response_t& response, const https_request_t& request,
                  const route_checks_t& checks, const std::function<void()>& work);

// --- CSRF ------------------------------------------------------------------------------
std::string get_client_id(const https_request_t& request);
std::string generate_csrf_token(const std::string& client_id);
bool validate_stored_csrf_token(const https_response_t& response, const https_request_t& request,
                                const std::string& client_id, std::string_view presented);
bool validate_csrf_token(const https_response_t& response, const https_request_t& request,
                         const std::string& client_id);
// The scheme, host and port of a URL or origin header value; "" when it has none.
std::string origin_of(std::string_view value);
void getCSRFToken(https_response_t response, https_request_t request);

// --- pages -----------------------------------------------------------------------------
void getPage(https_response_t response, https_request_t request, bool require_auth,
             bool redirect_if_user);
void getFallbackPage(https_response_t response, https_request_t request);
void getFaviconImage(https_response_t response, https_request_t request);
void getBrindlowLogoImage(https_response_t response, https_request_t request);
void getAsset(https_response_t response, https_request_t request);
bool isChildPath(const std::string& path, const std::string& folder);
// The web root; a setting so that tests can serve a folder of their own.
std::string& web_root();

// --- desktop app -----------------------------------------------------------------------
void getAppInfo(https_response_t response, https_request_t request);
void getAppLease(https_response_t response, https_request_t request);
std::vector<std::string> app_features();
const std::string& runtime_instance_id();

} // namespace confighttp
