#include "core/crypto.h"

#include <algorithm>
#include <limits>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/buffer.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "core/byte_order.h"

namespace crypto {

namespace detail {
template <> void free_t<X509>::operator()(X509* p) const {
  X509_free(p);
}
template <> void free_t<X509_STORE>::operator()(X509_STORE* p) const {
  X509_STORE_free(p);
}
template <> void free_t<X509_STORE_CTX>::operator()(X509_STORE_CTX* p) const {
  X509_STORE_CTX_free(p);
}
template <> void free_t<EVP_PKEY>::operator()(EVP_PKEY* p) const {
  EVP_PKEY_free(p);
}
template <> void free_t<EVP_PKEY_CTX>::operator()(EVP_PKEY_CTX* p) const {
  EVP_PKEY_CTX_free(p);
}
template <> void free_t<BIO>::operator()(BIO* p) const {
  BIO_free_all(p);
}
template <> void free_t<X509_NAME>::operator()(X509_NAME* p) const {
  X509_NAME_free(p);
}
template <> void free_t<ASN1_STRING>::operator()(ASN1_STRING* p) const {
  ASN1_STRING_free(p);
}
template <> void free_t<BIGNUM>::operator()(BIGNUM* p) const {
  BN_free(p);
}
} // namespace detail

void md_ctx_destroy(EVP_MD_CTX* ctx) {
  EVP_MD_CTX_free(ctx);
}

} // namespace crypto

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

