#include "link_proto/messages.h"

#include "base64url.h"
#include "json_document.h"
#include "json_fields.h"
#include "json_write.h"
#include "read_message.h"

#include <algorithm>

namespace link_proto {
namespace {

constexpr std::array<std::string_view, 6> reason_codes = {"unknown_key",         "invalid_code", "bad_signature",
                                                          "unsupported_version", "rate_limited", "malformed"};
constexpr std::array<std::string_view, 1> hello_tags = {"challenge"};
constexpr std::array<std::string_view, 2> verdict_tags = {"welcome", "rejected"};

} // namespace

std::string_view reject_reason_code(reject_reason_e reason)
{
  const auto index = static_cast<std::size_t>(reason);
  return index < reason_codes.size() ? reason_codes[index] : std::string_view();
}

std::optional<reject_reason_e> reject_reason_from_code(std::string_view code)
{
  const auto at = std::find(reason_codes.begin(), reason_codes.end(), code);
  if (at == reason_codes.end()) {
    return std::nullopt;
  }
  return static_cast<reject_reason_e>(at - reason_codes.begin());
}

std::string write_client_hello(const client_hello_t& hello)
{
  const bool enroll = hello.kind == hello_kind_e::enroll;
  std::string out = "{\"type\":";
  json::append_string(out, enroll ? "enroll" : "auth");
  json::append_member(out, "version");
  json::append_unsigned(out, hello.version);
  if (enroll) {
    json::append_member(out, "code");
    json::append_string(out, hello.code);
  }
  json::append_member(out, "public_key");
  json::append_string(out, base64url::encode(hello.public_key));
  json::append_member(out, "signature");
  json::append_string(out, base64url::encode(hello.signature));
  json::append_member(out, "client");
  json::append_string(out, hello.client);
  out += '}';
  return out;
}

read_result_t<server_hello_t> read_server_hello(std::string_view text)
{
  return json::read_message<server_hello_t>(text, [&](const json::document_t& doc) -> server_hello_t {
    const json::fields_t fields(text, doc, 0, "", {"type", "version", "min_version", "nonce"});
    fields.one_of("type", hello_tags);
    challenge_t challenge;
    challenge.version = static_cast<std::uint32_t>(fields.unsigned_int("version", json::U32_MAX));
    if (const auto min = fields.unsigned_or_null("min_version", json::U32_MAX)) {
      challenge.min_version = static_cast<std::uint32_t>(*min);
    }
    challenge.nonce = fields.text("nonce");
    return challenge;
  });
}

read_result_t<server_verdict_t> read_server_verdict(std::string_view text)
{
  return json::read_message<server_verdict_t>(text, [&](const json::document_t& doc) -> server_verdict_t {
    // The tag decides which names are known, and "type" may come last.
    const std::size_t tag = json::fields_t(text, doc, 0, "", {"type"}).one_of("type", verdict_tags);
    if (tag == 0) {
      const json::fields_t fields(text, doc, 0, "", {"type", "host", "label", "public_url", "cloud_key"});
      welcome_t welcome;
      welcome.host = fields.text("host");
      welcome.label = fields.text("label");
      welcome.public_url = fields.text("public_url");
      welcome.cloud_key = fields.optional_text("cloud_key").value_or("");
      return welcome;
    }
    const json::fields_t fields(text, doc, 0, "", {"type", "reason", "message"});
    rejected_t rejected;
    rejected.reason = static_cast<reject_reason_e>(fields.one_of("reason", reason_codes));
    rejected.message = fields.text("message");
    return rejected;
  });
}

} // namespace link_proto
