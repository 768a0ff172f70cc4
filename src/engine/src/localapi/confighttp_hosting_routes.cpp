// The hosting, share and source routes. The switch, the choice and their saved options
// belong to the viewer server; these routes check the request and turn answers into JSON.
#include "localapi/confighttp_hosting_routes.h"

#include <cstdint>

#include "config/config.h"
#include "display/virtual_display.h"
#include "guest/webrtc_invites.h"
#include "localapi/confighttp_live_body.h"
#include "app_lease/app_lease.h"
#include "video/macos/window_sources.h"
#include "video/video_probe.h"
#include "viewer_server/viewer_hosting.h"
#include "viewer_media/viewer_share.h"
#include "viewer/webrtc_sources.h"
#include "viewer/webrtc_viewer.h"

namespace confighttp {

namespace {

using nlohmann::json;
using webrtc_viewer::share_kind_e;
using webrtc_viewer::share_source_t;

json source_to_json(const share_source_t& source) {
  const bool window = source.kind == share_kind_e::window;
  json object = {{"type", window ? "window" : "display"}, {"id", source.id}};
  if (window) {
    object["title"] = source.title;
    object["app_name"] = source.app_name;
    object["exe"] = source.exe;
    object["pid"] = source.pid;
    object["isolated"] = true;
  }
  return object;
}

json display_to_json(const webrtc_sources::display_source_t& display) {
  return {{"id", display.id},           {"name", display.name},
          {"width", display.width},     {"height", display.height},
          {"primary", display.primary}, {"display_name", display.display_name}};
}

json window_to_json(const webrtc_sources::window_source_t& window) {
  return {{"id", window.id},
          {"title", window.title},
          {"app_name", window.app_name},
          {"exe", window.exe},
          {"pid", static_cast<std::uint32_t>(window.pid)},
          {"bundle_id", text_or_null(window.bundle_id)}};
}

json share_sources_to_json() {
  const bool windows_possible =
      webrtc_sources::windows_supported() && video::window_crop_supported();
  json displays = json::array();
  for (const auto& display : webrtc_sources::list_displays()) {
    displays.push_back(display_to_json(display));
  }
  json windows = json::array();
  for (const auto& window : webrtc_sources::list_windows()) {
    windows.push_back(window_to_json(window));
  }
  return {
      {"status", true},
      {"displays", std::move(displays)},
      {"windows", std::move(windows)},
      {"windows_supported", windows_possible},
      {"windows_isolated", windows_possible},
      {"window_capture_mode", windows_possible ? "sck_isolated" : "unsupported"},
      {"windows_unavailable_reason",
       windows_possible ? json(nullptr) : json(webrtc_viewer::window_share_unsupported_reason())},
      {"displays_selectable", true}};
}

} // namespace

json tallowfen_hosting_to_json() {
  return {{"status", true},
          {"enabled", webrtc_invites::hosting().enabled()},
          {"app_present", app_lease::present()},
          {"streaming", webrtc_viewer::active_viewer_count()}};
}

json tallowfen_share_to_json() {
  const auto status = webrtc_viewer::share_status();
  return {{"status", true},
          {"source", status.source ? source_to_json(*status.source) : json(nullptr)},
          {"state", status.state},
          {"available", status.available},
          {"isolated", status.isolated},
          {"reason", text_or_null(status.reason)}};
}

share_choice_or_error_t share_source_from_json(const json& value) {
  if (value.is_null()) {
    return std::optional<share_source_t>{};
  }
  if (!value.is_object()) {
    return std::string{"'source' must be an object or null"};
  }
  const auto type = value.value("type", std::string{});
  auto id = value.value("id", std::string{});
  if ((type != "display" && type != "window") || id.empty()) {
    return std::string{"'source' needs 'type' ('display' or 'window') and 'id'"};
  }
  share_source_t source;
  source.kind = type == "window" ? share_kind_e::window : share_kind_e::display;
  source.id = std::move(id);
  return std::optional<share_source_t>{std::move(source)};
}

bool apply_share_source_or_reply(const https_response_t& response,
                                 const std::optional<share_source_t>& choice) {
  const auto error = webrtc_viewer::set_share_source(choice, true);
  if (!error) {
    return true;
  }
  if (webrtc_viewer::is_window_share_refusal(*error)) {
    conflict(response, *error);
  } else {
    bad_request(response, *error);
  }
  return false;
}

void getTallowfenHosting(https_response_t response, https_request_t request) {
  handle_route(response, request, {},
               [&] { send_response(response, tallowfen_hosting_to_json()); });
}

void setTallowfenHosting(https_response_t response, https_request_t request) {
  handle_route(response, request, {.json_body = true, .csrf = true}, [&] {
    live::with_body(response, request, "SetTallowfenHosting", [&](const json& body) {
      const bool enabled = body.at("enabled").get<bool>();
      if (enabled && !app_lease::present()) {
        auto refused = tallowfen_hosting_to_json();
        refused["status"] = false;
        refused["status_code"] = 409;
        refused["error"] = std::string{app_lease::NOT_OPEN_MESSAGE};
        send_json(response, 409, refused);
        return;
      }
      webrtc_viewer::set_hosting(enabled);
      send_response(response, tallowfen_hosting_to_json());
    });
  });
}

void getTallowfenShare(https_response_t response, https_request_t request) {
  handle_route(response, request, {}, [&] { send_response(response, tallowfen_share_to_json()); });
}

void setTallowfenShare(https_response_t response, https_request_t request) {
  handle_route(response, request, {.json_body = true, .csrf = true}, [&] {
    live::with_body(response, request, "SetTallowfenShare", [&](const json& body) {
      const json value =
          body.is_object() && body.contains("source") ? body.at("source") : json(nullptr);
      auto choice = share_source_from_json(value);
      if (const auto* error = std::get_if<std::string>(&choice)) {
        bad_request(response, *error);
        return;
      }
      if (apply_share_source_or_reply(response,
                                      std::get<std::optional<share_source_t>>(std::move(choice)))) {
        send_response(response, tallowfen_share_to_json());
      }
    });
  });
}

void getTallowfenShareSources(https_response_t response, https_request_t request) {
  handle_route(response, request, {}, [&] { send_response(response, share_sources_to_json()); });
}

void getTallowfenVirtualDisplay(https_response_t response, https_request_t request) {
  handle_route(response, request, {}, [&] {
    send_response(response, virtual_display::status_to_json(virtual_display::manager().status(),
                                                            config::video.vdisplay.mode,
                                                            config::video.vdisplay.driver));
  });
}

} // namespace confighttp
