// The maintenance routes: forget the persisted display state, answer that a screen-capture
// portal token reset is not available, and restart the engine.
#include <atomic>

#include <nlohmann/json.hpp>

#include "core/globals.h"
#include "core/logging.h"
#include "display/display_device.h"
#include "localapi/confighttp_admin.h"
#include "platform/common.h"
#include "system/host.h"

namespace confighttp {

namespace {

std::atomic<bool> restart_requested{false};

// The reply is handed to the I/O thread before the restart; the server offers no write
// completion, so the restart waits a moment for the write to leave.
constexpr auto restart_grace = std::chrono::milliseconds{500};

} // namespace

void resetDisplayDevicePersistence(https_response_t response, https_request_t request) {
  handle_route(response, request, {.csrf = true}, [&] {
    send_response(response, nlohmann::json{{"status", display_device::reset_persistence()}});
  });
}

void resetPortalToken(https_response_t response, https_request_t request) {
  handle_route(response, request, {.csrf = true}, [&] {
    // Screen capture here keeps no portal grant, so there is nothing to reset; saying so is
    // better than reporting a reset that did not happen.
    send_json(response, 501,
              nlohmann::json{{"error", "Resetting the portal token is not available on this host"},
                             {"status", false},
                             {"status_code", 501}});
  });
}

void restart(https_response_t response, https_request_t request) {
  handle_route(response, request, {.csrf = true}, [&] {
    const auto body = dump(nlohmann::json{
        {"instance_id", runtime_instance_id()}, {"restarting", true}, {"status", true}});
    response->write(202, body,
                    {{"Content-Type", "application/json"},
                     {"Connection", "close"},
                     {"X-Frame-Options", "DENY"},
                     {"Content-Security-Policy", "frame-ancestors 'none';"}},
                    true);
    if (restart_requested.exchange(true)) {
      return;
    }
    task_pool.pushDelayed(
        [] {
          TF_LOG(info) << "Restart: acknowledged, restarting the engine";
          platf::restart();
        },
        restart_grace);
  });
}

} // namespace confighttp
