#include "openssl_check.h"

#include "key_fixture.h"

#include <child_process.h>

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <initializer_list>

namespace link_test {
namespace {

using namespace std::chrono_literals;
using bytes_t = std::vector<std::uint8_t>;

bytes_t join(std::initializer_list<bytes_t> parts) {
  bytes_t out;
  for (const auto& part : parts) {
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

std::string base64(std::span<const std::uint8_t> bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// The 32 key bytes back from their 43-character text, read here without the library's decoder.
bytes_t public_key_from_text(std::string text) {
  for (char& c : text) {
    c = c == '-' ? '+' : c == '_' ? '/' : c;
  }
  text += "=";
  bytes_t out(33);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  EXPECT_EQ(n, 33) << text;
  out.resize(32);
  return out;
}

} // namespace

// Whether `openssl pkeyutl -verify -rawin` accepts `signature` over `data` for the key whose
// text is `public_text`.
bool openssl_verifies(const std::string& public_text, std::span<const std::uint8_t> signature,
                      std::span<const std::uint8_t> data) {
  test::temp_dir_t dir;
  // SubjectPublicKeyInfo of an Ed25519 key (RFC 8410): a fixed head and the 32 key bytes.
  const bytes_t spki =
      join({{0x30, 0x2a, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x70, 0x03, 0x21, 0x00},
            public_key_from_text(public_text)});
  link_test::write_file(dir.path() / "public.pem", "-----BEGIN PUBLIC KEY-----\n" + base64(spki) +
                                                       "\n-----END PUBLIC KEY-----\n");
  link_test::write_file(dir.path() / "signature.bin",
                        {reinterpret_cast<const char*>(signature.data()), signature.size()});
  link_test::write_file(dir.path() / "data.bin",
                        {reinterpret_cast<const char*>(data.data()), data.size()});
  test::child_process_t openssl("/usr/bin/openssl",
                                {"pkeyutl", "-verify", "-pubin", "-inkey",
                                 (dir.path() / "public.pem").string(), "-rawin", "-in",
                                 (dir.path() / "data.bin").string(), "-sigfile",
                                 (dir.path() / "signature.bin").string()},
                                {}, dir.path() / "openssl.log");
  const auto status = openssl.wait(60s);
  EXPECT_TRUE(status.has_value()) << "openssl did not end";
  return status == std::optional<int>{0};
}

} // namespace link_test
