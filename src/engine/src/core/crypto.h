#pragma once
// Cryptographic helpers of the engine: the trusted client certificates, AES-128 in ECB, GCM
// and CBC modes, SHA-256, PEM conversion, RSA signing, random bytes and the host's
// self-signed certificate. Of OpenSSL only <openssl/types.h> is included here, which names
// the library's types without declaring any function.
//
// Nothing here logs: failures are return values (-1, an empty handle, empty bytes, false,
// an empty optional).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <openssl/types.h>

#include "core/utility.h"

struct evp_cipher_ctx_st;

namespace crypto {

using aes_t = std::vector<std::uint8_t>;
using sha256_t = std::array<std::uint8_t, 32>;

namespace detail {
// Release of one OpenSSL object; each type used below has its own definition in crypto.cpp.
template <class T> struct free_t { void operator()(T* p) const; };
template <> void free_t<X509>::operator()(X509* p) const;
template <> void free_t<X509_STORE>::operator()(X509_STORE* p) const;
template <> void free_t<X509_STORE_CTX>::operator()(X509_STORE_CTX* p) const;
template <> void free_t<EVP_PKEY>::operator()(EVP_PKEY* p) const;
template <> void free_t<EVP_PKEY_CTX>::operator()(EVP_PKEY_CTX* p) const;
template <> void free_t<BIO>::operator()(BIO* p) const;
template <> void free_t<X509_NAME>::operator()(X509_NAME* p) const;
template <> void free_t<ASN1_STRING>::operator()(ASN1_STRING* p) const;
template <> void free_t<BIGNUM>::operator()(BIGNUM* p) const;
} // namespace detail

// Release function of the digest-context handle.
void md_ctx_destroy(EVP_MD_CTX* ctx);

using x509_t = util::uniq_ptr<X509, detail::free_t<X509>>;
using x509_store_t = util::uniq_ptr<X509_STORE, detail::free_t<X509_STORE>>;
using x509_store_ctx_t = util::uniq_ptr<X509_STORE_CTX, detail::free_t<X509_STORE_CTX>>;
using pkey_t = util::uniq_ptr<EVP_PKEY, detail::free_t<EVP_PKEY>>;
using pkey_ctx_t = util::uniq_ptr<EVP_PKEY_CTX, detail::free_t<EVP_PKEY_CTX>>;
using md_ctx_t = util::uniq_ptr<EVP_MD_CTX, util::Destroy<md_ctx_destroy>>;
using bio_t = util::uniq_ptr<BIO, detail::free_t<BIO>>;
using x509_name_t = util::uniq_ptr<X509_NAME, detail::free_t<X509_NAME>>;
using asn1_string_t = util::uniq_ptr<ASN1_STRING, detail::free_t<ASN1_STRING>>;
using bignum_t = util::uniq_ptr<BIGNUM, detail::free_t<BIGNUM>>;

// A generated certificate and its private key, both as PEM text.
struct creds_t {
  std::string x509;
  std::string pkey;
};

inline constexpr std::string_view UNPAIRED_CERTIFICATE_ERROR =
    "Client certificate identity is not paired";

// Verification callback of the client checks: a certificate outside its validity period is
// still accepted, since paired clients are trusted by identity, not by date.
int openssl_verify_cb(int ok, X509_STORE_CTX* ctx);

// The paired client certificates. A presented certificate is trusted only when it is one of
// them exactly; each entry is checked on its own store, with the entry as its own anchor.
// Not thread-safe: the owner serialises verifications and changes.
class cert_chain_t {
public:
  cert_chain_t();
  cert_chain_t(cert_chain_t&&) noexcept = default;
  cert_chain_t& operator=(cert_chain_t&&) noexcept = default;
  ~cert_chain_t();

