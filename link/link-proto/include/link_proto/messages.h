#pragma once
// The handshake's JSON messages: tagged by "type", written compact with "type" first, read in
// any member order with unknown members skipped and repeated known members refused.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace link_proto {

enum class hello_kind_e { auth, enroll };

struct client_hello_t {
  hello_kind_e kind = hello_kind_e::auth;
  std::uint32_t version = 1;
  std::string code; // enroll only
  std::array<std::uint8_t, 32> public_key{};
  std::array<std::uint8_t, 64> signature{};
  std::string client;
};

// An unreadable message: the JSON reader's description, with " at line <l> column <c>" where
// the position is known.
struct read_error_t {
  std::string text;
  bool operator==(const read_error_t&) const = default;
};

template <typename T> struct read_result_t {
  std::variant<T, read_error_t> value;
  bool ok() const { return value.index() == 0; }
  const T& get() const { return std::get<0>(value); }
  T& get() { return std::get<0>(value); }
  const read_error_t& error() const { return std::get<1>(value); }
};

// The server's hello, tag "challenge".
struct challenge_t {
  std::uint32_t version = 0;
  std::optional<std::uint32_t> min_version; // absent or null in the message
  std::string nonce;                        // as received; the handshake decodes it
  bool operator==(const challenge_t&) const = default;
};
using server_hello_t = std::variant<challenge_t>;

enum class reject_reason_e { unknown_key, invalid_code, bad_signature, unsupported_version, rate_limited, malformed };

// "unknown_key", "invalid_code", "bad_signature", "unsupported_version", "rate_limited", "malformed".
std::string_view reject_reason_code(reject_reason_e reason);
// Nothing for any other text: a newer server's reasons have no stand-in here.
std::optional<reject_reason_e> reject_reason_from_code(std::string_view code);

// The server's verdict, tags "welcome" and "rejected". The texts are passed on as they came.
struct welcome_t {
  std::string host;
  std::string label;
  std::string public_url;
  std::string cloud_key; // empty when the message has none
  bool operator==(const welcome_t&) const = default;
};
struct rejected_t {
  reject_reason_e reason = reject_reason_e::malformed;
  std::string message;
  bool operator==(const rejected_t&) const = default;
};
using server_verdict_t = std::variant<welcome_t, rejected_t>;

// "type", "version", "code" (enroll only), "public_key", "signature" (both base64url without
// padding), "client". The texts are taken to be UTF-8. Cannot fail.
std::string write_client_hello(const client_hello_t& hello);

// One received text message each; never throws.
read_result_t<server_hello_t> read_server_hello(std::string_view text);
read_result_t<server_verdict_t> read_server_verdict(std::string_view text);

} // namespace link_proto
