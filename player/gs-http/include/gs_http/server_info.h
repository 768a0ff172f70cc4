#pragma once
// The host's server information as the player reads it from its /serverinfo reply.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gs_http {

struct DisplayMode {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t refresh_rate = 0;
  friend bool operator==(const DisplayMode&, const DisplayMode&) = default;
};

struct ServerInfo {
  std::string host_name;                         // hostname; "UNKNOWN" when missing or empty
  std::string unique_id;                         // uniqueid
  std::optional<std::vector<std::uint8_t>> mac;  // absent when withheld as zeros
  std::optional<std::string> local_address;      // LocalIP, absent for 127.x
  std::optional<std::string> external_address;   // ExternalIP
  std::uint16_t https_port = 47984;              // HttpsPort
  std::uint16_t external_port = 0;               // ExternalPort
  std::string state;                             // state
  bool gamestream_server = false;                // the state names the other makers' server
  bool paired = false;                           // PairStatus is exactly "1"
  std::int32_t current_game = 0;                 // currentgame, only while busy
  std::string app_version;                       // appversion
  std::string gfe_version;                       // GfeVersion
  std::string gpu_type;                          // gputype
  std::int32_t server_codec_mode_support = 1;    // ServerCodecModeSupport
  std::int32_t max_luma_pixels_hevc = 0;         // MaxLumaPixelsHEVC
  std::optional<std::uint32_t> tallowfen_caps;   // TallowfenCaps
  bool tallowfen_host = false;                   // the reply carries the engine's extension
  std::int32_t tallowfen_display_width = 0;      // TallowfenDisplayWidth
  std::int32_t tallowfen_display_height = 0;     // TallowfenDisplayHeight
  std::int32_t tallowfen_display_fps = 0;        // TallowfenDisplayFps
  std::optional<std::string> tallowfen_budget_path; // TallowfenBudgetPath
  std::int32_t tallowfen_budget_max_kbps = 0;       // TallowfenBudgetMaxKbps
  std::int32_t tallowfen_budget_upload_kbps = 0;    // TallowfenBudgetUploadKbps
  std::int32_t tallowfen_budget_reserved_kbps = 0;  // TallowfenBudgetReservedKbps
  std::optional<std::string> tallowfen_goal;        // TallowfenGoal
  std::vector<DisplayMode> display_modes; // ascending by width × height × refresh rate
  std::string raw_reply;

  // Never fails: every field has its default.
  static ServerInfo parse(std::string_view text, std::uint16_t default_external_port);
};

} // namespace gs_http
