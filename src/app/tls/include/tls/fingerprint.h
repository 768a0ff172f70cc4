#pragma once
// Certificate fingerprints: the SHA-256 of a certificate's DER encoding, the one name by
// which every pinned TLS connection of the app trusts its peer.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tls {

using Fingerprint = std::array<std::uint8_t, 32>;

// 64 hexadecimal digits in either case, optionally grouped by colons, with white space around
// them; none for anything else.
std::optional<Fingerprint> parse_fingerprint(std::string_view text);
// The fingerprint of the first CERTIFICATE block of a PEM text (other blocks are skipped);
// none without one.
std::optional<Fingerprint> pem_fingerprint(std::string_view pem_text);
Fingerprint der_fingerprint(std::string_view der);
// 64 lower-case hexadecimal digits.
std::string to_hex(const Fingerprint& fingerprint);

} // namespace tls
