#pragma once
// Absolute URLs read the way web browsers read them, far enough for the links the programs are
// handed (invites, deep links, server addresses): special schemes with their host rules
// (domains lower-cased, IPv4 numbers in any of their written forms, IPv6 addresses
// compressed), other schemes with an opaque host or an opaque path, dot segments resolved,
// default ports dropped. Hosts outside ASCII are not read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace web_url {

struct url_t {
  std::string scheme;   // lower case, without ":"
  std::string username; // percent-encoded as serialised
  std::string password;
  std::optional<std::string> host;     // serialised: an IPv6 address in brackets
  std::optional<std::uint16_t> port;   // none for the scheme's default
  std::string path;                    // serialised, "/" at least for a special scheme
  std::optional<std::string> query;    // without "?"
  std::optional<std::string> fragment; // without "#"

  bool special() const;
  // The host as text: an IPv6 address without its brackets.
  std::string host_text() const;
  std::string href() const;
};

// Why a text is no absolute URL.
enum class error_e {
  no_scheme = 1,            // nothing before a ":" that could be a scheme
  empty_host,               // a special scheme, or credentials or a port, with no host
  invalid_port,             // not decimal digits, or above 65535
  invalid_ipv4,             // ends in a number but is no IPv4 address
  invalid_ipv6,             // in brackets but no IPv6 address
  invalid_domain_character, // a character no domain may hold
  non_ascii_domain,         // a domain outside ASCII, which this reader leaves alone
  invalid_host_character,   // a character no opaque host may hold
};

// A lower-case phrase without a final full stop, to put after a colon.
std::string_view message(error_e error);

// The URL, or why the text is none.
std::variant<url_t, error_e> read_url(std::string_view text);

// None when the text is not an absolute URL.
std::optional<url_t> parse_url(std::string_view text);

// Name and value pairs of form-encoded text ("a=1&b=2"): "+" read as a space, percent
// escapes decoded, empty pieces skipped.
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view text);

} // namespace web_url
