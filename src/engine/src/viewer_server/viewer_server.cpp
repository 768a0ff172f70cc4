// The viewer server's spine: configuration, TLS, the route table, the I/O threads, the
// companions that share its port, and the order in which all of it stops.
#include "viewer_server/viewer_server.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "config/config.h"
#include "core/file_handler.h"
#include "core/globals.h"
#include "core/logging.h"
#include "guest/cloud_ticket.h"
#include "guest/guest_session.h"
#include "guest/invite_file.h"
#include "guest_links/link_supervisor.h"
#include "guest_links/presence.h"
#include "guest_links/webtransport_sidecar.h"
#include "net/http_server.h"
#include "net/network.h"
#include "net/webrtc_transport_ice.h"
#include "platform/common.h"
#include "rewind_service/rewind_cloud_pull.h"
#include "viewer_rtc/rtc_log.h"
#include "viewer_rtc/rtc_peer.h"
#include "viewer_server/viewer_cloud_clips.h"
#include "viewer_server/viewer_funnel.h"
#include "viewer_server/viewer_guards.h"
#include "viewer_server/viewer_guest_routes.h"
#include "viewer_supervision/viewer_manager.h"
#include "viewer_server/viewer_owner_proxy.h"
#include "viewer_server/viewer_pages.h"
#include "viewer_media/viewer_share.h"
#include "viewer_server/viewer_upgrade.h"
#include "viewer_server/viewer_whep.h"

namespace webrtc_viewer {

namespace {

constexpr std::size_t request_limit = 73728;
constexpr auto body_and_write_timeout = std::chrono::seconds{30};
constexpr unsigned io_threads = 4;

std::mutex ice_mutex;
webrtc_transport::ice_config_t ice;

void not_found(const http_server::response_ptr& response, const http_server::request_ptr& request) {
  if (!origin_allowed(response, *request)) {
    return;
  }
  reply(response, 404, "Not Found");
}

http_server::options_t server_options(std::uint16_t viewer_port, std::string cert,
                                      std::string key) {
  http_server::options_t options;
  options.address =
      net::get_bind_address(net::af_from_enum_string(config::brindlow.address_family));
  options.port = viewer_port;
  options.reuse_address = true;
  options.io_threads = io_threads;
  options.body_timeout = body_and_write_timeout;
  options.write_timeout = body_and_write_timeout;
  options.request_limit = request_limit;
  // Whatever fits the request limit is a body the server may read; the limit judges the rest.
  options.body_limit = request_limit;
  // The server's own 413 carries the header set of every other answer.
  options.refusal_headers = [] { return security_headers(""); };
  // Peers holding half-sent heads must not keep guests out: the oldest of them gives way to a
  // newcomer, their deadline shortens while the pool fills, and guests keep places of their own.
  options.connection_caps.priority_reserve =
      std::max<std::size_t>(options.connection_caps.total / 8, 4);
  options.priority_address = [](std::string_view address) {
    return guest_session::registry().holds_address(address);
  };
  options.evict_waiting_heads = true;
  options.pressed_request_timeout = std::chrono::seconds{1};
  options.cert_file = std::move(cert);
  options.key_file = std::move(key);
  return options;
}

} // namespace

std::uint16_t port() {
  return config::webrtc.webrtc_port >= 1 ? static_cast<std::uint16_t>(config::webrtc.webrtc_port)
                                         : net::map_port(2);
}

webrtc_transport::ice_config_t ice_config() {
  std::lock_guard lg{ice_mutex};
  return ice;
}

void register_default_routes(http_server::server_t& server) {
  for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE", "OPTIONS", "HEAD"}) {
    server.default_resource(method, not_found);
  }
  // A WHEP session takes no trickled candidates and no ICE restart.
  server.resource("PATCH", "^/whep/([0-9a-f]{32})$",
                  [](http_server::response_ptr response, http_server::request_ptr request) {
                    if (!origin_allowed(response, *request)) {
                      return;
                    }
                    reply(response, 405, "Method Not Allowed");
                  });
}

