// GET /launch, /resume and /cancel: start an app (or the plain desktop) and prepare a stream
// for the calling player, join the running one, or end every stream and the app.
#include <atomic>

#include <boost/asio/ip/address.hpp>

#include "config/config.h"
#include "display/display_device.h"
#include "core/logging.h"
#include "net/network.h"
#include "gamestream/nvhttp_authorization.h"
#include "gamestream/nvhttp_internal.h"
#include "gamestream/nvhttp_launch.h"
#include "gamestream/process.h"
#include "stream/rtsp.h"
#include "core/utility.h"
#include "video/video.h"
#include "display/virtual_display.h"
#include "viewer/webrtc_viewer.h"

namespace nvhttp {

namespace {

std::atomic<encoder_probe_t> encoder_probe{nullptr};

int probe_encoders() {
  const auto probe = encoder_probe.load();
  return probe ? probe() : video::probe_encoders();
}

constexpr std::string_view probe_failed_text =
    "Failed to initialize video capture/encoding. Is a display connected and turned on?";
constexpr std::string_view encryption_text =
    "Encryption is mandatory for this host but unsupported by the client";

// Nothing streams yet: this request prepares the host for the first stream.
bool nothing_streams() {
  return rtsp_stream::session_count() == 0 && webrtc_viewer::active_viewer_count() == 0;
}

bool app_running() {
  return proc::proc.running() > 0;
}

// Mandatory encryption for the peer's address class. A peer address that does not parse
// (it comes from the socket, so it should not happen) is held to the strictest rule.
bool encryption_mandatory(const std::string& peer_address) {
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(peer_address, ec);
  if (ec) {
    return config::stream.wan_encryption_mode == 2 || config::stream.lan_encryption_mode == 2;
  }
  return net::encryption_mode_for_address(address) == 2;
}

std::string session_url(const rtsp_stream::launch_session_t& session,
                        const http_server::request_t& request) {
  boost::system::error_code ec;
  auto local = boost::asio::ip::make_address(request.local.address, ec);
  const auto host = ec ? request.local.address : net::addr_to_url_escaped_string(local);
  return session.url_scheme + host + ":" + std::to_string(net::map_port(21));
}

void configure_displays(const rtsp_stream::launch_session_t& session) {
  display_device::launch_request_t request;
  request.unique_id = session.unique_id;
  request.width = session.width;
  request.height = session.height;
  request.fps = session.fps;
  request.hdr_mode = session.hdr_mode;
  request.sops = session.sops;
  request.client_name = session.client_name;
  request.permissions = session.permissions;
  display_device::configure_display(config::video, request,
                                    client_uuid_of_cert(session.client_cert));
}

// The reply every early way out of a handler still sends: the tree as built so far.
struct reply_guard_t {
  reply_guard_t(http_server::response_ptr response, bool warn_when_empty)
      : response{std::move(response)}, warn_when_empty{warn_when_empty} {}
  reply_guard_t(const reply_guard_t&) = delete;
  reply_guard_t& operator=(const reply_guard_t&) = delete;
  ~reply_guard_t() {
    if (warn_when_empty && tree.empty()) {
      TF_LOG(error) << "The reply tree is empty because an unexpected exception interrupted the "
                       "handler; the client will report malformed XML with a missing root "
                       "element";
    }
    respond(response, tree);
    if (revert_display) {
      display_device::revert_configuration();
    }
  }

