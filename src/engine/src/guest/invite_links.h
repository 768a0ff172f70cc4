#pragma once
// Invite tokens and links: making a token, keeping only its digest and comparing it, the text
// of an invite link, the host a link is built on, and the key a client address is counted
// under when it guesses tokens. Pure functions; the rate limiter itself is in
// invite_rate_limiter.h.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace webrtc_invites {

using token_digest_t = std::array<std::uint8_t, 32>;

inline constexpr std::size_t token_bytes = 32;
inline constexpr std::size_t token_length = 43; // 32 bytes in unpadded base64url

// RFC 4648 base64url without padding.
std::string base64url_encode(std::string_view bytes);

// A fresh token from the cryptographic random source; nothing when the source fails, so a
// failure never passes for a secret.
std::optional<std::string> generate_token();

token_digest_t hash_token(std::string_view token);

// Whether the token's digest equals the stored one, in time that does not depend on the bytes.
bool token_matches(const token_digest_t& stored, std::string_view token);

// The host as it goes into a URL (IPv6 in brackets, any port dropped), or nothing when the
// text is not a usable host. Nothing is resolved.
std::optional<std::string> normalize_url_host(std::string_view host);

// "https://<host>[:<port>]/view#t=<token>", the port left out when it is 443.
std::string invite_url(std::string_view url_host, std::uint16_t port, std::string_view token);

// The link to hand out for a network scope ("lan" or "wan"): through the link server when
// the scope is "wan" and it has an origin, else on the first candidate address that suits
// the scope.
std::optional<std::string> share_url(std::string_view scope, std::string_view link_origin,
                                     std::string_view first_candidate,
                                     std::string_view second_candidate, std::uint16_t port,
                                     std::string_view token);

// The key a client address's failures are counted under: IPv4 as dotted text (also when
// mapped into IPv6), IPv6 as its /64 network, anything else unchanged.
std::string rate_limit_key(std::string_view address);

} // namespace webrtc_invites