void start() {
  platf::set_thread_name("webrtc_viewer");
  auto shutdown_event = mail::man->event<bool>(mail::shutdown);
  auto& viewers = manager();

  // Before the disabled check: the host's own picture follows the saved source either way.
  restore_share_source();
  if (config::webrtc.webrtc_max_viewers == 0) {
    TF_LOG(info) << "WebRTC browser viewer disabled (webrtc_max_viewers = 0)";
    viewers.start();
    shutdown_event->view();
    viewers.stop();
    return;
  }

  // Guest tickets spent before a restart stay spent.
  if (!config::brindlow.flags[config::flag::fresh_state]) {
    cloud_ticket::used_ids().keep_in(webrtc_invites::invites_file_path().parent_path() /
                                         cloud_ticket::spent_ids_file_name,
                                     std::chrono::system_clock::now());
  }
  viewer_rtc::forward_library_log(true);
  {
    auto made = webrtc_transport::make_ice_config(
        config::webrtc.webrtc_stun_servers, config::webrtc.webrtc_turn_url,
        config::webrtc.webrtc_turn_username, config::webrtc.webrtc_turn_credential,
        config::webrtc.webrtc_turn_secret);
    for (const auto& problem : made.warnings) {
      TF_LOG(warning) << "WebRTC browser viewer: " << problem;
    }
    TF_LOG(info) << "WebRTC browser viewer: " << made.stun_servers.size()
                 << " STUN server(s), TURN relay "
                 << (made.turn_server ? made.turn_server->url() : std::string{"off"});
    std::lock_guard lg{ice_mutex};
    ice = std::move(made);
  }

  const auto viewer_port = port();
  const auto cert_file =
      config::webrtc.webrtc_cert.empty() ? config::nvhttp.cert : config::webrtc.webrtc_cert;
  const auto key_file =
      config::webrtc.webrtc_pkey.empty() ? config::nvhttp.pkey : config::webrtc.webrtc_pkey;

  auto [server, why] =
      http_server::server_t::create(server_options(viewer_port, cert_file, key_file));
  if (!server) {
    TF_LOG(error) << "WebRTC browser viewer: couldn't load certificate [" << cert_file
                  << "] / key [" << key_file << "]: " << why;
    viewer_rtc::forward_library_log(false);
    return;
  }

  register_default_routes(*server);
  register_page_routes(*server);
  register_whep_routes(*server);
  register_guest_routes(*server);
  register_owner_routes(*server);
  register_cloud_clip_routes(*server);
  rewind_track::set_cloud_listener(wake_cloud_waiters);
  server->set_upgrade_hook(upgrade_ws);
  server->set_request_hook(funnel_request_hook);

  viewers.start();

  link_client::start(viewer_port, cert_file);
  player_link::start();
  webtransport::start(viewer_port, file_handler::read_file(cert_file));

  const auto url_host = net::get_bind_address_url_host();
  std::thread server_thread{[&server = *server, url_host, viewer_port, shutdown_event] {
    platf::set_thread_name("webrtc_viewer::tcp");
    if (auto failed = server.bind(); !failed.empty()) {
      if (!shutdown_event->peek()) {
        TF_LOG(error) << "Couldn't start WebRTC browser viewer on port [" << viewer_port
                      << "]: " << failed;
      }
      return;
    }
    TF_LOG(info) << "WebRTC browser viewer available at [https://" << url_host << ":"
                 << server.port() << "/view]";
    server.run();
  }};

  shutdown_event->view();

  webtransport::stop();
  player_link::stop();
  link_client::stop();
  // Held status requests and paced senders end while the server can still take their writes.
  rewind_track::set_cloud_listener({});
  stop_cloud_clips();
  server->stop();
  server_thread.join();
  // Offers still being answered finish before the manager stops under them.
  drain_whep_workers();
  viewer_rtc::finish_certificate();
  viewers.stop();
  server.reset();
  viewer_rtc::forward_library_log(false);
}

} // namespace webrtc_viewer
