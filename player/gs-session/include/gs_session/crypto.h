#pragma once
// The session's AES helpers: AES-128-GCM without additional data, as the RTSP envelope, the
// control envelope and the input transport use it.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace gs_session::crypto {

using Key = std::array<std::uint8_t, 16>;
using Tag = std::array<std::uint8_t, 16>;

// Encrypts data in place; the tag, or none when the IV is not 12 or 16 bytes long, the data
// is longer than GCM allows or the cipher fails. A 16-byte IV goes through GHASH as the
// standard prescribes.
std::optional<Tag> gcm_encrypt(const Key& key, std::span<const std::uint8_t> iv,
                               std::span<std::uint8_t> data);

// Decrypts data in place only when the tag verifies (compared in constant time); false and
// the data unchanged otherwise.
bool gcm_decrypt(const Key& key, std::span<const std::uint8_t> iv, const Tag& tag,
                 std::span<std::uint8_t> data);

} // namespace gs_session::crypto
