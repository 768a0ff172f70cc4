// The local administration API server: TLS on the base port + 1, the route table, the
// lease WebSocket hand-over, and the worker that runs the handlers.
//
// Handlers run one at a time on the worker thread "confighttp::work", never on the I/O
// thread "confighttp::tcp": a handler that waits (a PIN answer, a download, a large
// listing) must not hold up the lease sessions' heartbeats, or the lease would expire and
// every stream would end.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <thread>

#include "app_lease/app_lease.h"
#include "app_lease/app_token.h"
#include "config/config.h"
#include "localapi/confighttp.h"
#include "localapi/confighttp_admin.h"
#include "localapi/confighttp_audio_coach_routes.h"
#include "localapi/confighttp_budget_link_routes.h"
#include "localapi/confighttp_guest_routes.h"
#include "localapi/confighttp_held_work.h"
#include "localapi/confighttp_hosting_routes.h"
#include "localapi/confighttp_invite_link_routes.h"
#include "localapi/confighttp_invite_routes.h"
#include "localapi/confighttp_live.h"
#include "localapi/confighttp_routes.h"
#include "localapi/confighttp_serial_queue.h"
#include "core/globals.h"
#include "core/logging.h"
#include "net/network.h"
#include "platform/common.h"

namespace confighttp {

namespace {

void bad_request_default(https_response_t response, https_request_t) {
  bad_request(response, "Bad Request");
}

} // namespace

std::vector<route_t> route_table() {
  using namespace std::placeholders;
  std::vector<route_t> routes{
      {"GET", "^/logout/?$", [](auto res, auto req) { getPage(res, req, false, false); }},
      {"GET", "^/welcome/?$", [](auto res, auto req) { getPage(res, req, false, true); }},
      {"GET", "^/api/app/info$", getAppInfo},
      {"GET", "^/api/app/lease$", getAppLease},
      {"GET", "^/api/csrf-token$", getCSRFToken},
      {"GET", "^/images/brindlow.ico$", getFaviconImage},
      {"GET", "^/images/logo-brindlow-45.png$", getBrindlowLogoImage},
      {"GET", "^/assets\\/.+$", getAsset},
      {"GET", "^/api/apps$", getApps},
      {"POST", "^/api/apps$", saveApp},
      {"DELETE", "^/api/apps/([0-9]+)$", deleteApp},
      {"POST", "^/api/apps/close$", closeApp},
      {"GET", "^/api/clients/list$", getClients},
      {"POST", "^/api/clients/unpair$", unpair},
      {"POST", "^/api/clients/unpair-all$", unpairAll},
      {"POST", "^/api/clients/update$", updateClient},
      {"GET", "^/api/config$", getConfig},
      {"POST", "^/api/config$", saveConfig},
      {"GET", "^/api/configLocale$", getLocale},
      {"GET", "^/api/covers/([0-9]+)$", getCover},
      {"POST", "^/api/covers/upload$", uploadCover},
      {"GET", "^/api/logs$", getLogs},
      {"POST", "^/api/password$", savePassword},
      {"GET", "^/api/pin$", getPendingPairings},
      {"POST", "^/api/pin$", savePin},
      {"DELETE", "^/api/pin$", cancelPairing},
      {"POST", "^/api/reset-display-device-persistence$", resetDisplayDevicePersistence},
      {"POST", "^/api/reset-portal-token$", resetPortalToken},
      {"POST", "^/api/restart$", restart},
      {"GET", "^/api/permissions$", getPermissions},
      {"POST", "^/api/permissions/request$", requestPermission},
      {"GET", "^/api/virtual-input/status$", getVirtualInputStatus},
      {"GET", "^/api/browse$", browseDirectory},
      // The live features, in the order of their table.
      {"GET", "^/api/tallowfen/capture-exclusion$", tallowfenCaptureExclusion},
      {"POST", "^/api/tallowfen/capture-exclusion$", tallowfenCaptureExclusion},
      {"GET", "^/api/webrtc/invites$", getWebrtcInvites},
      {"POST", "^/api/webrtc/invites$", createWebrtcInvite},
      {"DELETE", "^/api/webrtc/invites/([0-9a-f]{16})$", deleteWebrtcInvite},
      {"POST", "^/api/webrtc/invites/([0-9a-f]{16})$", updateWebrtcInvite},
      {"GET", "^/api/tallowfen/hosting$", getTallowfenHosting},
      {"POST", "^/api/tallowfen/hosting$", setTallowfenHosting},
      {"GET", "^/api/tallowfen/recording$", getTallowfenRecording},
      {"POST", "^/api/tallowfen/recording$", setTallowfenRecording},
      {"GET", "^/api/tallowfen/rewind$", getTallowfenRewind},
      {"POST", "^/api/tallowfen/rewind$", setTallowfenRewind},
      {"POST", "^/api/tallowfen/rewind/clear$", clearTallowfenRewind},
      {"GET", "^/api/tallowfen/clips$", getTallowfenClips},
      {"POST", "^/api/tallowfen/clips$", takeTallowfenClip},
      {"DELETE", "^/api/tallowfen/clips/([0-9a-f]{32})$", deleteTallowfenClip},
      {"GET", "^/api/tallowfen/clips/([0-9a-f]{32})/mp4$", getTallowfenClipMp4},
      {"POST", "^/api/tallowfen/clips/([0-9a-f]{32})/save$", saveTallowfenClip},
      {"POST", "^/api/tallowfen/clips/([0-9a-f]{32})/share$", shareTallowfenClip},
      {"POST", "^/api/tallowfen/clips/([0-9a-f]{32})/hold$", holdTallowfenClip},
      {"POST", "^/api/tallowfen/clips/([0-9a-f]{32})/trim$", trimTallowfenClip},
      {"POST", "^/api/tallowfen/clips/requests/([0-9a-f]{16})$", answerTallowfenClipRequest},
      {"GET", "^/api/tallowfen/clips/requests/([0-9a-f]{16})/preview$", getTallowfenClipPreview},
      {"GET", "^/api/tallowfen/share$", getTallowfenShare},
      {"POST", "^/api/tallowfen/share$", setTallowfenShare},
      {"GET", "^/api/tallowfen/share/sources$", getTallowfenShareSources},
      {"GET", "^/api/tallowfen/virtual-display$", getTallowfenVirtualDisplay},
      {"GET", "^/api/tallowfen/audio$", getTallowfenAudio},
      {"POST", "^/api/tallowfen/audio$", setTallowfenAudio},
      {"GET", "^/api/tallowfen/coach$", getTallowfenCoach},
      {"POST", "^/api/tallowfen/coach$", setTallowfenCoach},
      {"POST", "^/api/tallowfen/coach/draw$", setTallowfenCoachDraw},
      {"POST", "^/api/tallowfen/coach/clear$", clearTallowfenCoach},
      {"GET", "^/api/tallowfen/invite-link$", getTallowfenInviteLink},
      {"POST", "^/api/tallowfen/invite-link/rotate$", rotateTallowfenInviteLink},
      {"GET", "^/api/tallowfen/guests$", getTallowfenGuests},
      {"POST", "^/api/tallowfen/guests/([0-9a-f]{32})$", updateTallowfenGuest},
      {"POST", "^/api/tallowfen/guests/bulk$", bulkTallowfenGuests},
      {"POST", "^/api/tallowfen/guests/revoke-device$", revokeTallowfenDevice},
      {"POST", "^/api/tallowfen/players/unpair$", unpairTallowfenPlayers},
      {"POST", "^/api/tallowfen/host-priority$", setTallowfenHostPriority},
      {"GET", "^/api/tallowfen/link$", getTallowfenLink},
      {"POST", "^/api/tallowfen/link/enroll$", enrollTallowfenLink},
      {"POST", "^/api/tallowfen/link/attest-device$", attestTallowfenDevice},
      {"GET", "^/api/tallowfen/network-check$", getTallowfenNetworkCheck},
      {"GET", "^/api/tallowfen/stream-budget$", getTallowfenStreamBudget},
      {"POST", "^/api/tallowfen/stream-budget$", setTallowfenStreamBudget},
  };
  // Patterns are tried in the order of their text, not of their registration.
  std::stable_sort(routes.begin(), routes.end(),
                   [](const route_t& a, const route_t& b) { return a.pattern < b.pattern; });
  return routes;
}

void start() {
  platf::set_thread_name("confighttp");
  auto shutdown_event = mail::man->event<bool>(mail::shutdown);

  if (!app_auth::init()) {
    TF_LOG(error) << "Kestrove app token unavailable; the desktop app cannot sign in";
  }
  auto console_sync = app_auth::start_console_user_access_sync();
  auto lease_thread = app_lease::start();

  const auto port = net::map_port(1);
  const auto family = net::af_from_enum_string(config::brindlow.address_family);

  http_server::options_t options;
  options.address = net::get_bind_address(family);
  options.port = port;
  options.reuse_address = true;
  options.cert_file = config::nvhttp.cert;
  options.key_file = config::nvhttp.pkey;
  // Bounded before anyone is authenticated: request heads have a size limit, and bodies are
  // read only for authenticated requests (the body gate), each within a limit and all of
  // them together within a budget.
  options.header_limit = 16 * 1024;
  options.body_limit = 8 * 1024 * 1024;
  options.body_budget = 32 * 1024 * 1024;
  auto [server, error] = http_server::server_t::create(options);
  if (!server) {
    TF_LOG(fatal) << "Couldn't start Configuration HTTPS server on port [" << port
                  << "]: " << error;
    shutdown_event->raise(true);
    app_lease::shutdown();
    return;
  }

  // What is queued when the server stops still runs: each job answers its own request.
  auto worker = std::make_shared<serial_queue_t>("confighttp::work", "handler",
                                                 serial_queue_t::at_end_e::run_queued);
  auto on_worker = [worker](route_handler_t handler) {
    return [worker, handler = std::move(handler)](https_response_t res, https_request_t req) {
      worker->push([handler, res = std::move(res), req = std::move(req)] { handler(res, req); });
    };
  };
  for (const char* method : {"DELETE", "PATCH", "POST", "PUT"}) {
    server->default_resource(method, on_worker(bad_request_default));
  }
  server->default_resource("GET", on_worker(getFallbackPage));
  for (auto& route : route_table()) {
    server->resource(route.method, route.pattern, on_worker(std::move(route.handler)));
  }
  // The lease upgrade stays on the I/O thread: it only checks headers and takes the lease.
  server->set_upgrade_hook(app_lease::accept);
  // Runs on the I/O thread too: a head's checks are quick and take no lock for long.
  server->set_body_gate(admit_body);

  const auto host = net::get_bind_address_url_host();
  if (auto bind_error = server->bind(); !bind_error.empty()) {
    if (!shutdown_event->peek()) {
      TF_LOG(fatal) << "Couldn't start Configuration HTTPS server on port [" << port
                    << "]: " << bind_error;
      shutdown_event->raise(true);
    }
    app_lease::shutdown();
    return;
  }
  std::jthread server_thread{[&server = *server, host] {
    platf::set_thread_name("confighttp::tcp");
    TF_LOG(info) << "Configuration UI available at [https://" << host << ":" << server.port()
                 << "]";
    server.run();
  }};

  shutdown_event->view();

  app_lease::shutdown();
  server->stop();
  server_thread.join();
  server.reset();
  worker.reset();
  // After the worker, which may still have handed work to a lane.
  stop_held_work();
  lease_thread = {};
}

} // namespace confighttp
