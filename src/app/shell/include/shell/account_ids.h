#pragma once
// The account IDs people type, and the signed-in account's ID.

#include <optional>
#include <string>
#include <string_view>

namespace cloud {
class Cloud;
}

namespace shell {

// `typed` without any white space (Unicode's White_Space) or "#", when the rest is exactly six
// ASCII digits (a leading zero allowed); none otherwise.
std::optional<std::string> typed_account_id(std::string_view typed);

inline constexpr const char* not_signed_in_text = "You\u2019re not signed in.";

// The signed-in account's six-digit ID read from the snapshot; none while signed out (the
// answer is then `not_signed_in_text`).
std::optional<std::string> require_signed_in(const cloud::Cloud* cloud);

} // namespace shell
