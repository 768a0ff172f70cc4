#include "gs_http/server_info.h"

#include <algorithm>

#include "gs_http/numbers.h"
#include "gs_http/xml.h"

namespace gs_http {

namespace {

std::int32_t kbps(std::string_view text) {
  const auto v = qt_to_long_long(text, 10);
  return v && *v >= 0 && *v <= 2147483647 ? static_cast<std::int32_t>(*v) : 0;
}

std::vector<std::uint8_t> mac_bytes(std::string_view text) {
  std::vector<std::uint8_t> out;
  for (;;) {
    const auto colon = text.find(':');
    const auto piece = text.substr(0, colon);
    out.push_back(static_cast<std::uint8_t>(i32_or_0(piece, 16) & 0xFF));
    if (colon == std::string_view::npos) {
      return out;
    }
    text.remove_prefix(colon + 1);
  }
}

std::vector<DisplayMode> read_display_modes(std::string_view text) {
  std::vector<DisplayMode> modes;
  xml::XmlStreamReader reader{text};
  while (const auto token = reader.read_next()) {
    if (*token != xml::TokenType::StartElement) {
      continue;
    }
    const auto name = reader.local_name();
    if (name == "DisplayMode") {
      modes.emplace_back();
    } else if (!modes.empty() && (name == "Width" || name == "Height" || name == "RefreshRate")) {
      auto& field = name == "Width"    ? modes.back().width
                    : name == "Height" ? modes.back().height
                                       : modes.back().refresh_rate;
      field = i32_or_0(reader.read_element_text());
    }
  }
  // The product is taken modulo 2^64 and compared unsigned, so a negative one sorts last.
  const auto product = [](const DisplayMode& m) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(m.width)) *
           static_cast<std::uint64_t>(static_cast<std::int64_t>(m.height)) *
           static_cast<std::uint64_t>(static_cast<std::int64_t>(m.refresh_rate));
  };
  std::stable_sort(modes.begin(), modes.end(), [&](const DisplayMode& a, const DisplayMode& b) {
    return product(a) < product(b);
  });
  return modes;
}

} // namespace

ServerInfo ServerInfo::parse(std::string_view text, std::uint16_t default_external_port) {
  const auto field = [&](std::string_view name) { return xml::get_xml_string(text, name); };
  const auto number = [&](std::string_view name) { return i32_or_0(field(name).value_or("")); };

  ServerInfo info;
  info.host_name = field("hostname").value_or("");
  if (info.host_name.empty()) {
    info.host_name = "UNKNOWN";
  }
  info.unique_id = field("uniqueid").value_or("");

  const auto mac = field("mac").value_or("");
  if (mac != "00:00:00:00:00:00") {
    info.mac = mac_bytes(mac);
  }
  if (auto local = field("LocalIP"); local && !local->starts_with("127.")) {
    info.local_address = std::move(local);
  }
  if (auto external = field("ExternalIP"); external && !external->empty()) {
    info.external_address = std::move(external);
  }
  info.https_port = port_or(field("HttpsPort"), 47984);
  info.external_port = port_or(field("ExternalPort"), default_external_port);

  info.state = field("state").value_or("");
  info.gamestream_server = info.state.find("MJOLNIR") != std::string::npos;
  info.paired = field("PairStatus") == "1";
  if (info.state.ends_with("_SERVER_BUSY")) {
    info.current_game = number("currentgame");
  }
  info.app_version = field("appversion").value_or("");
  info.gfe_version = field("GfeVersion").value_or("");
  info.gpu_type = field("gputype").value_or("");
  const auto codecs = field("ServerCodecModeSupport");
  info.server_codec_mode_support = codecs && !codecs->empty() ? i32_or_0(*codecs) : 1;
  info.max_luma_pixels_hevc = number("MaxLumaPixelsHEVC");

  if (const auto caps = field("TallowfenCaps")) {
    info.tallowfen_caps = parse_tallowfen_caps(*caps);
  }
  info.tallowfen_host = text.find("<Tallowfen") != std::string_view::npos;
  info.tallowfen_display_width = number("TallowfenDisplayWidth");
  info.tallowfen_display_height = number("TallowfenDisplayHeight");
  info.tallowfen_display_fps = number("TallowfenDisplayFps");
  info.tallowfen_budget_path = field("TallowfenBudgetPath");
  info.tallowfen_budget_max_kbps = kbps(field("TallowfenBudgetMaxKbps").value_or(""));
  info.tallowfen_budget_upload_kbps = kbps(field("TallowfenBudgetUploadKbps").value_or(""));
  info.tallowfen_budget_reserved_kbps = kbps(field("TallowfenBudgetReservedKbps").value_or(""));
  info.tallowfen_goal = field("TallowfenGoal");

  info.display_modes = read_display_modes(text);
  info.raw_reply = std::string{text};
  return info;
}

} // namespace gs_http
