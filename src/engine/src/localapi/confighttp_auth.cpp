// Who may use the local API: the address class first, then the desktop app's token or an
// owner ticket, the first-run redirect, and HTTP Basic credentials, which an address may get
// wrong only a few times before it is locked out for a while. A request body is read only
// once its head has passed the same checks.
#include <algorithm>
#include <cctype>

#include <boost/asio/ip/address.hpp>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>

#include "localapi/confighttp_login_limit.h"
#include "app_lease/app_token.h"
#include "guest/cloud_ticket.h"
#include "guest_links/link_supervisor.h"
#include "config/config.h"
#include "localapi/confighttp_live.h"
#include "localapi/confighttp_routes.h"
#include "core/crypto.h"
#include "net/httpcommon.h"
#include "core/log_gate.h"
#include "core/logging.h"
#include "net/network.h"
#include "core/utility.h"

namespace confighttp {

namespace {

constexpr std::string_view app_token_header = "X-Tallowfen-App-Token";

std::optional<net::net_e> address_class(const std::string& address) {
  try {
    return net::from_address(address);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

} // namespace

std::string address_of(const https_request_t& request) {
  try {
    return net::addr_to_normalized_string(boost::asio::ip::make_address(request->remote.address));
  } catch (const std::exception&) {
    return request->remote.address;
  }
}

std::optional<std::string> base64_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z')
      return c - 'A';
    if (c >= 'a' && c <= 'z')
      return c - 'a' + 26;
    if (c >= '0' && c <= '9')
      return c - '0' + 52;
    if (c == '+')
      return 62;
    if (c == '/')
      return 63;
    return -1;
  };
  while (!text.empty() && text.back() == '=') {
    text.remove_suffix(1);
  }
  if (text.size() % 4 == 1) {
    return std::nullopt;
  }
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const int v = value(c);
    if (v < 0) {
      return std::nullopt;
    }
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

std::string password_hash(std::string_view password, std::string_view salt) {
  std::string input{password};
  input += salt;
  return util::hex(crypto::hash(input)).to_string();
}

bool refuse_address_class(const https_response_t& response, const https_request_t& request) {
  const auto address = address_of(request);
  const auto cls = address_class(address);
  if (cls && *cls <= http::origin_web_ui_allowed) {
    return false;
  }
  TF_LOG(info) << "Web UI: [" << address << "] -- denied";
  response->write(403, {}, {}, true);
  return true;
}

bool has_valid_owner_ticket(std::string_view address, std::string_view ticket) {
  const auto cls = address_class(std::string{address});
  if (!cls || *cls != net::pc) {
    TF_LOG(warning) << "Web UI: [" << address << "] -- owner ticket from outside this PC rejected";
    return false;
  }
  // The cloud's key and this computer's identifier as the link client last reported them.
  const auto link = link_client::status();
  auto result = cloud_ticket::verify_owner(ticket, link.cloud_key, link.host,
                                           std::chrono::system_clock::now());
  if (auto* error = std::get_if<std::string>(&result)) {
    TF_LOG(warning) << "Web UI: [" << address << "] -- owner ticket rejected: " << *error;
    return false;
  }
  return true;
}

bool has_valid_app_token(const https_request_t& request) {
  const auto address = address_of(request);
  if (auto auth = request->header("Authorization"); auth && auth->size() >= 12) {
    const std::string bearer = "Bearer " + std::string{cloud_ticket::owner_prefix};
    if (auth->starts_with(bearer)) {
      return has_valid_owner_ticket(address, auth->substr(7));
    }
  }
  if (auto token = request->header(app_token_header)) {
    if (app_auth::verify(address, *token)) {
      return true;
    }
    TF_LOG(warning) << "Web UI: [" << address << "] -- app token rejected";
  }
  return false;
}

bool require_app_token(const https_response_t& response, const https_request_t& request) {
  if (has_valid_app_token(request)) {
    return true;
  }
  send_json(
      response, 401,
      nlohmann::json{{"error", "App token required"}, {"status", false}, {"status_code", 401}});
  return false;
}

// A stranger may ask as often as it likes; the log keeps one line per address a while.
static void log_not_authorized(const https_request_t& request) {
  const auto address = address_of(request);
  if (const auto count = logging::peer_line_gate().tick("not authorized", address)) {
    TF_LOG(info) << "Web UI: [" << address << "] -- not authorized"
                 << logging::times_since_last(*count);
  }
}

void send_unauthorized(const https_response_t& response, const https_request_t& request) {
  log_not_authorized(request);
  send_json(response, 401,
            nlohmann::json{{"error", "Unauthorized"}, {"status", false}, {"status_code", 401}},
            {{"WWW-Authenticate", R"(Basic realm="Kestrove", charset="UTF-8")"}});
}

void send_redirect(const https_response_t& response, const https_request_t& request,
                   std::string_view target) {
  log_not_authorized(request);
  response->write(307, {},
                  {{"Location", std::string{target}},
                   {"X-Frame-Options", "DENY"},
                   {"Content-Security-Policy", "frame-ancestors 'none';"}},
                  false);
}

void send_locked_out(const https_response_t& response, std::chrono::seconds wait) {
  send_json(response, 429,
            nlohmann::json{{"error", "Too many failed logins; try again later"},
                           {"status", false},
                           {"status_code", 429}},
            {{"Retry-After", std::to_string(wait.count())}});
}

bool authenticate(const https_response_t& response, const https_request_t& request) {
  if (refuse_address_class(response, request)) {
    return false;
  }
  if (has_valid_app_token(request)) {
    return true;
  }
  const auto& stored_user = config::brindlow.username;
  if (stored_user.empty()) {
    send_redirect(response, request, "/welcome");
    return false;
  }
  const auto header = request->header("authorization");
  if (!header) {
    send_unauthorized(response, request);
    return false;
  }
  // Credentials were presented: they count against the address's tries.
  const auto address = address_of(request);
  const auto now = login_limit_t::clock::now();
  if (const auto wait = login_limit().locked(address, now)) {
    send_locked_out(response, *wait);
    return false;
  }
  const auto fail = [&] {
    if (const auto lock = login_limit().failed(address, now)) {
      TF_LOG(warning) << "Web UI: [" << address << "] -- too many failed logins; locked out for "
                      << lock->count() << " s";
    }
    send_unauthorized(response, request);
    return false;
  };
  if (header->size() < 6) {
    return fail();
  }
  const auto decoded = base64_decode(header->substr(6));
  if (!decoded) {
    return fail();
  }
  const auto colon = decoded->find(':');
  if (colon == std::string::npos || colon + 1 == decoded->size()) {
    return fail();
  }
  const std::string_view user = std::string_view{*decoded}.substr(0, colon);
  const std::string_view password = std::string_view{*decoded}.substr(colon + 1);
  const auto computed = password_hash(password, config::brindlow.salt);
  const auto& stored_hash = config::brindlow.password;
  // The hash comparison takes the same time wherever the texts differ.
  const bool hash_ok =
      stored_hash.size() == 64 && CRYPTO_memcmp(stored_hash.data(), computed.data(), 64) == 0;
  const bool user_ok = util::iequals(user, stored_user);
  if (!(hash_ok && user_ok)) {
    return fail();
  }
  login_limit().succeeded(address);
  return true;
}

bool admit_body(const https_response_t& response, const http_server::request_t& head) {
  const auto request = std::make_shared<http_server::request_t>(head);
  if (const auto live = admit_live_body(response, request)) {
    return *live;
  }
  // First run: the password route sets the first credentials under the address policy alone.
  if (config::brindlow.username.empty() && head.method == "POST" && head.path == "/api/password") {
    return !refuse_address_class(response, request);
  }
  return authenticate(response, request);
}

} // namespace confighttp
