#include "gs_http/launch_params.h"

#include "gs_http/xml.h"

namespace gs_http {

namespace {

// The 10-bit formats of the video format mask.
constexpr std::uint32_t ten_bit_formats = 0x0200 | 0x0800 | 0x2000 | 0x8000;

constexpr std::string_view hdr_arguments =
    "&hdrMode=1&clientHdrCapVersion=0&clientHdrCapSupportedFlagsInUint32=0"
    "&clientHdrCapMetaDataId=NV_STATIC_METADATA_TYPE_1"
    "&clientHdrCapDisplayData=0x0x0x0x0x0x0x0x0x0x0";

std::string i32(std::uint32_t value) {
  return std::to_string(static_cast<std::int32_t>(value));
}

} // namespace

std::string LaunchParams::arguments() const {
  const auto& id = remote_input_key_id;
  const std::uint32_t key_id = static_cast<std::uint32_t>(id[0]) << 24 |
                               static_cast<std::uint32_t>(id[1]) << 16 |
                               static_cast<std::uint32_t>(id[2]) << 8 | id[3];
  const std::int32_t sent_fps = gamestream_server_quirk && fps > 60 ? 0 : fps;
  const std::uint32_t surround = (audio_configuration & 0xFFFF0000u) +
                                 ((audio_configuration >> 8) & 0xFFu);
  std::string q;
  q += "appid=" + std::to_string(app_id);
  q += "&mode=" + std::to_string(width) + "x" + std::to_string(height) + "x" +
       std::to_string(sent_fps);
  q += "&additionalStates=1";
  q += std::string{"&sops="} + (sops ? "1" : "0");
  q += "&rikey=" + xml::to_hex(remote_input_key);
  q += "&rikeyid=" + i32(key_id);
  if (video_formats & ten_bit_formats) {
    q += hdr_arguments;
  }
  q += std::string{"&localAudioPlayMode="} + (play_audio_on_host ? "1" : "0");
  q += "&surroundAudioInfo=" + i32(surround);
  q += "&remoteControllersBitmap=" + std::to_string(controller_bitmap);
  q += "&gcmap=" + std::to_string(controller_bitmap);
  q += std::string{"&gcpersist="} + (keep_controllers ? "1" : "0");
  q += extension_query;
  return q;
}

} // namespace gs_http