// First use of a direction makes and keys the context; later uses only set the next IV. GCM
// is a stream mode, so the padding flag changes no byte; it is left alone because setting it
// makes every later packet on the context slower.
bool prepare(detail::ctx_t& ctx, int& ctx_iv_size, const aes_t& key, const aes_t& iv,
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

gcm_t::gcm_t(const aes_t& key, bool) : key{key} {}

int gcm_t::encrypt(std::string_view plaintext, std::uint8_t* tag, std::uint8_t* ciphertext,
                   const aes_t& iv) {
  if (!iv_ok(iv) || !prepare(encrypt_ctx, encrypt_iv_size, key, iv, true)) {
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
      !prepare(decrypt_ctx, decrypt_iv_size, key, iv, false)) {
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

namespace {

// OpenSSL's int lengths: anything longer is refused rather than truncated.
constexpr std::size_t max_input = static_cast<std::size_t>(std::numeric_limits<int>::max()) - 64;

// One stand-alone ECB pass. The context is reset afterwards whatever the outcome, so no call
// sees the state of the one before.
int ecb_run(EVP_CIPHER_CTX* ctx, const aes_t& key, bool padding, bool encrypting,
            std::string_view in, std::vector<std::uint8_t>& out) {
  if (!ctx || key.size() != key_size || in.size() > max_input) {
    return -1;
  }
  auto reset = util::fail_guard([ctx] { EVP_CIPHER_CTX_reset(ctx); });
  auto clear_out = util::fail_guard([&out] { out.clear(); });
  if (EVP_CipherInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr, encrypting ? 1 : 0) !=
      1) {
    return -1;
  }
  EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0);
  // Room for a whole number of blocks and the padding block; OpenSSL's decrypt also asks for
  // one spare block.
  out.resize((in.size() + 15) / 16 * 16 + 16);
  int update_len = 0;
  int final_len = 0;
  if (EVP_CipherUpdate(ctx, out.data(), &update_len,
                       reinterpret_cast<const unsigned char*>(in.data()),
                       static_cast<int>(in.size())) != 1 ||
      EVP_CipherFinal_ex(ctx, out.data() + update_len, &final_len) != 1) {
    return -1;
  }
  out.resize(static_cast<std::size_t>(update_len + final_len));
  clear_out.disable();
  return 0;
}

} // namespace

ecb_t::ecb_t(const aes_t& key, bool padding)
    : decrypt_ctx{EVP_CIPHER_CTX_new()},
      encrypt_ctx{EVP_CIPHER_CTX_new()}, key{key}, padding{padding} {}

int ecb_t::encrypt(std::string_view plaintext, std::vector<std::uint8_t>& ciphertext) {
  return ecb_run(encrypt_ctx.get(), key, padding, true, plaintext, ciphertext);
}

int ecb_t::decrypt(std::string_view ciphertext, std::vector<std::uint8_t>& plaintext) {
  return ecb_run(decrypt_ctx.get(), key, padding, false, ciphertext, plaintext);
}

cbc_t::cbc_t(const aes_t& key, bool padding) : key{key}, padding{padding} {}

int cbc_t::encrypt(std::string_view plaintext, std::uint8_t* ciphertext, const aes_t& iv) {
  if (iv.size() != 16 || plaintext.size() > max_input) {
    return -1;
  }
  if (!encrypt_ctx) {
    if (key.size() != key_size) {
      return -1;
    }
    detail::ctx_t fresh{EVP_CIPHER_CTX_new()};
    if (!fresh ||
        EVP_EncryptInit_ex(fresh.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv.data()) != 1) {
      return -1;
    }
    EVP_CIPHER_CTX_set_padding(fresh.get(), padding ? 1 : 0);
    encrypt_ctx = std::move(fresh);
  } else if (EVP_EncryptInit_ex(encrypt_ctx.get(), nullptr, nullptr, nullptr, iv.data()) != 1) {
    // A new IV only: the key schedule stays.
    return -1;
  }
  int update_len = 0;
  int final_len = 0;
  if (EVP_EncryptUpdate(encrypt_ctx.get(), ciphertext, &update_len,
                        reinterpret_cast<const unsigned char*>(plaintext.data()),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(encrypt_ctx.get(), ciphertext + update_len, &final_len) != 1) {
    return -1;
  }
  return update_len + final_len;
}

} // namespace crypto::cipher

namespace crypto {

namespace {

// Parsing and verification failures push records onto the thread's OpenSSL error queue,
// where a later TLS call on the same thread would misread them; drop what we added.
class error_mark_t {
public:
  error_mark_t() { ERR_set_mark(); }
  ~error_mark_t() { ERR_pop_to_mark(); }
  error_mark_t(const error_mark_t&) = delete;
  error_mark_t& operator=(const error_mark_t&) = delete;
};

bio_t mem_bio(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return {};
  }
  return bio_t{BIO_new_mem_buf(text.data(), static_cast<int>(text.size()))};
}

std::string bio_text(BIO* io) {
  BUF_MEM* mem = nullptr;
  BIO_get_mem_ptr(io, &mem);
  return mem ? std::string{mem->data, mem->length} : std::string{};
}

} // namespace

int openssl_verify_cb(int ok, X509_STORE_CTX* ctx) {
  const int err = X509_STORE_CTX_get_error(ctx);
  if (err == X509_V_ERR_CERT_NOT_YET_VALID || err == X509_V_ERR_CERT_HAS_EXPIRED) {
    return 1;
  }
  return ok;
}

cert_chain_t::cert_chain_t() : ctx_{X509_STORE_CTX_new()} {}

cert_chain_t::~cert_chain_t() {
  clear();
}

void cert_chain_t::add(x509_t&& cert) {
  x509_store_t store{X509_STORE_new()};
  if (!cert || !store) {
    // Out of memory: the certificate stays untrusted, which fails closed.
    return;
  }
  X509_STORE_add_cert(store.get(), cert.get());
  certs_.emplace_back(std::move(cert), std::move(store));
}

void cert_chain_t::clear() {
  while (!certs_.empty()) {
    certs_.pop_back();
  }
}

std::optional<std::string> cert_chain_t::verify(X509* cert) {
  if (certs_.empty() || !cert) {
    return std::string{UNPAIRED_CERTIFICATE_ERROR};
  }
  if (!ctx_) {
    return X509_verify_cert_error_string(X509_V_ERR_OUT_OF_MEM);
  }
  error_mark_t mark;
  int last_error = X509_V_OK;
  for (auto& [trusted, store] : certs_) {
    auto cleanup = util::fail_guard([this] { X509_STORE_CTX_cleanup(ctx_.get()); });
    if (X509_STORE_CTX_init(ctx_.get(), store.get(), cert, nullptr) != 1) {
      return X509_verify_cert_error_string(X509_V_ERR_OUT_OF_MEM);
    }
    X509_STORE_CTX_set_verify_cb(ctx_.get(), openssl_verify_cb);
    // The paired certificate is an anchor by itself, without a root above it.
    X509_STORE_CTX_set_flags(ctx_.get(), X509_V_FLAG_PARTIAL_CHAIN);
    if (X509_verify_cert(ctx_.get()) > 0) {
      if (X509_cmp(trusted.get(), cert) == 0) {
        return std::nullopt;
      }
      // Issued by a paired certificate's key, but not the paired certificate itself.
      last_error = X509_V_ERR_CERT_REJECTED;
      continue;
    }
    const int err = X509_STORE_CTX_get_error(ctx_.get());
    if (err == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT || err == X509_V_ERR_INVALID_CA) {
      last_error = err;
      continue;
    }
    return X509_verify_cert_error_string(err);
  }
  if (last_error == X509_V_OK) {
    return std::string{UNPAIRED_CERTIFICATE_ERROR};
  }
  return X509_verify_cert_error_string(last_error);
}

aes_t gen_aes_key(const std::array<std::uint8_t, 16>& salt, std::string_view pin) {
  md_ctx_t ctx{EVP_MD_CTX_new()};
  sha256_t digest{};
  unsigned int len = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), salt.data(), salt.size()) != 1 ||
      EVP_DigestUpdate(ctx.get(), pin.data(), pin.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest.data(), &len) != 1) {
    return {};
  }
  return aes_t(digest.begin(), digest.begin() + 16);
}

