#pragma once
// One RTSP message as the handshake builds and reads it, over the shared RTSP message text
// library. Texts follow C string rules: a message's first line and headers end at its first
// NUL byte and every text piece is written up to its first NUL; only the payload is taken
// byte for byte.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace gs_session::rtsp_parser {

struct RtspOption {
  std::string name;
  std::string value;
  friend bool operator==(const RtspOption&, const RtspOption&) = default;
};

struct RtspRequest {
  std::string method;
  std::string target;
};

struct RtspResponse {
  std::int32_t status = 0;
  std::string reason;
};

using RtspKind = std::variant<RtspRequest, RtspResponse>;

// Header names compare without regard to ASCII letter case, up to their first NUL.
bool option_names_equal(std::string_view a, std::string_view b);

// Replaces the first option of an equal name in place (name and value), else appends.
void insert_option(std::vector<RtspOption>& options, RtspOption option);
std::optional<std::string_view> get_option_content(const std::vector<RtspOption>& options,
                                                   std::string_view name);

struct RtspMessage {
  std::string protocol;
  RtspKind kind;
  std::vector<RtspOption> options;
  std::optional<std::vector<std::uint8_t>> payload;
  // Of a parsed message: the CSeq header, -1 when absent or invalid. 0 in a new request,
  // which carries its CSeq as a header.
  std::int32_t cseq = 0;

  static RtspMessage request(std::string method, std::string target, std::string protocol);
  void add_option(std::string_view name, std::string_view value);
  std::optional<std::string_view> option(std::string_view name) const {
    return get_option_content(options, name);
  }
  const RtspResponse* response() const { return std::get_if<RtspResponse>(&kind); }
  const RtspRequest* request() const { return std::get_if<RtspRequest>(&kind); }

  // Nothing when the message cannot be written (a payload of 2 GiB or more).
  std::optional<std::vector<std::uint8_t>> serialize() const;
};

// The parser's failure code; the handshake reports any parse failure as -1.
inline constexpr int parse_failure = -2;

std::optional<RtspMessage> parse_rtsp_message(std::span<const std::uint8_t> bytes);

} // namespace gs_session::rtsp_parser
