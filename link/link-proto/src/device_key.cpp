#include "link_proto/device_key.h"

#include "host_key_maker.h"
#include "secret_wipe.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace link_proto::auth {
namespace {

[[noreturn]] void stop(const char* what)
{
  std::fputs(what, stderr);
  std::fputc('\n', stderr);
  std::abort();
}

// The seed's copy, zeroed when the last key that shares it goes.
struct wiped_seed_t {
  seed_t seed;
  ~wiped_seed_t() { OPENSSL_cleanse(seed.data(), seed.size()); }
};

} // namespace

std::optional<device_key_t> device_key_t::from_seed(const seed_t& seed)
{
  auto key = key_maker_t::from_seed(seed);
  if (!key) {
    return std::nullopt;
  }
  auto box = std::make_shared<const wiped_seed_t>(wiped_seed_t{seed});
  std::shared_ptr<const seed_t> shared(box, &box->seed);
  return device_key_t{std::move(*key), std::move(shared)};
}

std::string device_key_t::public_key_text() const
{
  return auth::public_key_text(public_key());
}

device_key_t generate_key()
{
  seed_t seed{};
  const wipe_on_exit_t wipe{seed.data(), seed.size()};
  if (::getentropy(seed.data(), seed.size()) != 0) {
    stop("operating system random number generator");
  }
  auto key = device_key_t::from_seed(seed);
  if (!key) {
    stop("Ed25519 key from a seed");
  }
  return std::move(*key);
}

std::string sign(const device_key_t& key, std::span<const std::uint8_t> message)
{
  const auto signature = key.m_key.sign(message);
  if (!signature) {
    stop("Ed25519 signature");
  }
  return signature_text(*signature);
}

std::optional<nonce_t> decode32(std::string_view text)
{
  return decode_challenge_nonce(text);
}

std::string normalize_audience(std::string_view text)
{
  return normalize_authority(text);
}

} // namespace link_proto::auth
