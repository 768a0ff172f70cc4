#include "gs_session/crypto.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

#include <openssl/evp.h>

namespace gs_session::crypto {

namespace {

struct ctx_deleter_t {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using ctx_ptr = std::unique_ptr<EVP_CIPHER_CTX, ctx_deleter_t>;

// GCM's limit is 2^39 - 256 bits of plaintext; the cipher calls take int lengths.
bool usable(std::span<const std::uint8_t> iv, std::size_t length) {
  return (iv.size() == 12 || iv.size() == 16) && length <= static_cast<std::size_t>(INT_MAX);
}

ctx_ptr start(bool encrypt, const Key& key, std::span<const std::uint8_t> iv) {
  ctx_ptr ctx{EVP_CIPHER_CTX_new()};
  if (!ctx ||
      EVP_CipherInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, nullptr, nullptr, encrypt) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()),
                          nullptr) != 1 ||
      EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), iv.data(), encrypt) != 1) {
    return nullptr;
  }
  return ctx;
}

} // namespace

std::optional<Tag> gcm_encrypt(const Key& key, std::span<const std::uint8_t> iv,
                               std::span<std::uint8_t> data) {
  if (!usable(iv, data.size())) {
    return std::nullopt;
  }
  auto ctx = start(true, key, iv);
  if (!ctx) {
    return std::nullopt;
  }
  int length = 0;
  if (!data.empty() && EVP_EncryptUpdate(ctx.get(), data.data(), &length, data.data(),
                                         static_cast<int>(data.size())) != 1) {
    return std::nullopt;
  }
  std::uint8_t rest[16];
  Tag tag{};
  if (EVP_EncryptFinal_ex(ctx.get(), rest, &length) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag.size()),
                          tag.data()) != 1) {
    return std::nullopt;
  }
  return tag;
}

bool gcm_decrypt(const Key& key, std::span<const std::uint8_t> iv, const Tag& tag,
                 std::span<std::uint8_t> data) {
  if (!usable(iv, data.size())) {
    return false;
  }
  auto ctx = start(false, key, iv);
  if (!ctx) {
    return false;
  }
  // Into a copy: the caller's bytes change only once the tag has verified.
  std::vector<std::uint8_t> plain(data.size());
  int length = 0;
  if (!data.empty() && EVP_DecryptUpdate(ctx.get(), plain.data(), &length, data.data(),
                                         static_cast<int>(data.size())) != 1) {
    return false;
  }
  Tag expected = tag;
  std::uint8_t rest[16];
  // OpenSSL compares the tag in constant time in the final step.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(expected.size()),
                          expected.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), rest, &length) != 1) {
    return false;
  }
  std::copy(plain.begin(), plain.end(), data.begin());
  return true;
}

CbcChain::CbcChain(const Key& key, const std::array<std::uint8_t, 16>& iv)
    : ctx_{EVP_CIPHER_CTX_new()} {
  // One context for the chain's life: OpenSSL keeps the last cipher block as the next IV.
  if (ctx_ != nullptr &&
      (EVP_EncryptInit_ex(ctx_, EVP_aes_128_cbc(), nullptr, key.data(), iv.data()) != 1 ||
       EVP_CIPHER_CTX_set_padding(ctx_, 0) != 1)) {
    EVP_CIPHER_CTX_free(ctx_);
    ctx_ = nullptr;
  }
}

CbcChain::~CbcChain() {
  EVP_CIPHER_CTX_free(ctx_);
}

std::optional<std::vector<std::uint8_t>>
CbcChain::encrypt_padded(std::span<const std::uint8_t> data) {
  if (ctx_ == nullptr || data.size() > static_cast<std::size_t>(INT_MAX) - 16) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> out(data.begin(), data.end());
  if (const auto rest = out.size() % 16; rest != 0) {
    out.resize(out.size() + 16 - rest, static_cast<std::uint8_t>(16 - rest));
  }
  int length = 0;
  if (!out.empty() && (EVP_EncryptUpdate(ctx_, out.data(), &length, out.data(),
                                         static_cast<int>(out.size())) != 1 ||
                       static_cast<std::size_t>(length) != out.size())) {
    return std::nullopt;
  }
  return out;
}

} // namespace gs_session::crypto
