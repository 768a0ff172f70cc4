// The capture-exclusion route: the desktop app names its own windows so that nothing the
// engine captures shows them; and the body gate's part for the live-feature routes.
#include <nlohmann/json.hpp>

#include "core/json_depth.h"
#include "localapi/confighttp_budget_link_routes.h"
#include "localapi/confighttp_live.h"
#include "video/capture_exclusion.h"

namespace confighttp {

namespace {

constexpr std::string_view capture_exclusion_path = "/api/tallowfen/capture-exclusion";

void send_exclusion(const https_response_t& response, const capture_exclusion::result_t& result) {
  send_status_response(response, nlohmann::json(capture_exclusion::to_json(result)));
}

} // namespace

void tallowfenCaptureExclusion(https_response_t response, https_request_t request) {
  if (!require_app_token(response, request)) {
    return;
  }
  print_req(request);
  if (request->method == "GET") {
    send_exclusion(response, capture_exclusion::status());
    return;
  }
  if (!check_content_type(response, request, "application/json") ||
      !validate_csrf_token(response, request, get_client_id(request))) {
    return;
  }
  // A body that does not parse, or nests deeper than the parser may go, lists no windows.
  const auto body = util::json_depth_within(request->body)
                        ? nlohmann::json::parse(request->body, nullptr, false)
                        : nlohmann::json{};
  const auto windows = capture_exclusion::parse_windows(body);
  if (!windows) {
    bad_request(response, "windows must list up to 16 window numbers");
    return;
  }
  send_exclusion(response, capture_exclusion::set_app_windows(*windows));
}

std::optional<bool> admit_live_body(const https_response_t& response, const https_request_t& head) {
  if (head->path == capture_exclusion_path) {
    return require_app_token(response, head);
  }
  // Attestation takes the app's token alone, whatever the body's type.
  if (head->path == "/api/tallowfen/link/attest-device") {
    return !refuse_authorization_header(response, head) && require_app_token(response, head);
  }
  // The clear and rotate routes take no body, so they have no content type to check.
  const bool live_path =
      head->path.starts_with("/api/tallowfen/") || head->path.starts_with("/api/webrtc/invites");
  const bool bodyless = head->path == "/api/tallowfen/rewind/clear" ||
                        head->path == "/api/tallowfen/coach/clear" ||
                        head->path == "/api/tallowfen/invite-link/rotate";
  if (head->method == "POST" && live_path && !bodyless &&
      !check_content_type(response, head, "application/json")) {
    return false;
  }
  return std::nullopt;
}

} // namespace confighttp
