#pragma once
// The session's AES helpers: AES-128-GCM without additional data, as the RTSP envelope, the
// control envelope and the input transport use it, and the chained AES-128-CBC of the input
// transport to older hosts.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

struct evp_cipher_ctx_st;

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

// AES-128-CBC whose chaining value carries over from one message to the next for the life of
// the chain.
class CbcChain {
public:
  CbcChain(const Key& key, const std::array<std::uint8_t, 16>& iv);
  ~CbcChain();
  CbcChain(const CbcChain&) = delete;
  CbcChain& operator=(const CbcChain&) = delete;

  // Pads to a multiple of 16 with bytes of value 16 - length mod 16 (nothing for a multiple
  // of 16, 0 included) and encrypts; none when the cipher fails.
  std::optional<std::vector<std::uint8_t>> encrypt_padded(std::span<const std::uint8_t> data);

private:
  evp_cipher_ctx_st* ctx_ = nullptr;
};

} // namespace gs_session::crypto
