// The host service's start: both servers, their routes, the common reply form, the request
// log and the 404 reply.
#include "gamestream/nvhttp.h"

#include <sstream>
#include <thread>

#include <boost/property_tree/xml_parser.hpp>

#include "config/config.h"
#include "core/file_handler.h"
#include "core/globals.h"
#include "net/httpcommon.h"
#include "core/logging.h"
#include "net/network.h"
#include "gamestream/nvhttp_internal.h"
#include "gamestream/xml_chars.h"
#include "guest_links/presence.h"
#include "platform/common.h"

namespace nvhttp {

conf_intern_t conf_intern;

void setup(const std::string& pkey, const std::string& cert) {
  conf_intern.pkey = pkey;
  conf_intern.servercert = cert;
}

namespace {

// The tree with every element's text and attribute value as XML 1.0 may carry it; the
// element names are the service's own.
pt::ptree xml_chars_tree(const pt::ptree& tree) {
  pt::ptree out{xml_chars(tree.data())};
  for (const auto& [name, child] : tree) {
    out.push_back({name, xml_chars_tree(child)});
  }
  return out;
}

} // namespace

std::string xml_text(const pt::ptree& tree) {
  std::ostringstream out;
  pt::write_xml(out, xml_chars_tree(tree),
                pt::xml_writer_make_settings<std::string>(' ', 0, "utf-8"));
  return std::move(out).str();
}

void respond(const http_server::response_ptr& response, const pt::ptree& tree) {
  response->write(200, xml_text(tree));
}

void print_req(const http_server::request_t& request) {
  if (!logging::enabled(debug.severity)) {
    return;
  }
  TF_LOG(debug) << "TUNNEL :: " << (request.tls ? "HTTPS" : "NONE");
  TF_LOG(debug) << "METHOD :: " << request.method;
  TF_LOG(debug) << "DESTINATION :: " << request.path;
  for (const auto& [name, value] : request.headers) {
    TF_LOG(debug) << name << " -- " << (http::is_secret_field(name) ? "REDACTED" : value);
  }
  TF_LOG(debug) << " [--] ";
  for (const auto& [name, value] : http_server::parse_query(request.query_string)) {
    TF_LOG(debug) << name << " -- " << (http::is_secret_field(name) ? "REDACTED" : value);
  }
  TF_LOG(debug) << " [--] ";
}

void not_found(http_server::response_ptr response, http_server::request_ptr request) {
  print_req(*request);
  pt::ptree tree;
  tree.put("root.<xmlattr>.status_code", 404);
  respond(response, tree);
}

void unverified(http_server::response_ptr response, http_server::request_ptr request) {
  pt::ptree tree;
  tree.put("root.<xmlattr>.status_code", 401);
  tree.put("root.<xmlattr>.query", request->path);
  tree.put("root.<xmlattr>.status_message",
           "The client is not authorized. Certificate verification failed.");
  respond(response, tree);
}

namespace {

// One server on its own thread: bind, serve, and on a bind failure stop the engine.
void run_server(http_server::server_t& server, std::uint16_t own_port, std::uint16_t https_port,
                std::uint16_t http_port, safe::event_t<bool>& shutdown_event) {
  platf::set_thread_name("nvhttp::" + std::to_string(own_port));
  if (auto failure = server.bind(); !failure.empty()) {
    if (shutdown_event.peek()) {
      return;
    }
    TF_LOG(fatal) << "Couldn't start http server on ports [" << https_port << ", " << http_port
                  << "]: " << failure;
    shutdown_event.raise(true);
    return;
  }
  server.run();
}

} // namespace

void start() {
  platf::set_thread_name("nvhttp");
  install_stream_hooks();
  auto shutdown_event = mail::man->event<bool>(mail::shutdown);

  const auto http_port = net::map_port(0);
  const auto https_port = net::map_port(-5);
  const auto af = net::af_from_enum_string(config::brindlow.address_family);

  if (!config::brindlow.flags[config::flag::fresh_state]) {
    load_state();
  }
  setup(file_handler::read_file(config::nvhttp.pkey), file_handler::read_file(config::nvhttp.cert));
  // Installed once the certificate is read, so the presence thread never reads it half set.
  player_link::set_host_cert_source([] { return server_cert_pem(); });

  http_server::options_t https_options;
  https_options.address = net::get_bind_address(af);
  https_options.port = https_port;
  https_options.cert_file = config::nvhttp.cert;
  https_options.key_file = config::nvhttp.pkey;
  auto [https_server, tls_failure] = http_server::server_t::create(https_options);
  if (!https_server) {
    TF_LOG(fatal) << "Couldn't start http server on ports [" << https_port << ", " << http_port
                  << "]: " << tls_failure;
    shutdown_event->raise(true);
    return;
  }
  https_server->set_verify_hook(verify_hook);
  https_server->set_unverified_handler(unverified);
  https_server->default_resource("GET", not_found);
  https_server->resource("GET", "^/serverinfo$", serverinfo);
  https_server->resource("GET", "^/pair$", pair);
  bool host_audio = false;
  https_server->resource("GET", "^/launch$", [&host_audio](auto response, auto request) {
    launch(host_audio, std::move(response), std::move(request));
  });
  https_server->resource("GET", "^/resume$", [&host_audio](auto response, auto request) {
    resume(host_audio, std::move(response), std::move(request));
  });
  https_server->resource("GET", "^/cancel$", cancel);
  https_server->resource("GET", "^/applist$", applist);
  https_server->resource("GET", "^/appasset$", appasset);
  https_server->resource("GET", "^/tallowfen/clips/([0-9a-f]{32})\\.mp4$", player_clip_mp4);
  https_server->resource("POST", "^/tallowfen/clips/([0-9a-f]{32})/trim$", player_clip_trim);
  https_server->resource("DELETE", "^/tallowfen/clips/([0-9a-f]{32})$", player_clip_delete);

  http_server::options_t http_options;
  http_options.address = https_options.address;
  http_options.port = http_port;
  auto [http_server_ptr, plain_failure] = http_server::server_t::create(http_options);
  http_server_ptr->default_resource("GET", not_found);
  http_server_ptr->resource("GET", "^/serverinfo$", serverinfo);
  http_server_ptr->resource("GET", "^/pair$", pair);

  std::thread https_thread{
      [&] { run_server(*https_server, https_port, https_port, http_port, *shutdown_event); }};
  std::thread http_thread{
      [&] { run_server(*http_server_ptr, http_port, https_port, http_port, *shutdown_event); }};
  std::jthread console_pin;
  if (config::brindlow.flags[config::flag::pin_stdin]) {
    console_pin = start_console_pin_reader();
  }

  // Pairing sessions and the operator's PIN waits end on time even when no request comes.
  using namespace std::chrono_literals;
  while (!shutdown_event->view(1s) && shutdown_event->running()) {
    const auto now = std::chrono::steady_clock::now();
    expire_pair_sessions(now);
    expire_pin_waits(now);
  }
  console_pin = {};

  https_server->stop();
  http_server_ptr->stop();
  https_thread.join();
  http_thread.join();
}

} // namespace nvhttp
