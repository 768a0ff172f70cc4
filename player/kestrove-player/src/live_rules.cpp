#include "live_rules.h"

#include <cstdio>

namespace kestrove_player::live {

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

const gs_http::App* find_app(const std::vector<gs_http::App>& apps, std::string_view name) {
  for (const auto& app : apps)
    if (ascii_iequal(app.title, name)) return &app;
  return nullptr;
}

std::string app_titles(const std::vector<gs_http::App>& apps) {
  std::string out;
  for (const auto& app : apps) out += (out.empty() ? "" : ", ") + app.title;
  return out;
}

std::string busy_name(const std::vector<gs_http::App>& apps, std::int32_t id) {
  for (const auto& app : apps)
    if (app.id == id) return app.title;
  return std::to_string(id);
}

std::uint32_t supported_formats(std::string_view codec, std::uint32_t support, bool hevc_hw, bool av1_hw) {
  const bool hevc = (support & 0x100) && hevc_hw;
  const bool av1 = (support & 0x10000) && av1_hw;
  if (codec == "av1" && av1) return 0x1000;
  if (codec == "h264") return 0x0001;
  if (codec == "hevc" && hevc) return 0x0100;
  return hevc ? 0x0101 : 0x0001;
}

std::uint8_t host_kind(const gs_http::ServerInfo& info) {
  if (info.tallowfen_caps) return 2;
  return info.raw_reply.find("<Tallowfen") != std::string::npos ? 1 : 0;
}

gs_session::tallowfen::TallowfenConfig extension_settings(const gs_http::ServerInfo& info,
                                                          const options::Options& options, std::uint8_t view_mode) {
  gs_session::tallowfen::TallowfenConfig c;
  c.host_capabilities = info.tallowfen_caps.value_or(0);
  c.client_capabilities = options.mic ? 0x7d9 : 0x7d1;
  c.view = view_mode;
  c.goal = options.goal_given ? static_cast<std::uint8_t>(static_cast<int>(options.goal) + 1) : 0;
  c.mode = host_kind(info);
  return c;
}

std::uint32_t effective_caps(const gs_session::tallowfen::TallowfenConfig& c) {
  const std::uint32_t host = c.mode == 2 ? c.host_capabilities : c.mode == 1 ? 9u : 0u;
  return host & c.client_capabilities & 0x7d9;
}

live_budget::HostFacts host_facts(const gs_http::ServerInfo& info) {
  live_budget::HostFacts f;
  if (info.tallowfen_display_width > 0 && info.tallowfen_display_height > 0) {
    f.display_width = info.tallowfen_display_width;
    f.display_height = info.tallowfen_display_height;
  }
  f.display_fps = std::max(info.tallowfen_display_fps, 0);
  if (info.tallowfen_caps && (*info.tallowfen_caps & 0x40) && info.tallowfen_budget_path) {
    const auto& p = *info.tallowfen_budget_path;
    std::optional<std::uint8_t> path;
    if (p == "lan") path = budget::lan;
    else if (p == "internet") path = budget::internet;
    else if (p == "relay") path = budget::relay;
    else if (p == "tcp") path = budget::tcp;
    if (path) {
      f.budget.present = true;
      f.budget.path = *path;
      f.budget.max_kbps = std::max(info.tallowfen_budget_max_kbps, 0);
      f.budget.upload_kbps = std::max(info.tallowfen_budget_upload_kbps, 0);
      f.budget.reserved_kbps = std::max(info.tallowfen_budget_reserved_kbps, 0);
    }
  }
  if (info.tallowfen_goal) {
    const auto& g = *info.tallowfen_goal;
    const std::uint8_t code = g == "performance" ? budget::performance
                              : g == "balanced"  ? budget::balanced
                              : g == "quality"   ? budget::quality
                                                 : 0;
    if (code != 0) f.budget.goal = code, f.goal_present = true;
  }
  return f;
}

std::uint8_t codec_index(std::uint32_t bits) {
  if (bits & 0xf000) return 2;
  if (bits & 0xf00) return 1;
  return 0;
}

std::string codec_name(std::uint32_t bits) {
  if (bits & 0xf) return "H264";
  if (bits & 0xf00) return "HEVC";
  if (bits & 0xf000) return "AV1";
  return "unknown";
}

std::string hex(std::uint32_t value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", value);
  return buf;
}

std::string_view goal_name(std::uint8_t goal) {
  switch (goal) {
  case 1: return "performance";
  case 3: return "quality";
  default: return "balanced";
  }
}

nlohmann::json connected_fields(const ConnectedInput& in, const options::Options& options,
                                const session::StreamPrefs& prefs) {
  nlohmann::json selection;
  if (prefs.native_quality)
    selection = {{"height", prefs.max_height}, {"fps", prefs.requested_fps}, {"bitrate_kbps", prefs.requested_bitrate_kbps}};
  else
    selection = {{"height", options.height != 0 ? options.height : options.tier},
                 {"fps", options.fps},
                 {"bitrate_kbps", options.bitrate_kbps}};
  return {
      {"codec", codec_name(in.format_bits)},
      {"width", in.width},
      {"height", in.height},
      {"fps", in.fps},
      {"bitrate_kbps", in.bitrate_kbps},
      {"hdr", false},
      {"yuv444", false},
      {"audio_channels", in.audio_channels},
      {"view", in.plan.fill ? "fill" : "fit"},
      {"quality", options.quality_auto ? "auto" : "fixed"},
      {"data_saver", prefs.data_saver},
      {"goal", goal_name(in.goal)},
      {"goal_source", options.goal_given ? "player" : "host"},
      {"view_auto", in.plan.view_auto},
      {"tallowfen_caps", {{"host", hex(in.host_caps)}, {"effective", hex(in.effective)}}},
      {"connection", in.lan ? "lan" : "internet"},
      {"rtt_ms", in.rtt_ms ? nlohmann::json(*in.rtt_ms) : nlohmann::json(nullptr)},
      {"quality_selection", selection},
      {"source", {{"width", in.source_width}, {"height", in.source_height}, {"fps", in.source_fps}}},
      {"requested",
       {{"width", in.plan.width}, {"height", in.plan.height}, {"fps", in.plan.fps}, {"bitrate_kbps", in.plan.bitrate_kbps}}},
  };
}

} // namespace kestrove_player::live
