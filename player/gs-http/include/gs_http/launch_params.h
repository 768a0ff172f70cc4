#pragma once
// The query of a launch or resume request.

#include <array>
#include <cstdint>
#include <string>

namespace gs_http {

struct LaunchParams {
  std::string extension_query;                    // appended unchanged at the very end
  std::array<std::uint8_t, 16> remote_input_key{}; // rikey
  std::array<std::uint8_t, 16> remote_input_key_id{}; // rikeyid: the first four bytes
  std::int32_t app_id = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t fps = 0;
  std::int32_t controller_bitmap = 0; // remoteControllersBitmap and gcmap
  std::uint32_t video_formats = 0;    // a 10-bit format adds the HDR arguments
  std::uint32_t audio_configuration = 0;
  bool resume = false;                  // the path: resume instead of launch
  bool gamestream_server_quirk = false; // frame rates above 60 are sent as 0
  bool sops = false;
  bool play_audio_on_host = false;
  bool keep_controllers = false;

  // "appid=...&mode=WxHxF&additionalStates=1&sops=..." followed by the extension query.
  std::string arguments() const;
};

} // namespace gs_http
