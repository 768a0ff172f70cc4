#include "link_proto/auth.h"

namespace link_proto::auth {
namespace {

class transcript_writer_t {
public:
  transcript_writer_t& text(std::string_view part) {
    m_bytes.insert(m_bytes.end(), part.begin(), part.end());
    return *this;
  }
  transcript_writer_t& bytes(std::span<const std::uint8_t> part) {
    m_bytes.insert(m_bytes.end(), part.begin(), part.end());
    return *this;
  }
  // Every item but the last of a link transcript ends in a zero byte, so no item can run into
  // the next one.
  transcript_writer_t& zero() {
    m_bytes.push_back(0);
    return *this;
  }
  std::vector<std::uint8_t> take() { return std::move(m_bytes); }

private:
  std::vector<std::uint8_t> m_bytes;
};

} // namespace

std::optional<std::vector<std::uint8_t>> link_transcript(hello_kind_e kind, const nonce_t& nonce,
                                                         std::string_view authority,
                                                         std::string_view code) {
  const bool enroll = kind == hello_kind_e::enroll;
  std::optional<std::string> normal_code;
  if (enroll) {
    normal_code = normalize_enrollment_code(code);
    if (!normal_code) {
      return std::nullopt;
    }
  }
  transcript_writer_t out;
  out.text(LINK_SIGNING_CONTEXT).zero().text(enroll ? ENROLL_LABEL : AUTH_LABEL).zero();
  out.bytes(nonce).zero().text(normalize_authority(authority)).zero();
  if (normal_code) {
    out.text(*normal_code);
  }
  return out.take();
}

hello_result_t signed_hello(const host_key_t& key, const nonce_t& nonce, std::string_view authority,
                            std::optional<std::string_view> code, std::string_view client,
                            std::uint32_t version) {
  const hello_kind_e kind = code ? hello_kind_e::enroll : hello_kind_e::auth;
  const auto transcript =
      link_transcript(kind, nonce, authority, code.value_or(std::string_view{}));
  if (!transcript) {
    return {std::string{"not an enrollment code"}};
  }
  const auto signature = key.sign(*transcript);
  if (!signature) {
    return {std::string{"signing the hello failed"}};
  }
  client_hello_t hello;
  hello.kind = kind;
  hello.version = version;
  if (code) {
    hello.code = std::string{*code};
  }
  hello.public_key = key.public_key();
  hello.signature = *signature;
  hello.client = std::string{client};
  return {std::move(hello)};
}

} // namespace link_proto::auth

namespace link_proto::cloud {

std::vector<std::uint8_t> device_computer_transcript(const auth::nonce_t& nonce,
                                                     std::string_view computer,
                                                     std::string_view device_key,
                                                     std::string_view authority) {
  auth::transcript_writer_t out;
  out.text(auth::CLOUD_SIGNING_CONTEXT).zero().text(auth::DEVICE_COMPUTER_LABEL).zero();
  out.bytes(nonce).zero().text(computer).zero().text(device_key).zero();
  out.text(auth::normalize_authority(authority)).zero();
  return out.take();
}

} // namespace link_proto::cloud
