// The handshake on GET /ws for browsers without WebRTC and for the WebTransport sidecar's
// back-connection, its two refusal writers, and the admission that turns an accepted
// connection into a viewer with a WebSocket session.
#include "viewer_server/viewer_admit.h"
#include "viewer_record/viewer_record.h"
#include "viewer_server/viewer_upgrade.h"

#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "core/log_gate.h"
#include "core/logging.h"
#include "core/utility.h"
#include "guest/guest_names.h"
#include "guest/webtransport.h"
#include "net/webrtc_transport.h"
#include "video/video_status.h"
#include "viewer_server/viewer_guards.h"
#include "viewer_input/viewer_input.h"
#include "viewer_supervision/viewer_manager.h"
#include "viewer_record/viewer_ws_session.h"

namespace webrtc_viewer {

namespace {

namespace ws = webrtc_transport;

constexpr std::string_view guest_prefix = "g.";
constexpr std::string_view codecs_prefix = "c.";

bool is_websocket_request(const http_server::request_t& request) {
  return request.method == "GET" && request.path == "/ws" &&
         util::iequals(request.header_text("Upgrade"), "websocket") &&
         request.header_text("Sec-WebSocket-Version") == "13" &&
         !request.header_text("Sec-WebSocket-Key").empty();
}

// The browser's preferred format that this host can encode; H.264 when none is.
int sidecar_format(std::string_view protocols) {
  const auto entry = ws::protocol_entry(protocols, codecs_prefix);
  const auto formats = webtransport::parse_codecs(entry ? *entry : std::string_view{});
  return webtransport::choose_format(formats, video::active_hevc_mode > 1,
                                     video::active_av1_mode > 1);
}

} // namespace

std::string ws_accept_reply(std::string_view key) {
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
         "Upgrade\r\nSec-WebSocket-Accept: " +
         ws::websocket_accept_key(key) + "\r\nSec-WebSocket-Protocol: " +
         std::string{ws::viewer_subprotocol} + "\r\n\r\n";
}

void refuse_upgrade(std::unique_ptr<http_server::upgraded_t> stream, int status,
                    std::string_view text) {
  const auto reason =
      boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + std::string{reason} +
                      "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                      std::to_string(text.size()) +
                      "\r\nConnection: close\r\nCache-Control: no-store\r\nReferrer-Policy: "
                      "no-referrer\r\nX-Content-Type-Options: nosniff\r\n";
  if (status == 401) {
    reply += "WWW-Authenticate: Bearer\r\n";
  }
  reply += "\r\n";
  reply += text;
  http_server::write_and_shut_down(std::move(stream), std::move(reply));
}

void refuse_ws(std::unique_ptr<http_server::upgraded_t> stream, std::string accept_reply,
               int status, std::string_view reason) {
  const auto code = static_cast<std::uint16_t>(4000 + status);
  accept_reply += ws::encode_frame(ws::opcode_e::close, ws::close_payload(code, reason));
  http_server::write_and_shut_down(std::move(stream), std::move(accept_reply));
}

void upgrade_ws(std::unique_ptr<http_server::upgraded_t>& stream,
                const http_server::request_ptr& request) {
  if (!stream || !request || !stream->remote()) {
    return;
  }
  boost::system::error_code ec;
  const auto peer = boost::asio::ip::make_address(stream->remote()->address, ec);
  if (ec) {
    return;
  }
  if (!is_websocket_request(*request)) {
    refuse_upgrade(std::move(stream), 400, "Bad Request");
    return;
  }

  std::string address;
  bool sidecar = false;
  if (const auto presented = request->header_text("X-Tallowfen-Sidecar"); !presented.empty()) {
    auto client = webtransport::sidecar_client(
        peer, presented, request->header_text("X-Tallowfen-WT-Client"), webtransport::secret());
    if (!client) {
      if (const auto count =
              logging::peer_line_gate().tick("sidecar refused", stream->remote()->address)) {
        TF_LOG(warning) << "WebTransport: refused a sidecar connection with a wrong secret or "
                           "address"
                        << logging::times_since_last(*count);
      }
      refuse_upgrade(std::move(stream), 403, "Forbidden");
      return;
    }
    address = std::move(*client);
    sidecar = true;
  } else {
    address = client_address(peer, request->headers);
  }

  auto accept_reply = ws_accept_reply(request->header_text("Sec-WebSocket-Key"));
  if (!address_allowed(address)) {
    refuse_ws(std::move(stream), std::move(accept_reply), 403,
              "This network is not allowed to watch.");
    return;
  }
  const auto protocols = request->header_text("Sec-WebSocket-Protocol");
  const auto token = ws::token_from_protocols(protocols);
  if (!token) {
    refuse_ws(std::move(stream), std::move(accept_reply), 401, "Missing invite token.");
    return;
  }
  const auto guest_id = ws::protocol_entry(protocols, guest_prefix).value_or(std::string{});
  if (!guest_id.empty() && !guest_session::is_guest_id(guest_id)) {
    refuse_ws(std::move(stream), std::move(accept_reply), 400, "Invalid guest id.");
    return;
  }
  const int format = sidecar ? sidecar_format(protocols) : webtransport::format_h264;

  auto refusal = accept_ws(manager(), *token, std::move(address), guest_id, stream, accept_reply,
                           sidecar, format);
  if (refusal) {
    refuse_ws(std::move(stream), std::move(accept_reply), refusal->status, refusal->body);
  }
}

std::optional<offer_result_t> accept_ws(manager_t& manager, std::string_view token,
                                        std::string address, std::string_view guest_id,
                                        std::unique_ptr<http_server::upgraded_t>& stream,
                                        std::string accept_reply, bool webtransport, int format) {
  std::shared_ptr<viewer_t> viewer;
  if (auto refusal = admit(manager, token, std::move(address), guest_id, viewer)) {
    return refusal;
  }
  viewer->supervision.webtransport = webtransport;
  viewer->media.codec = webtransport ? static_cast<codec_e>(format) : codec_e::h264;

  // The event outlives the viewer in the hook, so a late key-frame request raises nothing
  // that is gone; the message hook must not keep the viewer alive.
  auto on_keyframe = [idr = viewer->media.idr_event] { idr->raise(true); };
  auto on_message = [weak = std::weak_ptr<viewer_t>{viewer}](std::string_view payload) {
    const auto held = weak.lock();
    if (!held || held->guest.guest_id.empty()) {
      return;
    }
    handle_input(held, std::span<const std::uint8_t>{
                           reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()});
  };
  auto session = std::make_shared<ws_session_t>(std::move(stream), std::move(on_keyframe),
                                                std::move(on_message));
  viewer->supervision.ws = session;
  session->start(std::move(accept_reply));
  mark_ready(manager, viewer, webtransport ? "WebTransport" : "WebSocket");
  return std::nullopt;
}

} // namespace webrtc_viewer
