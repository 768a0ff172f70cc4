// What the desktop app learns about the engine it supervises, and the plain-GET answer of
// the lease path.
#include <mutex>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "core/file_handler.h"
#include "core/uuid.h"
#include "gamestream/nvhttp.h"
#include "localapi/confighttp_routes.h"
#include "app_lease/app_token.h"
#include "net/network.h"
#include "version.h"
#include "viewer_server/viewer_server.h"
#include "video/capture_exclusion.h"

namespace confighttp {

namespace {

std::string certificate_pem() {
  const auto& cert = config::nvhttp.cert;
  if (cert.starts_with("-----BEGIN")) {
    return cert;
  }
  return file_handler::read_file(cert);
}

} // namespace

std::vector<std::string> app_features() {
  std::vector<std::string> features{
      "app_lease",     "link_update_required", "own_recording", "coach_marks_mode",
      "clip_edit",     "player_clips",         "guest_health",  "owner_device",
      "revoke_device", "links_view_only",      "self_inputs",   "link_attest_device"};
  if (capture_exclusion::supported()) {
    features.emplace_back("capture_exclusion");
  }
  return features;
}

const std::string& runtime_instance_id() {
  static const std::string id = uuid_util::uuid_t::generate().string();
  return id;
}

void getAppInfo(https_response_t response, https_request_t request) {
  handle_route(response, request, {.access = access_e::app_token}, [&] {
    nlohmann::json info{
        {"admin_port", net::map_port(1)},
        {"api_version", 1},
        {"cert_sha256", app_auth::cert_sha256(certificate_pem())},
        {"encoder", nvhttp::encoder_json()},
        {"features", app_features()},
        {"instance_id", runtime_instance_id()},
        {"pc_name", config::nvhttp.brindlow_name},
        {"product", "Tallowfen"},
        {"version", TF_VERSION},
        {"viewer_port", webrtc_viewer::port()},
    };
    send_response(response, info);
  });
}

void getAppLease(https_response_t response, https_request_t) {
  response->write(426,
                  dump(nlohmann::json{
                      {"error", "The app lease is a WebSocket for the Kestrove app on this PC."},
                      {"status", false},
                      {"status_code", 426}}),
                  {{"Content-Type", "application/json"},
                   {"Upgrade", "websocket"},
                   {"Cache-Control", "no-store"}},
                  false);
}

} // namespace confighttp
