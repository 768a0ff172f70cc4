// What browsers, the link server and the viewer server derive from the sidecar's ready report
// and the host's endpoints: reachable addresses, session URLs, the JSON for the page and the
// presence line, the codec choice, feedback messages and key-frame pacing.
#include <algorithm>
#include <array>

#include "guest/webtransport.h"
#include "net/network.h"

namespace webtransport {

namespace {

namespace ip = boost::asio::ip;

constexpr std::size_t max_session_urls = 4;
constexpr std::chrono::nanoseconds keyframe_spacing{450'000'000};

bool in_tailnet_v4(const ip::address_v4& address) {
  // 100.64.0.0/10
  return (address.to_uint() & 0xFFC00000u) == 0x64400000u;
}

bool in_tailnet_v6(const ip::address_v6& address) {
  // fd7a:115c:a1e0::/48
  static constexpr std::array<unsigned char, 6> prefix{0xfd, 0x7a, 0x11, 0x5c, 0xa1, 0xe0};
  const auto bytes = address.to_bytes();
  return std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

bool has_kind(const player_link::endpoint_t& endpoint, std::string_view kind) {
  return endpoint.kind == kind;
}

} // namespace

int client_class(std::string_view client_address) {
  boost::system::error_code ec;
  const auto parsed = ip::make_address(std::string{client_address}, ec);
  if (ec) {
    return 2;
  }
  const auto address = net::normalize_address(parsed);
  if ((address.is_v4() && in_tailnet_v4(address.to_v4())) ||
      (address.is_v6() && in_tailnet_v6(address.to_v6()))) {
    return 1;
  }
  return net::from_address(address) == net::wan ? 2 : 0;
}

std::vector<player_link::endpoint_t>
endpoints_for_client(const std::vector<player_link::endpoint_t>& endpoints,
                     std::string_view client_address) {
  const int cls = client_class(client_address);
  // A client that shares the host's public address sits behind the same router.
  const bool behind_host = std::any_of(endpoints.begin(), endpoints.end(), [&](const auto& e) {
    return has_kind(e, "public") && e.address == client_address;
  });
  std::vector<player_link::endpoint_t> out;
  for (const auto& endpoint : endpoints) {
    const bool keep =
        cls == 0   ? has_kind(endpoint, "lan")
        : cls == 1 ? has_kind(endpoint, "tailscale")
                   : has_kind(endpoint, "public") || (behind_host && has_kind(endpoint, "lan"));
    if (keep) {
      out.push_back(endpoint);
    }
  }
  return out;
}

std::vector<std::string> session_urls(const std::vector<player_link::endpoint_t>& endpoints,
                                      std::uint16_t port, std::string_view client_address) {
  std::vector<std::string> urls;
  for (const auto& endpoint : endpoints_for_client(endpoints, client_address)) {
    if (urls.size() >= max_session_urls) {
      break;
    }
    boost::system::error_code ec;
    const auto address = ip::make_address_v4(endpoint.address, ec);
    if (ec || address.is_unspecified()) {
      continue;
    }
    auto url = "https://" + endpoint.address + ":" + std::to_string(port) + "/tallowfen";
    if (std::find(urls.begin(), urls.end(), url) == urls.end()) {
      urls.push_back(std::move(url));
    }
  }
  return urls;
}

nlohmann::json guest_json(const std::vector<std::string>& urls, const ready_t& ready) {
  if (urls.empty()) {
    return nullptr;
  }
  return {{"urls", urls},
          {"cert_hashes", nlohmann::json::array({ready.cert_sha256})},
          {"not_after", ready.not_after}};
}

nlohmann::json presence_json(const ready_t& ready) {
  return {{"port", static_cast<unsigned>(ready.port)},
          {"cert_sha256", nlohmann::json::array({ready.cert_sha256})},
          {"not_after", ready.not_after}};
}

std::string csp_source(std::uint16_t port) {
  return port == 0 ? std::string{} : " https://*:" + std::to_string(port);
}

std::vector<int> parse_codecs(std::string_view codecs) {
  std::vector<int> formats;
  std::size_t start = 0;
  while (start <= codecs.size()) {
    const auto dot = std::min(codecs.find('.', start), codecs.size());
    const auto token = codecs.substr(start, dot - start);
    const int format = token == "h264"   ? format_h264
                       : token == "hevc" ? format_hevc
                       : token == "av1"  ? format_av1
                                         : -1;
    if (format >= 0 && std::find(formats.begin(), formats.end(), format) == formats.end()) {
      formats.push_back(format);
    }
    start = dot + 1;
  }
  return formats;
}

int choose_format(const std::vector<int>& formats, bool hevc_allowed, bool av1_allowed) {
  for (const int format : formats) {
    if (format == format_h264 || (format == format_hevc && hevc_allowed) ||
        (format == format_av1 && av1_allowed)) {
      return format;
    }
  }
  return format_h264;
}

std::optional<feedback_t> parse_feedback(std::string_view bytes) {
  if (bytes.size() != 8 || static_cast<unsigned char>(bytes[0]) != 0x20) {
    return std::nullopt;
  }
  const auto byte = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]));
  };
  feedback_t feedback;
  feedback.keyframe = (byte(1) & 0x01u) != 0;
  feedback.value = static_cast<std::uint16_t>(byte(2) | (byte(3) << 8));
  feedback.counter = byte(4) | (byte(5) << 8) | (byte(6) << 16) | (byte(7) << 24);
  return feedback;
}

bool take_keyframe_request(std::optional<std::chrono::steady_clock::time_point>& last,
                           std::chrono::steady_clock::time_point now) {
  if (last && now - *last < keyframe_spacing) {
    return false;
  }
  last = now;
  return true;
}

std::string keyframe_codec(int format, std::string_view encoder_codec, std::string& viewer_codec) {
  if (!encoder_codec.empty()) {
    viewer_codec = std::string{encoder_codec};
    return viewer_codec;
  }
  if (!viewer_codec.empty()) {
    return viewer_codec;
  }
  return format == format_av1 ? "av01.0.08M.08" : "hev1.1.6.L120.90";
}

} // namespace webtransport
