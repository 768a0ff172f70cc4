#include "fake_cloud.h"

#include <fstream>
#include <stdexcept>

namespace test {
namespace {

std::string shell_word(const std::string& path) { return "'" + path + "'"; }

// The last line end of a command's output goes; a base64url text holds no other white space.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.pop_back();
  }
  return text;
}

} // namespace

fake_cloud_t::fake_cloud_t() : key_file_{(folder_.path() / "signing-key.pem").string()} {
  shell_output("openssl genpkey -algorithm ed25519 -out " + shell_word(key_file_) + " 2>&1");
  // The DER form of an Ed25519 public key ends in its 32 raw bytes.
  public_key_ = trimmed(shell_output("openssl pkey -in " + shell_word(key_file_) +
                                     " -pubout -outform DER | tail -c 32 | basenc --base64url -w0"
                                     " | tr -d '='"));
  if (public_key_.size() != 43) {
    throw std::runtime_error{"fake cloud: no Ed25519 signing key could be made with openssl"};
  }
}

std::string fake_cloud_t::file_of(std::string_view bytes) const {
  std::lock_guard lock{mutex_};
  const auto path = (folder_.path() / ("bytes-" + std::to_string(files_++))).string();
  std::ofstream{path, std::ios::binary} << bytes;
  return path;
}

std::string fake_cloud_t::base64url(std::string_view bytes) const {
  return trimmed(shell_output("basenc --base64url -w0 " + shell_word(file_of(bytes)) + " | tr -d '='"));
}

std::string fake_cloud_t::signature(std::string_view message) const {
  return trimmed(shell_output("openssl pkeyutl -sign -rawin -inkey " + shell_word(key_file_) +
                              " -in " + shell_word(file_of(message)) +
                              " | basenc --base64url -w0 | tr -d '='"));
}

std::string fake_cloud_t::sign_encoded(std::string_view prefix,
                                       std::string_view encoded_payload) const {
  std::string signed_part{prefix};
  signed_part += encoded_payload;
  return signed_part + "." + signature(signed_part);
}

std::string fake_cloud_t::ticket(std::string_view prefix, std::string_view payload) const {
  return sign_encoded(prefix, base64url(payload));
}

nlohmann::json fake_cloud_t::owner_payload(const std::string& computer, std::int64_t iat,
                                           std::int64_t exp) {
  return {{"v", 1},
          {"kind", "owner_api"},
          {"computer", computer},
          {"owner", {{"id", "acct-7f3a"}, {"name", "Marren Holt"}}},
          {"iat", iat},
          {"exp", exp}};
}

} // namespace test
