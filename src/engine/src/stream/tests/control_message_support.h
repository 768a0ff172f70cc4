#pragma once
// The player's side of control messages, written out with OpenSSL directly: byte helpers, the
// AES-GCM envelope of an encrypted control stream, the chained encryption of input on a
// plaintext one, and the split of a plaintext message into type and payload.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/evp.h>

namespace control_test {

using bytes = std::vector<std::uint8_t>;

// Hex digits, spaces ignored.
inline bytes hex(std::string_view text) {
  bytes out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    if (text[i] == ' ') {
      --i;
      continue;
    }
    out.push_back(
        static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

inline bytes le16(std::uint16_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
}

inline bytes be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

inline bytes cat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const auto& p : parts) {
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

inline std::string_view text(const bytes& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// The IV of an envelope: the 12-byte scheme carries the sequence number and who sent it, the
// 16-byte scheme only the sequence's low byte.
inline bytes player_iv(bool twelve, std::uint32_t seq, char sender) {
  if (twelve) {
    bytes iv(12, 0);
    for (int i = 0; i < 4; ++i) {
      iv[i] = static_cast<std::uint8_t>(seq >> (8 * i));
    }
    iv[10] = static_cast<std::uint8_t>(sender);
    iv[11] = 'C';
    return iv;
  }
  bytes iv(16, 0);
  iv[0] = static_cast<std::uint8_t>(seq);
  return iv;
}

// AES-128-GCM: tag (16) then cipher text.
inline bytes gcm_seal(const bytes& key, const bytes& iv, const bytes& plain) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  bytes out(16 + plain.size());
  int len = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, nullptr, nullptr);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr);
  EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), iv.data());
  EVP_EncryptUpdate(ctx, out.data() + 16, &len, plain.data(), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + 16 + len, &len);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data());
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

// The plain text of tag-then-cipher-text, or nothing when the tag does not verify.
inline std::optional<bytes> gcm_open(const bytes& key, const bytes& iv, const std::uint8_t* tagged,
                                     std::size_t size) {
  if (size < 16) {
    return std::nullopt;
  }
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  bytes out(size - 16 + 16);
  int len = 0;
  int fin = 0;
  EVP_DecryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, nullptr, nullptr);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr);
  EVP_DecryptInit_ex(ctx, nullptr, nullptr, key.data(), iv.data());
  EVP_DecryptUpdate(ctx, out.data(), &len, tagged + 16, static_cast<int>(size - 16));
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<std::uint8_t*>(tagged));
  const bool ok = EVP_DecryptFinal_ex(ctx, out.data() + len, &fin) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) {
    return std::nullopt;
  }
  out.resize(static_cast<std::size_t>(len + fin));
  return out;
}

// A player's envelope around an inner message (type, length, payload).
inline bytes player_envelope(const bytes& key, bool twelve, std::uint32_t seq, std::uint16_t type,
                             const bytes& payload) {
  const auto inner = cat({le16(type), le16(static_cast<std::uint16_t>(payload.size())), payload});
  const auto tagged = gcm_seal(key, player_iv(twelve, seq, 'C'), inner);
  bytes out = cat({le16(0x0001), le16(static_cast<std::uint16_t>(4 + tagged.size()))});
  for (int i = 0; i < 4; ++i) {
    out.push_back(static_cast<std::uint8_t>(seq >> (8 * i)));
  }
  return cat({out, tagged});
}

// Input on a plaintext control stream: each packet sealed on its own, the first with the
// launch's IV; a message long enough to hold a new IV after its tag (16 + 16 bytes) hands
// its last 16 bytes on as the next IV, a shorter one leaves the IV as it was.
class legacy_input_t {
public:
  legacy_input_t(bytes key, bytes iv) : key_{std::move(key)}, iv_{std::move(iv)} {}

  // The whole control message for one input packet.
  bytes seal(const bytes& packet) {
    const auto tagged = gcm_seal(key_, iv_, packet);
    if (tagged.size() >= iv_.size() + 16) {
      iv_.assign(tagged.end() - 16, tagged.end());
    }
    return cat({le16(0x0206), be32(static_cast<std::uint32_t>(tagged.size())), tagged});
  }

private:
  bytes key_;
  bytes iv_;
};

// Input on an encrypted control stream: the plain packet as an inner 0x0206 message of an
// envelope, sequence numbers from 0.
class envelope_input_t {
public:
  envelope_input_t(bytes key, bool twelve_byte_iv)
      : key_{std::move(key)}, twelve_{twelve_byte_iv} {}

  bytes seal(const bytes& packet) {
    return player_envelope(key_, twelve_, sequence_++, 0x0206, packet);
  }

private:
  bytes key_;
  bool twelve_;
  std::uint32_t sequence_ = 0;
};

// A message on a plaintext control stream: type, then a length that must match the rest.
struct plain_message_t {
  std::uint16_t type = 0;
  bytes payload;
};

inline std::optional<plain_message_t> parse_plain(const bytes& wire) {
  if (wire.size() < 4) {
    return std::nullopt;
  }
  const std::size_t length = wire[2] | std::size_t{wire[3]} << 8;
  if (wire.size() != 4 + length) {
    return std::nullopt;
  }
  return plain_message_t{static_cast<std::uint16_t>(wire[0] | wire[1] << 8),
                         bytes(wire.begin() + 4, wire.end())};
}

} // namespace control_test
