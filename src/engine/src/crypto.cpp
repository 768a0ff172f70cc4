#include "crypto.h"

#include <openssl/evp.h>

namespace crypto::cipher {

namespace detail {
void ctx_free_t::operator()(evp_cipher_ctx_st* ctx) const {
  EVP_CIPHER_CTX_free(ctx);
}
} // namespace detail

namespace {

constexpr std::size_t key_size = 16;
constexpr std::size_t max_iv_size = 16;

bool iv_ok(const aes_t& iv) {
  return !iv.empty() && iv.size() <= max_iv_size;
}

// First use of a direction makes and keys the context; later uses only set the next IV.
bool prepare(detail::ctx_t& ctx, int& ctx_iv_size, const aes_t& key, bool padding, const aes_t& iv,
             bool encrypting) {
  const int iv_size = static_cast<int>(iv.size());
  auto init = encrypting ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
  if (!ctx) {
    if (key.size() != key_size) {
      return false;
    }
    detail::ctx_t fresh{EVP_CIPHER_CTX_new()};
    if (!fresh || init(fresh.get(), EVP_aes_128_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(fresh.get(), EVP_CTRL_GCM_SET_IVLEN, iv_size, nullptr) != 1 ||
        init(fresh.get(), nullptr, nullptr, key.data(), iv.data()) != 1) {
      return false;
    }
    EVP_CIPHER_CTX_set_padding(fresh.get(), padding ? 1 : 0);
    ctx = std::move(fresh);
    ctx_iv_size = iv_size;
    return true;
  }
  if (iv_size != ctx_iv_size) {
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, iv_size, nullptr) != 1) {
      return false;
    }
    ctx_iv_size = iv_size;
  }
  return init(ctx.get(), nullptr, nullptr, nullptr, iv.data()) == 1;
}

} // namespace

gcm_t::gcm_t(const aes_t& key, bool padding) : key{key}, padding{padding} {}

int gcm_t::encrypt(std::string_view plaintext, std::uint8_t* tag, std::uint8_t* ciphertext,
                   const aes_t& iv) {
  if (!iv_ok(iv) || !prepare(encrypt_ctx, encrypt_iv_size, key, padding, iv, true)) {
    return -1;
  }
  unsigned char none[16];
  unsigned char* out = plaintext.empty() ? none : ciphertext;
  int update_len = 0;
  int final_len = 0;
  if ((!plaintext.empty() &&
       EVP_EncryptUpdate(encrypt_ctx.get(), out, &update_len,
                         reinterpret_cast<const unsigned char*>(plaintext.data()),
                         static_cast<int>(plaintext.size())) != 1) ||
      EVP_EncryptFinal_ex(encrypt_ctx.get(), out + update_len, &final_len) != 1 ||
      EVP_CIPHER_CTX_ctrl(encrypt_ctx.get(), EVP_CTRL_GCM_GET_TAG, tag_size, tag) != 1) {
    return -1;
  }
  return update_len + final_len;
}

int gcm_t::encrypt(std::string_view plaintext, std::uint8_t* tagged, const aes_t& iv) {
  return encrypt(plaintext, tagged, tagged + tag_size, iv);
}

int gcm_t::decrypt(std::string_view tagged, std::vector<std::uint8_t>& plaintext, const aes_t& iv) {
  if (tagged.size() < tag_size || !iv_ok(iv) ||
      !prepare(decrypt_ctx, decrypt_iv_size, key, padding, iv, false)) {
    return -1;
  }
  const auto* tag = reinterpret_cast<const unsigned char*>(tagged.data());
  const auto* cipher = tag + tag_size;
  const int cipher_len = static_cast<int>(tagged.size() - tag_size);
  plaintext.resize((static_cast<std::size_t>(cipher_len) + 15) / 16 * 16);
  // An empty message still has its tag checked; give OpenSSL somewhere to write nothing to.
  unsigned char none[16];
  unsigned char* out = plaintext.empty() ? none : plaintext.data();
  int update_len = 0;
  int final_len = 0;
  if ((cipher_len > 0 &&
       EVP_DecryptUpdate(decrypt_ctx.get(), out, &update_len, cipher, cipher_len) != 1) ||
      EVP_CIPHER_CTX_ctrl(decrypt_ctx.get(), EVP_CTRL_GCM_SET_TAG, tag_size,
                          const_cast<unsigned char*>(tag)) != 1 ||
      EVP_DecryptFinal_ex(decrypt_ctx.get(), out + update_len, &final_len) != 1) {
    return -1;
  }
  plaintext.resize(static_cast<std::size_t>(update_len + final_len));
  return 0;
}

} // namespace crypto::cipher
