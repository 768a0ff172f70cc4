// The RTSP commands OPTIONS, DESCRIBE, SETUP and PLAY (ANNOUNCE is in rtsp_announce.cpp).
// Every reply starts its headers with the request's CSeq.

#include <array>
#include <cstring>
#include <string>

#include <boost/asio/ip/address.hpp>

#include "core/logging.h"
#include "net/network.h"
#include "platform/capabilities.h"
#include "stream/rtsp_announce.h"
#include "stream/rtsp_server.h"
#include "video/video_probe.h"
#include "video/video_status.h"

namespace rtsp_stream {

namespace {

// The Opus layouts offered to players: channels, streams, coupled streams and mapping of the
// audio module's six stream configurations, in table order.
struct audio_layout_t {
  int channels;
  int streams;
  int coupled_streams;
  std::array<std::uint8_t, 8> mapping;
};
constexpr std::array<audio_layout_t, 6> audio_layouts{{
    {2, 1, 1, {0, 1}},
    {2, 1, 1, {0, 1}},
    {6, 4, 2, {0, 1, 2, 3, 4, 5}},
    {6, 6, 0, {0, 1, 2, 3, 4, 5}},
    {8, 5, 3, {0, 1, 2, 3, 4, 5, 6, 7}},
    {8, 8, 0, {0, 1, 2, 3, 4, 5, 6, 7}},
}};

void reply_ok(tcp::socket& sock, launch_session_t& session, int seqn, std::string_view body = {}) {
  const std::string cseq = std::to_string(seqn);
  OPTION_ITEM item{0, const_cast<char*>("CSeq"), const_cast<char*>(cseq.c_str()), nullptr};
  respond(sock, session, &item, 200, "OK", seqn, body);
}

} // namespace

std::string describe_body(std::uint32_t capabilities, int encryption_mode,
                          const std::string& surround_params, bool ref_pic_invalidation,
                          int hevc_mode, int av1_mode) {
  std::string body;
  body += "a=x-bl-general.featureFlags:" + std::to_string(capabilities) + "\n";
  const int supported = encryption_mode == 0 ? 5 : 7;
  const int requested = encryption_mode == 2 ? 7 : 1;
  body += "a=x-bl-general.encryptionSupported:" + std::to_string(supported) + "\n";
  body += "a=x-bl-general.encryptionRequested:" + std::to_string(requested) + "\n";
  if (ref_pic_invalidation) {
    body += "a=x-nv-video[0].refPicInvalidation:1\n";
  }
  if (hevc_mode != 1) {
    body += "sprop-parameter-sets=AAAAAU\n";
  }
  if (av1_mode != 1) {
    body += "a=rtpmap:98 AV1/90000\n";
  }
  if (!surround_params.empty()) {
    // Written twice on purpose: players read the line it expects at either position.
    body += "a=fmtp:97 surround-params=" + surround_params + "\n";
    body += "a=fmtp:97 surround-params=" + surround_params + "\n";
  }
  for (std::size_t row = 0; row < audio_layouts.size(); ++row) {
    const auto& layout = audio_layouts[row];
    auto mapping = layout.mapping;
    if (row == 2 || row == 4) {
      // Normal-quality surround: the centre's entry moves to the end.
      const auto moved = mapping[3];
      for (int i = 3; i + 1 < layout.channels; ++i) {
        mapping[i] = mapping[i + 1];
      }
      mapping[layout.channels - 1] = moved;
    }
    body += "a=fmtp:97 surround-params=" + std::to_string(layout.channels) +
            std::to_string(layout.streams) + std::to_string(layout.coupled_streams);
    for (int i = 0; i < layout.channels; ++i) {
      body += static_cast<char>('0' + mapping[i]);
    }
    body += "\n";
  }
  return body;
}

// The stream type of a SETUP target ("...streamid=video/0/0"), or "" when it has none.
std::string_view setup_stream_type(std::string_view target) {
  const auto eq = target.find('=');
  if (eq == std::string_view::npos) {
    return {};
  }
  auto rest = target.substr(eq + 1);
  return rest.substr(0, rest.find('/'));
}

void cmd_option(rtsp_server_t*, tcp::socket& sock, launch_session_t& session, msg_t&& req) {
  reply_ok(sock, session, req->sequenceNumber);
}

void cmd_play(rtsp_server_t*, tcp::socket& sock, launch_session_t& session, msg_t&& req) {
  reply_ok(sock, session, req->sequenceNumber);
}

void cmd_describe(rtsp_server_t*, tcp::socket& sock, launch_session_t& session, msg_t&& req) {
  const auto capabilities = platf::get_capabilities();
  const auto peer = peer_address(sock);
  if (!peer) {
    return;
  }
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(*peer, ec);
  const int mode = ec ? 1 : net::encryption_mode_for_address(address);
  const auto body = describe_body(capabilities, mode, session.surround_params,
                                  video::last_encoder_probe_supported_ref_frames_invalidation,
                                  video::active_hevc_mode, video::active_av1_mode);
  reply_ok(sock, session, req->sequenceNumber, body);
}

void cmd_setup(rtsp_server_t*, tcp::socket& sock, launch_session_t& session, msg_t&& req) {
  const int seqn = req->sequenceNumber;
  const std::string_view target =
      req->message.request.target ? req->message.request.target : std::string_view{};
  const auto type = setup_stream_type(target);
  int offset = 0;
  if (type == "audio") {
    offset = 11;
  } else if (type == "video") {
    offset = 9;
  } else if (type == "control") {
    offset = 10;
  } else {
    cmd_not_found(sock, session, std::move(req));
    return;
  }

  const std::string cseq = std::to_string(seqn);
  const std::string transport = "server_port=" + std::to_string(net::map_port(offset));
  const std::string connect_data = std::to_string(session.connect_data);
  std::array<OPTION_ITEM, 4> items{};
  items[0] = {0, const_cast<char*>("CSeq"), const_cast<char*>(cseq.c_str()), &items[1]};
  items[1] = {0, const_cast<char*>("Session"), const_cast<char*>("ABDBCADAACDF;timeout = 90"),
              &items[2]};
  items[2] = {0, const_cast<char*>("Transport"), const_cast<char*>(transport.c_str()), &items[3]};
  if (offset == 10) {
    items[3] = {0, const_cast<char*>("X-BL-Connect-Data"), const_cast<char*>(connect_data.c_str()),
                nullptr};
  } else {
    items[3] = {0, const_cast<char*>("X-BL-Ping-Payload"),
                const_cast<char*>(session.ping_payload.c_str()), nullptr};
  }
  respond(sock, session, items.data(), 200, "OK", seqn, {});
}

} // namespace rtsp_stream
