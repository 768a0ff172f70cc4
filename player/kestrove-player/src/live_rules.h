#pragma once
// The decisions of a live connect that depend only on what the host said and what the
// options ask: which app, whether the host is busy, which video formats to offer, the
// extension settings and the "connected" fields.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "gs_http/app_list.h"
#include "gs_http/server_info.h"
#include "gs_session/tallowfen.h"
#include "kp_app/options.h"
#include "kp_app/session.h"
#include "live_budget.h"

namespace kestrove_player::live {

// Same length, A-Z folded to a-z, every other byte compared as it is.
bool ascii_iequal(std::string_view a, std::string_view b);
const gs_http::App* find_app(const std::vector<gs_http::App>& apps, std::string_view name);
std::string app_titles(const std::vector<gs_http::App>& apps);
// The title of the app with this id, else the id in decimal.
std::string busy_name(const std::vector<gs_http::App>& apps, std::int32_t id);

// GameStream video format bits to offer.
std::uint32_t supported_formats(std::string_view codec, std::uint32_t codec_support, bool hevc_hardware,
                                bool av1_hardware);

// 0 no extension, 1 extension without a capability word, 2 negotiated.
std::uint8_t host_kind(const gs_http::ServerInfo& info);
gs_session::tallowfen::TallowfenConfig extension_settings(const gs_http::ServerInfo& info,
                                                          const options::Options& options, std::uint8_t view_mode);
// Host bits (by kind) & player bits & 0x7d9.
std::uint32_t effective_caps(const gs_session::tallowfen::TallowfenConfig& config);

// The display, budget and goal facts of a server information reply.
live_budget::HostFacts host_facts(const gs_http::ServerInfo& info);

// 0 H.264, 1 HEVC, 2 AV1 (by the masks, AV1 first).
std::uint8_t codec_index(std::uint32_t format_bits);
std::string codec_name(std::uint32_t format_bits);
std::string hex(std::uint32_t value);
std::string_view goal_name(std::uint8_t goal);

struct ConnectedInput {
  std::uint32_t format_bits = 0;
  std::int32_t width = 0, height = 0, fps = 0;
  std::uint32_t bitrate_kbps = 0;
  std::int32_t audio_channels = 2;
  live_budget::LaunchPlan plan;
  std::uint8_t goal = 2;
  std::uint32_t host_caps = 0, effective = 0;
  bool lan = false;
  std::optional<std::uint32_t> rtt_ms;
  int source_width = 0, source_height = 0, source_fps = 0;
};
nlohmann::json connected_fields(const ConnectedInput& in, const options::Options& options,
                                const session::StreamPrefs& prefs);

} // namespace kestrove_player::live
