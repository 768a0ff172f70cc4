#pragma once
// The desktop app's device key and what signs cloud challenges with it: an Ed25519 key pair
// (RFC 8032) kept as its 32-byte seed, the signature's text, the challenge nonce's bytes and
// the audience in the form that is signed.

#include "link_proto/auth.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace link_proto::auth {

using seed_t = std::array<std::uint8_t, 32>;

// Made only from a seed; it never changes afterwards, so copies share it across threads.
class device_key_t {
public:
  // None only when the crypto library fails, which it does for no seed.
  static std::optional<device_key_t> from_seed(const seed_t& seed);

  const public_key_t& public_key() const { return m_key.public_key(); }
  // What the app stores in its device_key file; it is wiped when the last copy goes.
  const seed_t& seed() const { return *m_seed; }
  // The public key as the cloud is given it: base64url without padding, 43 characters.
  std::string public_key_text() const;

private:
  friend std::string sign(const device_key_t& key, std::span<const std::uint8_t> message);
  device_key_t(host_key_t key, std::shared_ptr<const seed_t> seed) : m_key(std::move(key)), m_seed(std::move(seed)) {}

  host_key_t m_key;
  std::shared_ptr<const seed_t> m_seed;
};

// A new key from 32 bytes of the operating system's random number generator. Without them no
// safe key can be made: the process stops with "operating system random number generator".
device_key_t generate_key();

// Pure Ed25519 over `message`, as base64url without padding (86 characters).
std::string sign(const device_key_t& key, std::span<const std::uint8_t> message);

// The 32 bytes of a base64url text without padding (white space at both ends ignored), or
// none: "=", "+", "/", non-zero leftover bits and any other length all fail.
std::optional<nonce_t> decode32(std::string_view text);

// The audience that sign-in and proofs sign: trimmed, trailing "." removed, ASCII lower case,
// then ":443" or else ":80" dropped from the end (one at most) and trailing "." removed again.
std::string normalize_audience(std::string_view text);

} // namespace link_proto::auth
