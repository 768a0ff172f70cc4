#include "guest/cloud_ticket_signed.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include <openssl/evp.h>

namespace cloud_ticket {

std::optional<std::string> base64url_decode(std::string_view text) {
  if (text.size() % 4 == 1) {
    return std::nullopt;
  }
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t bits = 0;
  int held = 0;
  for (const char c : text) {
    int value;
    if (c >= 'A' && c <= 'Z') {
      value = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      value = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      value = c - '0' + 52;
    } else if (c == '-') {
      value = 62;
    } else if (c == '_') {
      value = 63;
    } else {
      return std::nullopt;
    }
    bits = (bits << 6 | static_cast<std::uint32_t>(value)) & 0xFFF;
    held += 6;
    if (held >= 8) {
      held -= 8;
      out += static_cast<char>(bits >> held & 0xFF);
    }
  }
  // A canonical encoding leaves only zero bits after its last full byte.
  if ((bits & ((1u << held) - 1)) != 0) {
    return std::nullopt;
  }
  return out;
}

namespace detail {
namespace {

struct pkey_free_t {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct md_ctx_free_t {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

bool ed25519_verifies(std::string_view public_key, std::string_view message,
                      std::string_view signature) {
  if (signature.size() != 64) {
    return false;
  }
  const std::unique_ptr<EVP_PKEY, pkey_free_t> key{EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(public_key.data()),
      public_key.size())};
  const std::unique_ptr<EVP_MD_CTX, md_ctx_free_t> ctx{EVP_MD_CTX_new()};
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return false;
  }
  // Pure Ed25519: no digest and no context, the message itself is signed.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

} // namespace

result_t<nlohmann::json> signed_payload(std::string_view ticket, std::string_view prefix,
                                        std::string_view cloud_key) {
  if (ticket.size() > max_ticket_size || !ticket.starts_with(prefix)) {
    return refusal(not_a_ticket);
  }
  const auto dot = ticket.rfind('.');
  if (dot == std::string_view::npos || dot < prefix.size()) {
    return refusal(malformed);
  }
  const auto payload = base64url_decode(ticket.substr(prefix.size(), dot - prefix.size()));
  const auto signature = base64url_decode(ticket.substr(dot + 1));
  if (!payload || !signature) {
    return refusal(malformed);
  }
  const auto key = base64url_decode(cloud_key);
  if (!key || key->size() != 32) {
    return refusal(no_cloud_key);
  }
  if (!ed25519_verifies(*key, ticket.substr(0, dot), *signature)) {
    return refusal(bad_signature);
  }
  // Text that is not UTF-8 is no JSON either: the parser refuses it.
  auto json = nlohmann::json::parse(*payload, nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    return refusal(malformed);
  }
  return json;
}

bool version_one(const nlohmann::json& payload) {
  const auto v = payload.find("v");
  return v != payload.end() && v->is_number_integer() && *v == 1;
}

std::optional<time_point_t> ticket_time(const nlohmann::json& value) {
  constexpr std::int64_t per_second = 1'000'000;
  // Room is left for the clock tolerance that is added to a time.
  constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / per_second - 3600;
  std::int64_t micros;
  if (value.is_number_unsigned()) {
    const auto seconds = value.get<std::uint64_t>();
    if (seconds > static_cast<std::uint64_t>(limit)) {
      return std::nullopt;
    }
    micros = static_cast<std::int64_t>(seconds) * per_second;
  } else if (value.is_number_integer()) {
    const auto seconds = value.get<std::int64_t>();
    if (seconds > limit || seconds < -limit) {
      return std::nullopt;
    }
    micros = seconds * per_second;
  } else if (value.is_number_float()) {
    const auto seconds = value.get<double>();
    if (!std::isfinite(seconds) || std::fabs(seconds) > static_cast<double>(limit)) {
      return std::nullopt;
    }
    micros = static_cast<std::int64_t>(seconds * static_cast<double>(per_second));
  } else {
    return std::nullopt;
  }
  return time_point_t{std::chrono::microseconds{micros}};
}

const std::string* string_member(const nlohmann::json& object, std::string_view key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? &found->get_ref<const std::string&>()
                                                     : nullptr;
}

std::optional<window_t> window_of(const nlohmann::json& payload) {
  const auto iat = payload.find("iat");
  const auto exp = payload.find("exp");
  if (iat == payload.end() || exp == payload.end()) {
    return std::nullopt;
  }
  const auto issued = ticket_time(*iat);
  const auto expires = ticket_time(*exp);
  if (!issued || !expires) {
    return std::nullopt;
  }
  return window_t{*issued, *expires};
}

bool outside_validity(time_point_t issued_at, time_point_t expires_at,
                      std::chrono::system_clock::time_point now) {
  const auto at = std::chrono::floor<std::chrono::microseconds>(now);
  return at + std::chrono::seconds{30} < issued_at || at >= expires_at;
}

} // namespace detail
} // namespace cloud_ticket
