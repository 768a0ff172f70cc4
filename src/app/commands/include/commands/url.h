#pragma once
// Absolute URLs read the way web browsers read them, far enough for the links the app is
// handed (invites and its own deep links): special schemes with their host rules (domains
// lower-cased, IPv4 numbers in any of their written forms, IPv6 addresses compressed),
// other schemes with an opaque host or an opaque path, dot segments resolved, default ports
// dropped. Hosts outside ASCII are not read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace commands {

struct Url {
  std::string scheme;   // lower case, without ":"
  std::string username; // percent-encoded as serialised
  std::string password;
  std::optional<std::string> host; // serialised: an IPv6 address in brackets
  std::optional<std::uint16_t> port; // none for the scheme's default
  std::string path;                 // serialised, "/" at least for a special scheme
  std::optional<std::string> query;    // without "?"
  std::optional<std::string> fragment; // without "#"

  bool special() const;
  // The host as text: an IPv6 address without its brackets.
  std::string host_text() const;
  std::string href() const;
};

// None when the text is not an absolute URL.
std::optional<Url> parse_url(std::string_view text);

// Name and value pairs of form-encoded text ("a=1&b=2"): "+" read as a space, percent
// escapes decoded, empty pieces skipped.
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view text);

} // namespace commands
