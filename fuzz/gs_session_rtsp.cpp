// The second player's readers of the host's RTSP replies: the message parser (and a round
// trip through the writer), the envelope opener (host replies, and the player's own sealed
// text that must open again), and the readers of the DESCRIBE SDP and SETUP headers.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "gs_session/rtsp_crypto.h"
#include "gs_session/rtsp_parser.h"
#include "gs_session/rtsp_reply.h"

using namespace gs_session;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 1 << 16) {
    return 0;
  }
  const std::span<const std::uint8_t> rest{data + 1, size - 1};
  crypto::Key key{};
  key.fill(0x42);

  std::optional<rtsp_parser::RtspMessage> message;
  switch (data[0] % 3) {
  case 0:
    message = rtsp_parser::parse_rtsp_message(rest);
    break;
  case 1:
    message = rtsp::RtspCrypto{key, true}.unseal(rest);
    break;
  default: {
    if (rest.empty()) {
      break; // an envelope holds at least one byte
    }
    const auto sealed = rtsp::seal_envelope(key, 7, rest, false);
    const auto opened = sealed ? rtsp::open_envelope(key, *sealed, false) : std::nullopt;
    if (!opened || !std::equal(opened->begin(), opened->end(), rest.begin(), rest.end())) {
      std::abort(); // what is sealed opens unchanged
    }
    message = rtsp_parser::parse_rtsp_message(*opened);
    break;
  }
  }

  if (message) {
    // What was read writes out and reads back as the same kind of message.
    const auto text = message->serialize();
    if (text && !text->empty()) {
      const auto again = rtsp_parser::parse_rtsp_message(*text);
      if (again && (again->response() == nullptr) != (message->response() == nullptr)) {
        std::abort();
      }
    }
    (void)rtsp::ping_payload(*message);
    (void)rtsp::parse_server_port_from_transport(*message);
    (void)rtsp::session_id_from_header(message->option("Session"));
    if (const auto data_header = message->option("X-BL-Connect-Data")) {
      (void)rtsp::parse_base0_uint32(*data_header);
    }
  }

  const std::string_view sdp{reinterpret_cast<const char*>(rest.data()), rest.size()};
  (void)rtsp::parse_sdp_attribute_to_uint(sdp, "x-bl-general.featureFlags");
  (void)rtsp::parse_sdp_attribute_to_uint(sdp, "x-bl-general.encryptionSupported");
  for (const std::uint32_t audio : {0x302CAu, 0x3F06CAu, 0x63F08CAu, 0x0104CAu}) {
    (void)rtsp::parse_opus_configurations(sdp, audio);
  }
  (void)rtsp::parse_opus_config_from_param_string(sdp, data[0] % 10);
  (void)rtsp::negotiate_video_format(sdp, 0xFFFF, 0xFFFFFFFF);
  (void)rtsp::parse_url_addr_from_rtsp_url_string(sdp, 48);
  return 0;
}
