#pragma once
// What sign-in and proofs share: the challenge and the message bytes they sign.

#include "cloud/cloud.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace cloud {

// POST /session/challenge without a session: the nonce text as sent and its 32 bytes; the
// offline error for a reply that does not read, `bad_challenge` for a nonce of other bytes.
struct challenge_t {
  std::string text;
  std::string bytes;
};
std::variant<challenge_t, CloudError> fetch_challenge(const Cloud& cloud, const CloudError& bad_challenge);

// The bytes of a message: `context`, `action` with a zero byte when given, the nonce, a zero
// byte, the audience and a zero byte.
std::string signed_message(std::string_view context, std::optional<std::string_view> action,
                           std::string_view nonce, std::string_view audience);

// Unpadded base64url.
std::string base64url(std::string_view bytes);

} // namespace cloud
