// The permission routes: the engine's privacy permissions with their state, and asking for
// one or opening its settings pane.
#include <nlohmann/json.hpp>

#include "localapi/confighttp_admin.h"
#include "system/host.h"

namespace confighttp {

void getPermissions(https_response_t response, https_request_t request) {
  handle_route(response, request, {.log_request = false}, [&] {
    auto list = nlohmann::json::array();
    for (const auto& status : platf::get_permission_statuses()) {
      list.push_back({{"id", status.id},
                      {"status", status.status},
                      {"required", status.required},
                      {"verifiable", status.verifiable},
                      {"requestable", status.requestable}});
    }
    send_response(response,
                  nlohmann::json{{"permissions", std::move(list)}, {"platform", "macos"}});
  });
}

void requestPermission(https_response_t response, https_request_t request) {
  handle_route(response, request, {.csrf = true, .log_request = false}, [&] {
    // Unlike the other JSON routes, the content type comes after the caller's checks here;
    // clients see which refusal comes first, so the order stays.
    if (!check_content_type(response, request, "application/json")) {
      return;
    }
    try {
      const auto body = nlohmann::json::parse(request->body, nullptr, false);
      if (body.is_discarded()) {
        bad_request(response, "Invalid permission request");
        return;
      }
      if (!body.is_object() || !body.contains("id") || !body.at("id").is_string()) {
        bad_request(response, "A permission ID is required");
        return;
      }
      const auto id = body.at("id").get<std::string>();
      const nlohmann::json action = body.contains("action") ? body.at("action") : "request";
      if (!action.is_string() || (action != "request" && action != "settings")) {
        bad_request(response, "'action' must be 'request' or 'settings'");
        return;
      }
      const bool acted = action == "settings" ? platf::open_permission_settings(id)
                                              : platf::request_permission(id);
      if (!acted) {
        bad_request(response, "Unknown or unavailable permission");
        return;
      }
      send_response(response, nlohmann::json{{"status", true}});
    } catch (const std::exception&) {
      bad_request(response, "Invalid permission request");
    }
  });
}

} // namespace confighttp
