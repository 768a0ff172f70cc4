#include "host_key_maker.h"

#include <openssl/evp.h>

#include <cerrno>

namespace link_proto::auth {

// OpenSSL keeps the seed inside the key and wipes it when the key is freed; it expands the
// secret on each signature and wipes that copy itself, so this side holds no expanded secret.
struct host_key_t::secret_t {
  EVP_PKEY* pkey = nullptr;
  ~secret_t() { EVP_PKEY_free(pkey); }
};

host_key_t::host_key_t(std::shared_ptr<const secret_t> secret, const public_key_t& public_key)
    : m_secret(std::move(secret)), m_public_key(public_key) {}

std::optional<signature_t> host_key_t::sign(std::span<const std::uint8_t> bytes) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) {
    return std::nullopt;
  }
  signature_t signature{};
  std::size_t length = signature.size();
  // Pure Ed25519 takes no digest: the message goes in whole, in one call.
  const bool ok = EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, m_secret->pkey) == 1 &&
                  EVP_DigestSign(ctx, signature.data(), &length, bytes.data(), bytes.size()) == 1 &&
                  length == signature.size();
  EVP_MD_CTX_free(ctx);
  if (!ok) {
    return std::nullopt;
  }
  return signature;
}

std::optional<host_key_t> key_maker_t::from_seed(std::span<const std::uint8_t, SEED_SIZE> seed) {
  auto secret = std::make_shared<host_key_t::secret_t>();
  secret->pkey = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
  if (secret->pkey == nullptr) {
    return std::nullopt;
  }
  public_key_t public_key{};
  std::size_t length = public_key.size();
  if (EVP_PKEY_get_raw_public_key(secret->pkey, public_key.data(), &length) != 1 ||
      length != public_key.size()) {
    return std::nullopt;
  }
  return host_key_t{std::move(secret), public_key};
}

namespace {

class key_category_t final : public std::error_category {
public:
  const char* name() const noexcept override { return "link_proto::auth"; }
  std::string message(int code) const override {
    switch (static_cast<key_errc_e>(code)) {
    case key_errc_e::invalid_data:
      return "invalid data";
    case key_errc_e::random_source:
      return "the system's random source failed";
    case key_errc_e::crypto:
      return "the crypto library failed";
    }
    return "unknown key error";
  }
};

} // namespace

const std::error_category& key_category() {
  static const key_category_t category;
  return category;
}

std::error_code make_error_code(key_errc_e code) {
  return {static_cast<int>(code), key_category()};
}

key_error_t key_error(key_errc_e code, std::string message) {
  return {make_error_code(code), std::move(message)};
}

key_error_t system_error(int error_number) {
  return system_error(std::error_code{error_number, std::system_category()});
}

key_error_t system_error(std::error_code code) {
  return {code, code.message()};
}

} // namespace link_proto::auth
