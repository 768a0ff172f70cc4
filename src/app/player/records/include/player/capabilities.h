#pragma once
// What the app knows of a player and of a host it plays: the player's capabilities document
// (its answer to `capabilities`), a host's answer to pairing a player, and the facts the
// page and the command line derive from the capabilities.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace player {

struct DecoderCaps {
  bool yuv420 = false;
  bool yuv444 = false;
  bool bit10 = false;
  bool hdr = false;
  bool operator==(const DecoderCaps&) const = default;
};

struct DisplayCaps {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t refresh_hz = 0;
  bool hdr = false;
  bool operator==(const DisplayCaps&) const = default;
};

struct Capabilities {
  std::string tallowfen_version;
  std::uint32_t protocol_revision = 0;
  std::string tfcaps;
  std::vector<std::string> caps;
  std::vector<std::string> commands;
  std::vector<std::string> options; // required in the document
  std::vector<std::string> stdin_commands;
  std::vector<std::string> goals;
  std::optional<std::string> default_goal;
  std::optional<std::map<std::string, DecoderCaps>> decoders; // by codec word, sorted
  std::optional<DisplayCaps> display;
  std::vector<std::string> tools;
  bool operator==(const Capabilities&) const = default;

  // `caps` holds "mic" and `options` holds "--mic".
  static bool has_mic(const std::optional<Capabilities>& capabilities);
};

// One capabilities document: the record, or the reader's complaint. A key named twice, a
// value of the wrong type or a missing `options` makes it unreadable.
std::variant<Capabilities, std::string> read_capabilities(std::string_view text);

// One address of a host.
struct Endpoint {
  std::string kind; // "lan", "tailscale", "public", or any other text
  std::string address;
  std::uint16_t https_port = 0;
  std::uint16_t http_port = 0;
  bool operator==(const Endpoint&) const = default;
};

// A host's answer to pairing a player for a guest.
struct Pairing {
  std::string server_cert; // PEM
  std::vector<Endpoint> endpoints;
  std::string app = "Desktop";
  std::optional<std::string> host_name;
  bool operator==(const Pairing&) const = default;
};

// The pairing answer's text, read as generic JSON first (a key named twice keeps its last
// value); the reader's complaint when it is unreadable.
std::variant<Pairing, std::string> read_pairing(std::string_view text);

// The codec words in the order the option helpers use.
inline constexpr std::array<std::string_view, 3> codec_words{"h264", "hevc", "av1"};

// What the host's encoder can do, as its guest status reported it; none while unknown.
struct HostEncoderCaps {
  std::optional<std::array<bool, 3>> codecs; // in codec_words order
  std::optional<std::array<bool, 3>> yuv444;
  std::optional<std::array<bool, 3>> bit10;
  std::optional<bool> hdr;
  bool operator==(const HostEncoderCaps&) const = default;
};

// The player can switch the guest's own inputs: "self_inputs" with the four "inputs" lines,
// or the "my_controls" tool.
bool can_switch_inputs(const std::optional<Capabilities>& capabilities);
// Whether codec `index` (of codec_words) is offered by both sides.
bool codec_offered(const std::optional<std::map<std::string, DecoderCaps>>& decoders,
                   const HostEncoderCaps& host, std::size_t index);
// {"codecs", "colours", "hdr"} of the picture options.
nlohmann::json advanced_options(const HostEncoderCaps& host,
                                const std::optional<Capabilities>& capabilities);
// {"width", "height", "refresh_hz"} of the player's screen, or null.
nlohmann::json screen_options(const std::optional<Capabilities>& capabilities);

} // namespace player
