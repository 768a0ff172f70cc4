// The rewind recording's routes: its status and settings, emptying it, and the host's own
// recording that the desktop app turns on and off.
#include <nlohmann/json.hpp>

#include "localapi/confighttp_live.h"
#include "localapi/confighttp_live_body.h"
#include "rewind_service/rewind_service.h"
#include "rewind_service/rewind_status.h"

namespace confighttp {

void getTallowfenRewind(https_response_t response, https_request_t request) {
  handle_route(response, request, {},
               [&] { send_status_response(response, rewind_track::status_json()); });
}

void setTallowfenRewind(https_response_t response, https_request_t request) {
  handle_route(response, request, {.json_body = true, .csrf = true}, [&] {
    live::with_body(response, request, "SetTallowfenRewind", [&](const nlohmann::json& body) {
      std::string error;
      if (!rewind_track::apply_settings(body, error)) {
        bad_request(response, error);
        return;
      }
      send_status_response(response, rewind_track::status_json());
    });
  });
}

void clearTallowfenRewind(https_response_t response, https_request_t request) {
  handle_route(response, request, {.csrf = true}, [&] {
    rewind_track::clear();
    live::send_no_content(response);
  });
}

void getTallowfenRecording(https_response_t response, https_request_t request) {
  handle_route(response, request, {.log_request = false}, [&] {
    send_status_response(response, nlohmann::json(rewind_track::own_recording_json()));
  });
}

void setTallowfenRecording(https_response_t response, https_request_t request) {
  handle_route(response, request, {.json_body = true, .csrf = true, .log_request = false}, [&] {
    live::with_body(response, request, "SetTallowfenRecording", [&](const nlohmann::json& body) {
      const auto enabled = live::boolean(body, "enabled");
      if (!enabled) {
        bad_request(response, "'enabled' must be a boolean");
        return;
      }
      std::string error;
      if (!rewind_track::set_own_recording(*enabled, error)) {
        conflict(response, error);
        return;
      }
      send_status_response(response, nlohmann::json(rewind_track::own_recording_json()));
    });
  });
}

} // namespace confighttp
