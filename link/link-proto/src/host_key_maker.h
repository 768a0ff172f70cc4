#pragma once
// How the key file's reader and writer make a host_key_t: from the seed, which only they see.

#include "link_proto/auth.h"

#include <optional>
#include <span>

namespace link_proto::auth {

inline constexpr std::size_t SEED_SIZE = 32;

struct key_maker_t {
  // RFC 8032 key generation from the seed; none when the crypto library fails. The seed is
  // the caller's to wipe.
  static std::optional<host_key_t> from_seed(std::span<const std::uint8_t, SEED_SIZE> seed);
};

key_error_t key_error(key_errc_e code, std::string message);
key_error_t system_error(int error_number);
key_error_t system_error(std::error_code code);

} // namespace link_proto::auth
