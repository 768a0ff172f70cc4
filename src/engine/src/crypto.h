#pragma once
// Cryptographic helpers of the engine. So far only what the RTSP server needs: the
// AES-128-GCM cipher. OpenSSL stays out of this header.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

struct evp_cipher_ctx_st;

namespace crypto {

using aes_t = std::vector<std::uint8_t>;

namespace cipher {

namespace detail {
struct ctx_free_t {
  void operator()(evp_cipher_ctx_st* ctx) const;
};
using ctx_t = std::unique_ptr<evp_cipher_ctx_st, ctx_free_t>;
} // namespace detail

// AES-128-GCM with a 16-byte tag and no additional data. Each direction's context is made on
// its first use and then only re-initialised with the next IV, so the key schedule stays.
class gcm_t {
public:
  gcm_t() = default;
  gcm_t(const aes_t& key, bool padding);
  gcm_t(gcm_t&&) noexcept = default;
  gcm_t& operator=(gcm_t&&) noexcept = default;

  // Writes the tag to `tag` (16 bytes) and the cipher text (as long as the plaintext, may be
  // in place) to `ciphertext`. The cipher-text length, or -1.
  int encrypt(std::string_view plaintext, std::uint8_t* tag, std::uint8_t* ciphertext,
              const aes_t& iv);
  // The same with the tag first and the cipher text right behind it at `tagged`.
  int encrypt(std::string_view plaintext, std::uint8_t* tagged, const aes_t& iv);
  // `tagged` is the 16-byte tag followed by the cipher text. 0 when the tag verifies (the
  // plaintext is then in `plaintext`), -1 otherwise.
  int decrypt(std::string_view tagged, std::vector<std::uint8_t>& plaintext, const aes_t& iv);

  static constexpr std::size_t tag_size = 16;

private:
  detail::ctx_t decrypt_ctx;
  detail::ctx_t encrypt_ctx;
  aes_t key;
  bool padding = false;
  int encrypt_iv_size = 0;
  int decrypt_iv_size = 0;
};

} // namespace cipher
} // namespace crypto
