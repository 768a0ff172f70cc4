// The paired clients routes: list, update (enabled and permission bits), unpair one and
// unpair all. The registry belongs to the host service; these routes add the refusal of
// share-link guests' players and stop the app when a change leaves no stream running.
#include <nlohmann/json.hpp>

#include "core/logging.h"
#include "gamestream/nvhttp.h"
#include "gamestream/nvhttp_authorization.h"
#include "gamestream/process.h"
#include "guest/guest_session.h"
#include "localapi/confighttp_admin.h"
#include "stream/rtsp.h"

namespace confighttp {

namespace {

void stop_app_when_no_stream_remains(std::uint32_t sessions_ended) {
  if (sessions_ended > 0 && rtsp_stream::session_count() == 0 && proc::proc.running() > 0) {
    proc::proc.terminate();
  }
}

} // namespace

void refuse_session_player(const std::string& uuid) {
  const auto guest_id = nvhttp::session_guest_of(uuid);
  if (guest_id.empty()) {
    return;
  }
  guest_session::registry().refuse_player(guest_id);
  TF_LOG(info) << "Kestrove Player " << uuid << ": the host removed it; guest " << guest_id
               << " may not pair another";
}

void getClients(https_response_t response, https_request_t request) {
  handle_route(response, request, {}, [&] {
    send_response(response,
                  nlohmann::json{{"named_certs", nvhttp::get_all_clients()}, {"status", true}});
  });
}

void updateClient(https_response_t response, https_request_t request) {
  // Only a malformed body is the caller's fault: other failures go on to the server.
  handle_route(response, request, {.json_body = true, .csrf = true}, [&] {
    try {
      const auto body = nlohmann::json::parse(request->body);
      const auto uuid = body.value("uuid", std::string{});
      std::optional<bool> enabled;
      std::optional<std::uint32_t> bits;
      if (!body.contains("permissions")) {
        enabled = body.contains("enabled") ? body.at("enabled").get<bool>() : true;
      } else {
        bits = nvhttp::parse_client_permissions(body.at("permissions"));
        if (!bits) {
          bad_request(response, "permissions must be an unsigned 32-bit integer");
          return;
        }
        if (body.contains("enabled")) {
          enabled = body.at("enabled").get<bool>();
        }
      }
      const auto [found, ended] = nvhttp::update_client(uuid, enabled, bits);
      if (found && enabled && !*enabled) {
        refuse_session_player(uuid);
      }
      stop_app_when_no_stream_remains(ended);
      send_response(response, nlohmann::json{{"status", found}});
    } catch (const nlohmann::json::exception& e) {
      TF_LOG(warning) << "Update Client: " << e.what();
      bad_request(response, e.what());
    }
  });
}

void unpair(https_response_t response, https_request_t request) {
  handle_route(response, request, {.json_body = true, .csrf = true, .error_label = "Unpair"}, [&] {
    const auto body = nlohmann::json::parse(request->body);
    const auto uuid = body.value("uuid", std::string{});
    // Before the pairing goes: the guest id is read from it.
    refuse_session_player(uuid);
    const auto [removed, ended] = nvhttp::unpair_client(uuid);
    if (removed) {
      if (nvhttp::get_all_clients().empty()) {
        proc::proc.terminate();
      } else {
        stop_app_when_no_stream_remains(ended);
      }
    }
    send_response(response, nlohmann::json{{"status", removed}});
  });
}

void unpairAll(https_response_t response, https_request_t request) {
  handle_route(response, request, {.csrf = true}, [&] {
    for (const auto& guest_id : nvhttp::session_guests()) {
      guest_session::registry().refuse_player(guest_id);
    }
    nvhttp::erase_all_clients();
    proc::proc.terminate();
    send_response(response, nlohmann::json{{"status", true}});
  });
}

} // namespace confighttp