  http_server::response_ptr response;
  bool warn_when_empty;
  pt::ptree tree;
  bool revert_display = false;
};

void put_failure(pt::ptree& tree, const char* key, int status, std::string_view message) {
  tree.put(key, 0);
  tree.put("root.<xmlattr>.status_code", status);
  tree.put("root.<xmlattr>.status_message", std::string{message});
}

} // namespace

void set_encoder_probe_for_tests(encoder_probe_t probe) {
  encoder_probe = probe;
}

void launch(bool& host_audio, http_server::response_ptr response,
            http_server::request_ptr request) {
  print_req(*request);

  auto auth = authorize_stream_request(request->remote, stream_request_e::launch);
  if (auth.status != 200) {
    if (auth.status == 403 && (auth.permissions & client_perm::join)) {
      if (app_running() || host_is_hosting()) {
        TF_LOG(info) << "Client " << auth.name << " may not launch applications; joining instead";
        resume(host_audio, std::move(response), std::move(request));
        return;
      }
      auth.message = not_hosting_text;
    }
    write_stream_denial(response, auth, "root.gamesession");
    return;
  }

  reply_guard_t reply{response, true};
  auto& tree = reply.tree;
  const auto args = http_server::parse_query(request->query_string);

  const auto rikey = http_server::find_arg(args, "rikey");
  if (!rikey || !is_valid_rikey(*rikey) || !http_server::find_arg(args, "rikeyid") ||
      !http_server::find_arg(args, "localAudioPlayMode") || !http_server::find_arg(args, "appid")) {
    put_failure(tree, "root.gamesession", 400, "Missing a required launch parameter");
    return;
  }

  if (app_running()) {
    put_failure(tree, "root.gamesession", 400, "An app is already running on this host");
    return;
  }

  host_audio = lenient_int64(*http_server::find_arg(args, "localAudioPlayMode")) != 0;
  auto session = make_launch_session(host_audio, args, auth);
  if (!session) {
    put_failure(tree, "root.gamesession", 503, not_handed_over_text);
    return;
  }
  // The app id is 32 bits wherever it is used: the session's value is the one started.
  const int appid = session->appid;

  if (nothing_streams()) {
    reply.revert_display = true;
    configure_displays(*session);
    if (probe_encoders()) {
      put_failure(tree, "root.gamesession", 503, probe_failed_text);
      return;
    }
  }

  if (encryption_mandatory(request->remote.address) && !session->rtsp_cipher) {
    TF_LOG(error) << "Rejecting client that cannot comply with mandatory encryption requirement";
    put_failure(tree, "root.gamesession", 403, encryption_text);
    return;
  }

  if (appid > 0) {
    if (const int result = proc::proc.execute(appid, session)) {
      put_failure(tree, "root.gamesession", result, "Failed to start the specified application");
      return;
    }
  }

  auto handed = raise_launch_session(session, stream_request_e::launch);
  if (handed.status != 200) {
    put_stream_denial(tree, handed, "root.gamesession");
    if (appid > 0) {
      proc::proc.terminate();
    }
    return;
  }
  tree.put("root.<xmlattr>.status_code", 200);
  tree.put("root.sessionUrl0", session_url(*session, *request));
  tree.put("root.gamesession", 1);
  reply.revert_display = false;
}

void resume(bool& host_audio, http_server::response_ptr response,
            http_server::request_ptr request) {
  print_req(*request);

  auto auth = authorize_stream_request(request->remote, stream_request_e::resume);
  if (auth.status != 200) {
    write_stream_denial(response, auth, "root.resume");
    return;
  }

  reply_guard_t reply{response, true};
  auto& tree = reply.tree;
  const bool launcher = auth.permissions & client_perm::launch;
  const bool running = app_running();

  switch (resolve_join_target(auth.permissions, running, host_is_hosting())) {
  case 2:
    put_failure(tree, "root.resume", 503, "No running app to resume");
    return;
  case 3: {
    auto refused = auth;
    refused.status = 403;
    refused.message = not_hosting_text;
    put_stream_denial(tree, refused, "root.resume");
    return;
  }
  default:
    break;
  }

  const auto args = http_server::parse_query(request->query_string);
  const auto rikey = http_server::find_arg(args, "rikey");
  if (!rikey || !is_valid_rikey(*rikey) || !http_server::find_arg(args, "rikeyid")) {
    put_failure(tree, "root.resume", 400, "Missing a required resume parameter");
    return;
  }

  const bool fresh = nothing_streams();
  bool prepared_for_launcher = false;
  if (fresh && launcher) {
    if (auto mode = http_server::find_arg(args, "localAudioPlayMode")) {
      host_audio = lenient_int64(*mode) != 0;
    }
    prepared_for_launcher = true;
  }

  auto session = make_launch_session(!launcher || host_audio, args, auth);
  if (!session) {
    put_failure(tree, "root.resume", 503, not_handed_over_text);
    return;
  }
  if (!running) {
    TF_LOG(info) << "Client " << auth.name << " joins the host desktop";
    session->appid = 0;
  }

  if (fresh) {
    configure_displays(*session);
    if (probe_encoders()) {
      put_failure(tree, "root.resume", 503, probe_failed_text);
      if (virtual_display::manager().active()) {
        display_device::revert_configuration();
      }
      return;
    }
  }

  if (encryption_mandatory(request->remote.address) && !session->rtsp_cipher) {
    TF_LOG(error) << "Rejecting client that cannot comply with mandatory encryption requirement";
    put_failure(tree, "root.resume", 403, encryption_text);
    return;
  }

  auto handed = raise_launch_session(session, stream_request_e::resume);
  if (handed.status != 200) {
    put_stream_denial(tree, handed, "root.resume");
    const bool undo = virtual_display::manager().active().has_value() ||
                      (config::video.dd.config_revert_on_disconnect && prepared_for_launcher);
    if (undo && nothing_streams()) {
      display_device::revert_configuration();
    }
    return;
  }
  tree.put("root.<xmlattr>.status_code", 200);
  tree.put("root.sessionUrl0", session_url(*session, *request));
  tree.put("root.resume", 1);
}

void cancel(http_server::response_ptr response, http_server::request_ptr request) {
  print_req(*request);

  auto auth = authorize_stream_request(request->remote, stream_request_e::cancel);
  if (auth.status != 200) {
    write_stream_denial(response, auth, "root.cancel");
    return;
  }

  reply_guard_t reply{response, false};
  reply.tree.put("root.cancel", 1);
  reply.tree.put("root.<xmlattr>.status_code", 200);

  rtsp_stream::terminate_sessions();
  if (app_running()) {
    proc::proc.terminate();
  }
  display_device::revert_configuration();
}

} // namespace nvhttp
