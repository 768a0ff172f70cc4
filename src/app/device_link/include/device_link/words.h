#pragma once
// The two check words of a device link request: the new device shows them, the trusted device
// that approves it picks the same pair, so the person compares words instead of numbers.

#include <array>
#include <string>
#include <string_view>

namespace device_link {

// The words for a link `code`, this device's public key text and the link request's id: two
// 11-bit indexes into link_proto::cloud::WORDS taken from the SHA-256 of the labelled inputs.
std::array<std::string, 2> link_words(std::string_view code, std::string_view public_key,
                                      std::string_view request_id);

} // namespace device_link
