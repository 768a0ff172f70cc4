// GET /serverinfo and the codec knowledge it shares with the local API and browser guests.
#include <algorithm>

#include <boost/asio/ip/address.hpp>
#include <nlohmann/json.hpp>

#include "config/config.h"
#include "net/httpcommon.h"
#include "core/logging.h"
#include "net/network.h"
#include "gamestream/nvhttp_internal.h"
#include "platform/common.h"
#include "gamestream/process.h"
#include "budget/stream_budget.h"
#include "guest/tallowfen_caps.h"
#include "video/video_status.h"
#include "viewer/webrtc_sources.h"

namespace nvhttp {

namespace {

// The running app's id, or 0.
int running_app_id() {
  return std::max(proc::proc.running(), 0);
}

boost::asio::ip::address parse_or_any(const std::string& text) {
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(text, ec);
  return ec ? boost::asio::ip::address{boost::asio::ip::address_v4::any()} : address;
}

std::string capitalized(std::string_view word) {
  std::string out{word};
  if (!out.empty()) {
    out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  }
  return out;
}

} // namespace

std::uint32_t get_codec_mode_flags() {
  using namespace video;
  const auto& yuv444 = last_encoder_probe_supported_yuv444_for_codec;
  const auto& bit10 = last_encoder_probe_supported_dynamic_range_for_codec;
  const auto& bit10_444 = last_encoder_probe_supported_dynamic_range_yuv444_for_codec;
  std::uint32_t mask = 0x1;
  if (yuv444[0])
    mask |= 0x40000;
  if (active_hevc_mode > 1) {
    mask |= 0x100;
    if (yuv444[1])
      mask |= 0x80000;
  }
  if ((active_hevc_mode == 3 || active_hevc_mode == 5) && bit10[1])
    mask |= 0x200;
  if ((active_hevc_mode == 4 || active_hevc_mode == 5) && bit10_444[1])
    mask |= 0x100000;
  if (active_av1_mode > 1) {
    mask |= 0x10000;
    if (yuv444[2])
      mask |= 0x200000;
  }
  if ((active_av1_mode == 3 || active_av1_mode == 5) && bit10[2])
    mask |= 0x20000;
  if ((active_av1_mode == 4 || active_av1_mode == 5) && bit10_444[2])
    mask |= 0x400000;
  return mask;
}

nlohmann::json encoder_codecs(std::uint32_t mask) {
  auto codecs = nlohmann::json::array({"h264"});
  if (mask & 0x100)
    codecs.push_back("hevc");
  if (mask & 0x10000)
    codecs.push_back("av1");
  return codecs;
}

nlohmann::json encoder_json(std::uint32_t mask, std::optional<bool> hdr) {
  nlohmann::json out;
  out["codecs"] = encoder_codecs(mask);
  out["yuv444"] = {{"h264", (mask & 0x40000) != 0},
                   {"hevc", (mask & 0x80000) != 0},
                   {"av1", (mask & 0x200000) != 0}};
  out["bit10"] = {{"h264", false}, {"hevc", (mask & 0x200) != 0}, {"av1", (mask & 0x20000) != 0}};
  if (!(mask & (0x200 | 0x20000))) {
    out["hdr"] = false;
  } else if (hdr) {
    out["hdr"] = *hdr;
  } else {
    out["hdr"] = nullptr;
  }
  return out;
}

nlohmann::json encoder_json() {
  std::optional<bool> hdr;
  if (auto display = video::captured_display()) {
    hdr = display->hdr;
  }
  return encoder_json(get_codec_mode_flags(), hdr);
}

std::optional<host_display_info_t> host_display_info() {
  if (auto display = video::captured_display()) {
    return host_display_info_t{display->width, display->height, display->fps, display->hdr};
  }
  for (const auto& display : webrtc_sources::list_displays()) {
    if (display.primary) {
      return host_display_info_t{display.width, display.height, 0, false};
    }
  }
  return std::nullopt;
}

pt::ptree serverinfo_tree(bool is_https, bool session_client, int pair_status,
                          const std::string& local_address, const std::string& remote_address) {
  const auto local = parse_or_any(local_address);
  const auto remote = parse_or_any(remote_address);
  const auto display = host_display_info();

  pt::ptree tree;
  tree.put("root.<xmlattr>.status_code", 200);
  tree.put("root.hostname", config::nvhttp.brindlow_name);
  tree.put("root.appversion", std::string{VERSION});
  tree.put("root.GfeVersion", std::string{GFE_VERSION});
  tree.put("root.uniqueid", http::unique_id);
  tree.put("root.HttpsPort", net::map_port(-5));
  tree.put("root.TallowfenCaps", tallowfen::caps_hex(tallowfen::host_caps()));
  if (display) {
    tree.put("root.TallowfenDisplayWidth", display->width);
    tree.put("root.TallowfenDisplayHeight", display->height);
    if (display->fps >= 1) {
      tree.put("root.TallowfenDisplayFps", display->fps);
    }
  }
  if (is_https) {
    auto& budget = stream_budget::host();
    const auto now = stream_budget::unix_now();
    const auto path =
        stream_budget::classify(false, false, net::addr_to_normalized_string(remote), std::nullopt);
    const int height = display ? static_cast<int>(display->height) : 1080;
    const int fps = display && display->fps > 0 ? static_cast<int>(display->fps) : 60;
    const auto goal = stream_budget::config_goal();
    tree.put("root.TallowfenBudgetPath", std::string{stream_budget::to_string(path)});
    tree.put("root.TallowfenGoal", std::string{stream_budget::to_string(goal)});
    int max_kbps = 0;
    if (budget.limits(path)) {
      max_kbps =
          budget.allowance_for_new(path, stream_budget::config_settings().remote_ceiling_kbps,
                                   stream_budget::kind_e::player, fps, now);
    }
    tree.put("root.TallowfenBudgetMaxKbps", max_kbps);
    tree.put("root.TallowfenBudgetUploadKbps", budget.capacity_kbps(now).value_or(0));
    tree.put("root.TallowfenBudgetReservedKbps", budget.reserved_kbps(now).value_or(0));
    for (auto g : {stream_budget::goal_e::performance, stream_budget::goal_e::balanced,
                   stream_budget::goal_e::quality}) {
      const auto verdict =
          budget.readout(g, path, height, fps, 0, stream_budget::kind_e::player, now);
      tree.put("root.TallowfenBudget" + capitalized(stream_budget::to_string(g)),
               std::to_string(verdict.plays.height) + "x" + std::to_string(verdict.plays.fps) +
                   "x" + std::to_string(verdict.plays.kbps));
    }
  }
  if (config::stream.warp_overscan_percent >= 1) {
    tree.put("root.TallowfenWarpOverscanPercent", config::stream.warp_overscan_percent);
  }
  tree.put("root.ExternalPort", net::map_port(0));
  tree.put("root.MaxLumaPixelsHEVC", video::active_hevc_mode > 1 ? "1869449984" : "0");
  if (session_client || !is_https) {
    tree.put("root.mac", "00:00:00:00:00:00");
  } else {
    tree.put("root.mac", platf::get_mac_address(net::addr_to_normalized_string(local)));
  }
  if (local.is_v6() && !local.to_v6().is_v4_mapped()) {
    tree.put("root.LocalIP", "127.0.0.1");
  } else {
    tree.put("root.LocalIP", net::addr_to_normalized_string(local));
  }
  tree.put("root.ServerCodecModeSupport", get_codec_mode_flags());
  if (!config::nvhttp.external_ip.empty()) {
    tree.put("root.ExternalIP", config::nvhttp.external_ip);
  }
  tree.put("root.PairStatus", pair_status);
  const int current = session_client ? 0 : running_app_id();
  tree.put("root.currentgame", current);
  tree.put("root.state", current > 0 ? "BRINDLOW_SERVER_BUSY" : "BRINDLOW_SERVER_FREE");
  return tree;
}

void serverinfo(http_server::response_ptr response, http_server::request_ptr request) {
  print_req(*request);
  int pair_status = 0;
  bool session_client = false;
  if (request->tls) {
    const auto args = http_server::parse_query(request->query_string);
    pair_status = http_server::find_arg(args, "uniqueid") ? 1 : 0;
    session_client = session_client_connection(request->remote);
  }
  respond(response, serverinfo_tree(request->tls, session_client, pair_status,
                                    request->local.address, request->remote.address));
}

} // namespace nvhttp
