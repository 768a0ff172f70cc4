#pragma once
// Ed25519 signatures checked by the openssl tool, not by the code that made them.

#include <cstdint>
#include <span>
#include <string>

namespace link_test {

// Whether `openssl pkeyutl -verify -rawin` accepts `signature` over `data` for the key whose
// 43-character text is `public_text`.
bool openssl_verifies(const std::string& public_text, std::span<const std::uint8_t> signature,
                      std::span<const std::uint8_t> data);

} // namespace link_test
