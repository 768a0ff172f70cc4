// The log and web credential routes: the current log file as text, and setting or
// changing the web interface's user name and password.
#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>

#include "config/config.h"
#include "core/file_handler.h"
#include "core/logging.h"
#include "core/utility.h"
#include "localapi/confighttp_admin.h"
#include "net/httpcommon.h"

namespace confighttp {

namespace {

bool current_credentials_match(const std::string& user, const std::string& password) {
  const auto& stored = config::brindlow.password;
  const auto computed = password_hash(password, config::brindlow.salt);
  return util::iequals(user, config::brindlow.username) && stored.size() == 64 &&
         computed.size() == 64 && CRYPTO_memcmp(stored.data(), computed.data(), 64) == 0;
}

} // namespace

void getLogs(https_response_t response, https_request_t request) {
  handle_route(response, request, {}, [&] {
    send_content(response, file_handler::read_file(config::brindlow.log_file), "text/plain");
  });
}

void savePassword(https_response_t response, https_request_t request) {
  const route_checks_t checks{.json_body = true,
                              .access = access_e::login_or_first_run,
                              .csrf = true,
                              .error_label = "SavePassword"};
  handle_route(response, request, checks, [&] {
    const auto body = nlohmann::json::parse(request->body);
    const auto current_user = body.value("currentUsername", std::string{});
    const auto new_user_given = body.value("newUsername", std::string{});
    const auto current_password = body.value("currentPassword", std::string{});
    const auto new_password = body.value("newPassword", std::string{});
    const auto confirm = body.value("confirmNewPassword", std::string{});

    const auto new_user = new_user_given.empty() ? current_user : new_user_given;
    std::string error;
    if (new_user.empty()) {
      error = "Invalid Username";
    } else if (!config::brindlow.username.empty() &&
               !current_credentials_match(current_user, current_password)) {
      error = "Invalid Current Credentials";
    } else if (new_password.empty() || new_password != confirm) {
      error = "Password Mismatch";
    }
    if (!error.empty()) {
      bad_request(response, error);
      return;
    }
    const auto& file = config::brindlow.credentials_file;
    if (http::save_user_creds(file, new_user, new_password) != 0) {
      server_error(response, "Couldn't save the new credentials");
      return;
    }
    if (http::reload_user_creds(file) != 0) {
      server_error(response, "The new credentials were saved but couldn't be loaded");
      return;
    }
    send_response(response, nlohmann::json{{"status", true}});
  });
}

} // namespace confighttp