sha256_t hash(std::string_view data) {
  sha256_t digest{};
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &len, EVP_sha256(), nullptr);
  return digest;
}

x509_t x509(std::string_view pem) {
  error_mark_t mark;
  auto io = mem_bio(pem);
  return io ? x509_t{PEM_read_bio_X509(io.get(), nullptr, nullptr, nullptr)} : x509_t{};
}

pkey_t pkey(std::string_view pem) {
  error_mark_t mark;
  auto io = mem_bio(pem);
  return io ? pkey_t{PEM_read_bio_PrivateKey(io.get(), nullptr, nullptr, nullptr)} : pkey_t{};
}

std::string pem(const X509* cert) {
  bio_t io{BIO_new(BIO_s_mem())};
  if (!cert || !io || PEM_write_bio_X509(io.get(), cert) != 1) {
    return {};
  }
  return bio_text(io.get());
}

std::string pem(const x509_t& cert) {
  return pem(cert.get());
}

std::string pem(const pkey_t& key) {
  bio_t io{BIO_new(BIO_s_mem())};
  if (!key || !io ||
      PEM_write_bio_PKCS8PrivateKey(io.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) !=
          1) {
    return {};
  }
  return bio_text(io.get());
}

std::string_view signature(const x509_t& cert) {
  if (!cert) {
    return {};
  }
  const ASN1_BIT_STRING* sig = nullptr;
  X509_get0_signature(&sig, nullptr, cert.get());
  if (!sig) {
    return {};
  }
  return {reinterpret_cast<const char*>(ASN1_STRING_get0_data(sig)),
          static_cast<std::size_t>(ASN1_STRING_length(sig))};
}

std::vector<std::uint8_t> sign(const pkey_t& key, std::string_view data, const EVP_MD* md) {
  md_ctx_t ctx{EVP_MD_CTX_new()};
  std::size_t len = 0;
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, key.get()) != 1 ||
      EVP_DigestSignUpdate(ctx.get(), data.data(), data.size()) != 1 ||
      EVP_DigestSignFinal(ctx.get(), nullptr, &len) != 1) {
    return {};
  }
  std::vector<std::uint8_t> out(len);
  if (EVP_DigestSignFinal(ctx.get(), out.data(), &len) != 1) {
    return {};
  }
  out.resize(len);
  return out;
}