  void add(x509_t&& cert);
  // Releases the entries, last first.
  void clear();
  // Nothing when trusted; otherwise why not.
  std::optional<std::string> verify(X509* cert);

private:
  std::vector<std::pair<x509_t, x509_store_t>> certs_;
  x509_store_ctx_t ctx_;
};

namespace cipher {

namespace detail {
struct ctx_free_t {
  void operator()(evp_cipher_ctx_st* ctx) const;
};
using ctx_t = std::unique_ptr<evp_cipher_ctx_st, ctx_free_t>;
} // namespace detail

// AES-128-GCM with a 16-byte tag and no additional data. Each direction's context is made on
// its first use and then only re-initialised with the next IV, so the key schedule stays.
// GCM is a stream mode: the padding flag of the constructor changes nothing.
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
  int encrypt_iv_size = 0;
  int decrypt_iv_size = 0;
};

// AES-128-ECB for the pairing exchange. Each call stands alone; with padding off the input
// must be a whole number of 16-byte blocks. 0 on success (out then holds exactly the
// result), -1 otherwise.
class ecb_t {
public:
  ecb_t() = default;
  ecb_t(const aes_t& key, bool padding);
  ecb_t(ecb_t&&) noexcept = default;
  ecb_t& operator=(ecb_t&&) noexcept = default;

  int encrypt(std::string_view plaintext, std::vector<std::uint8_t>& ciphertext);
  int decrypt(std::string_view ciphertext, std::vector<std::uint8_t>& plaintext);

private:
  detail::ctx_t decrypt_ctx;
  detail::ctx_t encrypt_ctx;
  aes_t key;
  bool padding = false;
};

// AES-128-CBC for media payloads: the key schedule is kept, each call sets the next IV
// (16 bytes). `ciphertext` needs room for the plaintext rounded up to the next multiple of
// 16, plus 16 when padding is on and the plaintext is already a multiple. The cipher-text
// length, or -1.
class cbc_t {
public:
  cbc_t() = default;
  cbc_t(const aes_t& key, bool padding);
  cbc_t(cbc_t&&) noexcept = default;
  cbc_t& operator=(cbc_t&&) noexcept = default;

  int encrypt(std::string_view plaintext, std::uint8_t* ciphertext, const aes_t& iv);

private:
  detail::ctx_t decrypt_ctx; // unused: the engine only encrypts in this mode
  detail::ctx_t encrypt_ctx;
  aes_t key;
  bool padding = false;
};

} // namespace cipher

// The pairing key: the first 16 bytes of SHA-256 over the salt followed by the PIN text.
aes_t gen_aes_key(const std::array<std::uint8_t, 16>& salt, std::string_view pin);

sha256_t hash(std::string_view data);

// The first certificate or private key of a PEM text; empty when there is none.
x509_t x509(std::string_view pem);
pkey_t pkey(std::string_view pem);

// PEM text; a private key is written unencrypted in PKCS#8 form. Empty on failure.
std::string pem(const X509* cert);
std::string pem(const x509_t& cert);
std::string pem(const pkey_t& key);

// The raw signature value stored in the certificate (a view into it).
std::string_view signature(const x509_t& cert);

// One-shot digest-sign with the key, and verification with the certificate's public key.
// Empty bytes or false on any failure.
std::vector<std::uint8_t> sign(const pkey_t& key, std::string_view data, const EVP_MD* md);
std::vector<std::uint8_t> sign256(const pkey_t& key, std::string_view data);
bool verify(const x509_t& cert, std::string_view data, std::string_view signature,
            const EVP_MD* md);
bool verify256(const x509_t& cert, std::string_view data, std::string_view signature);

// n bytes from the system's secure generator; nothing when the generator fails, so that a
// failure can never pass for a key.
std::optional<std::string> rand(std::size_t n);

// n characters drawn uniformly from the alphabet (every character equally likely); nothing
// when the generator fails or the alphabet is empty.
std::optional<std::string> rand_alphabet(std::size_t n, std::string_view alphabet);

// A self-signed X.509 v3 certificate with a new RSA key: CN = common_name, SHA-256, valid
// from now for 7,300 days, a random serial number. Both fields empty when any step fails.
creds_t gen_creds(std::string_view common_name, int key_bits);

} // namespace crypto
