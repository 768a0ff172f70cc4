#pragma once
// The WebTransport sidecar (tallowfen-wt) as the rest of the engine sees it: its port and
// program, its process contract (configuration line, ready line, back connection check), the
// data derived for browsers and the link server, and the module state the supervision in
// links/ publishes. Everything here but the state readers is pure.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <nlohmann/json.hpp>

#include "guest/player_link_endpoints.h"

namespace webtransport {

// What the sidecar reported when it became ready.
struct ready_t {
  std::uint16_t port = 0;  // UDP, 1 to 65535
  std::string cert_sha256; // 64 lower-case hexadecimal digits
  std::int64_t not_after = 0;

  bool operator==(const ready_t&) const = default;
};

// One feedback message of a WebTransport viewer.
struct feedback_t {
  bool keyframe = false;
  std::uint16_t value = 0;
  std::uint32_t counter = 0;
};

// Video format numbers.
inline constexpr int format_h264 = 0;
inline constexpr int format_hevc = 1;
inline constexpr int format_av1 = 2;

// The sidecar's UDP port: webtransport_port when above 0, else the viewer port when above 0,
// else base + 2.
std::uint16_t port();
// tallowfen-wt beside the link client (the engine's executable folder).
std::filesystem::path sidecar_path();

// {"secret":"<secret>"}, compact.
std::string config_line(std::string_view secret);
// The ready line, or nothing for any other line.
std::optional<ready_t> parse_ready(std::string_view line);
// Equal and not empty, compared in constant time.
bool secret_matches(std::string_view presented, std::string_view expected);
// The browser's address when a connection is the sidecar's back connection: from loopback,
// with the expected secret and a usable client address. Nothing otherwise.
std::optional<std::string> sidecar_client(const boost::asio::ip::address& peer,
                                          std::string_view presented_secret,
                                          std::string_view presented_client,
                                          std::string_view expected_secret);

// 0 for this computer or the local network, 1 for the tailnet, 2 for the internet (and for
// text that is no address).
int client_class(std::string_view client_address);
std::vector<player_link::endpoint_t>
endpoints_for_client(const std::vector<player_link::endpoint_t>& endpoints,
                     std::string_view client_address);
// Up to 4 "https://<IPv4>:<port>/tallowfen" URLs.
std::vector<std::string> session_urls(const std::vector<player_link::endpoint_t>& endpoints,
                                      std::uint16_t port, std::string_view client_address);
// {"cert_hashes":[…],"not_after":…,"urls":[…]}, or null without URLs.
nlohmann::json guest_json(const std::vector<std::string>& urls, const ready_t& ready);
// {"cert_sha256":[…],"not_after":…,"port":…}.
nlohmann::json presence_json(const ready_t& ready);
// " https://*:<port>", or "" for port 0.
std::string csp_source(std::uint16_t port);

std::vector<int> parse_codecs(std::string_view codecs);
int choose_format(const std::vector<int>& formats, bool hevc_allowed, bool av1_allowed);
std::optional<feedback_t> parse_feedback(std::string_view bytes);
// At most one key-frame request per 450 ms per viewer.
bool take_keyframe_request(std::optional<std::chrono::steady_clock::time_point>& last,
                           std::chrono::steady_clock::time_point now);
std::string keyframe_codec(int format, std::string_view encoder_codec, std::string& viewer_codec);

// The module state, under one mutex.
// The sidecar's ready report, while it is ready.
std::optional<ready_t> status();
// The running sidecar's secret; "" while none runs.
std::string secret();
void set_endpoints(std::vector<player_link::endpoint_t> endpoints);
nlohmann::json current_guest_json(std::string_view client_address);
nlohmann::json current_presence_json();

// What the supervision publishes: the secret from a start, the ready report, and the end of a
// run (clears both).
void publish_secret(std::string secret);
void publish_ready(ready_t ready);
void clear_run();

} // namespace webtransport