std::vector<std::uint8_t> sign256(const pkey_t& key, std::string_view data) {
  return sign(key, data, EVP_sha256());
}

bool verify(const x509_t& cert, std::string_view data, std::string_view signature,
            const EVP_MD* md) {
  error_mark_t mark;
  md_ctx_t ctx{EVP_MD_CTX_new()};
  EVP_PKEY* public_key = cert ? X509_get0_pubkey(cert.get()) : nullptr;
  return public_key && ctx &&
         EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, public_key) == 1 &&
         EVP_DigestVerifyUpdate(ctx.get(), data.data(), data.size()) == 1 &&
         EVP_DigestVerifyFinal(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                               signature.size()) == 1;
}

bool verify256(const x509_t& cert, std::string_view data, std::string_view signature) {
  return verify(cert, data, signature, EVP_sha256());
}

std::optional<std::string> rand(std::size_t n) {
  std::string out(n, '\0');
  constexpr std::size_t chunk = 1 << 20;
  for (std::size_t done = 0; done < n; done += chunk) {
    const auto len = static_cast<int>(std::min(chunk, n - done));
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data() + done), len) != 1) {
      return std::nullopt;
    }
  }
  return out;
}

std::optional<std::string> rand_alphabet(std::size_t n, std::string_view alphabet) {
  const std::size_t size = alphabet.size();
  if (size == 0 || size > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  // Rejection sampling: a draw at or above the largest multiple of the alphabet size is
  // thrown away, so that every character is equally likely (a plain modulo would favour
  // the first characters).
  const bool wide = size > 256;
  const std::uint64_t range = wide ? (std::uint64_t{1} << 32) : 256;
  const std::uint64_t limit = range - range % size;
  const std::size_t width = wide ? 4 : 1;
  std::string out;
  out.reserve(n);
  while (out.size() < n) {
    // Enough for the rest in most rounds, whatever the rejection rate.
    const std::size_t want = (n - out.size()) * 2 + 8;
    auto bytes = rand(want * width);
    if (!bytes) {
      return std::nullopt;
    }
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes->data());
    for (std::size_t i = 0; i < want && out.size() < n; ++i, p += width) {
      const std::uint64_t value = wide ? byte_order::load_le32(p) : p[0];
      if (value < limit) {
        out.push_back(alphabet[static_cast<std::size_t>(value % size)]);
      }
    }
  }
  return out;
}

creds_t gen_creds(std::string_view common_name, int key_bits) {
  error_mark_t mark;
  pkey_ctx_t key_ctx{EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr)};
  EVP_PKEY* raw_key = nullptr;
  if (!key_ctx || EVP_PKEY_keygen_init(key_ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(key_ctx.get(), key_bits) != 1 ||
      EVP_PKEY_keygen(key_ctx.get(), &raw_key) != 1) {
    return {};
  }
  pkey_t key{raw_key};

  x509_t cert{X509_new()};
  bignum_t serial{BN_new()};
  // 630,720,000 seconds: 7,300 days.
  constexpr long validity_seconds = 630'720'000L;
  if (!cert || !serial ||
      common_name.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
      X509_set_version(cert.get(), 2) != 1 ||
      BN_rand(serial.get(), 159, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) ||
      !X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) ||
      !X509_gmtime_adj(X509_getm_notAfter(cert.get()), validity_seconds) ||
      X509_set_pubkey(cert.get(), key.get()) != 1) {
    return {};
  }
  X509_NAME* name = X509_get_subject_name(cert.get());
  if (!name ||
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>(common_name.data()),
                                 static_cast<int>(common_name.size()), -1, 0) != 1 ||
      X509_set_issuer_name(cert.get(), name) != 1 ||
      X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) {
    return {};
  }
  creds_t creds{pem(cert), pem(key)};
  if (creds.x509.empty() || creds.pkey.empty()) {
    return {};
  }
  return creds;
}

} // namespace crypto
