// The checks every administration route makes before its work, and the reply to an
// exception out of that work, written once.
#include "config/config.h"
#include "core/json_depth.h"
#include "core/logging.h"
#include "localapi/confighttp_routes.h"

namespace confighttp {

namespace {

bool has_access(const https_response_t& response, const https_request_t& request, access_e access) {
  switch (access) {
  case access_e::login:
    return authenticate(response, request);
  case access_e::app_token:
    return !refuse_address_class(response, request) && require_app_token(response, request);
  case access_e::login_or_first_run:
    // First run: no credentials to check, but the address policy still holds, so that a
    // client the API refuses cannot set the first credentials.
    if (config::brindlow.username.empty()) {
      return !refuse_address_class(response, request);
    }
    return authenticate(response, request);
  }
  return false;
}

} // namespace

void handle_route(const https_response_t& response, const https_request_t& request,
                  const route_checks_t& checks, const std::function<void()>& work) {
  if (checks.json_body && !check_content_type(response, request, "application/json")) {
    return;
  }
  if (!has_access(response, request, checks.access)) {
    return;
  }
  if (checks.csrf && !validate_csrf_token(response, request, get_client_id(request))) {
    return;
  }
  // Every body the API takes is JSON; nesting the parser cannot survive is refused first.
  if (!request->body.empty() && !util::json_depth_within(request->body)) {
    bad_request(response, "JSON nesting too deep");
    return;
  }
  if (checks.log_request) {
    print_req(request);
  }
  if (checks.error_label.empty()) {
    work();
    return;
  }
  try {
    work();
  } catch (const std::exception& e) {
    TF_LOG(warning) << checks.error_label << ": " << e.what();
    bad_request(response, e.what());
  }
}

} // namespace confighttp
