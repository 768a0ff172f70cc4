#include "cloud/cloud.h"

#include "labels.h"
#include "logger.h"
#include "signing.h"

#include "link_proto/device_key.h"

#include <nlohmann/json.hpp>

namespace cloud {
namespace {

using nlohmann::ordered_json;

// The session request's members in their order; a mode adds only its own.
ordered_json session_request(const Cloud& cloud, const Cloud::SignInMode& mode,
                             const challenge_t& challenge) {
  const auto message =
      signed_message(sign_in_context(), std::nullopt, challenge.bytes, cloud.audience());
  ordered_json body;
  body["public_key"] = cloud.public_key_text();
  body["nonce"] = challenge.text;
  body["signature"] = cloud.device_key()->sign(message);
  body["device_name"] = cloud.device_name();
  using Kind = Cloud::SignInMode::Kind;
  switch (mode.kind) {
  case Kind::plain:
    break;
  case Kind::create:
    body["create"] = {{"name", mode.name}};
    break;
  case Kind::link: {
    ordered_json link;
    link["account"] = mode.account;
    link["code"] = mode.code;
    if (mode.confirm) {
      link["confirm"] = true;
    }
    body["link"] = std::move(link);
    body["device_info"] = {{"platform", "macos"}};
    break;
  }
  case Kind::recover: {
    ordered_json recover;
    recover["account"] = mode.account;
    recover["code"] = mode.code;
    body["recover"] = std::move(recover);
    break;
  }
  }
  return body;
}

} // namespace

std::string base64url(std::string_view bytes) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (const unsigned char byte : bytes) {
    bits = (bits << 8) | byte;
    count += 8;
    while (count >= 6) {
      count -= 6;
      out.push_back(alphabet[(bits >> count) & 0x3F]);
    }
  }
  if (count > 0) {
    out.push_back(alphabet[(bits << (6 - count)) & 0x3F]);
  }
  return out;
}

std::string signed_message(std::string_view context, std::optional<std::string_view> action,
                           std::string_view nonce, std::string_view audience) {
  std::string message{context};
  if (action) {
    message.append(*action);
    message.push_back('\0');
  }
  message.append(nonce);
  message.push_back('\0');
  message.append(audience);
  message.push_back('\0');
  return message;
}

std::variant<challenge_t, CloudError> fetch_challenge(const Cloud& cloud,
                                                      const CloudError& bad_challenge) {
  auto reply = cloud.plain("POST", "/session/challenge");
  if (auto* error = std::get_if<CloudError>(&reply)) {
    return std::move(*error);
  }
  const auto challenge = read_challenge(std::get<Reply>(reply).body);
  if (!challenge) {
    return offline("the challenge could not be read (HTTP " +
                   std::to_string(std::get<Reply>(reply).status) + ")");
  }
  const auto nonce = link_proto::auth::decode32(challenge->nonce);
  if (!nonce) {
    return bad_challenge;
  }
  return challenge_t{challenge->nonce, std::string(nonce->begin(), nonce->end())};
}

Cloud::SignIn Cloud::sign_in(const SignInMode& mode) const {
  fetch_info();
  if (!m_device_key) {
    return offline("no device key");
  }
  auto challenge = fetch_challenge(
      *this, CloudError{"bad_challenge", "Kestrove Cloud sent an invalid sign-in challenge.", "null"});
  if (auto* error = std::get_if<CloudError>(&challenge)) {
    return std::move(*error);
  }
  const auto body = session_request(*this, mode, std::get<challenge_t>(challenge));
  auto reply = exchange({"POST", "/session", body.dump(), {}, false, {}});
  if (auto* error = std::get_if<CloudError>(&reply)) {
    return std::move(*error);
  }
  const auto& answer = std::get<Reply>(reply);
  if (answer.status == 202) {
    const auto parsed = nlohmann::json::parse(answer.body, nullptr, false);
    auto request = parsed.is_object() && parsed.contains("link_request")
                       ? read_link_request(answer.body)
                       : std::nullopt;
    if (!request) {
      return offline("the link request could not be read");
    }
    request->public_key = public_key_text();
    return *request;
  }
  if (answer.status < 200 || answer.status > 299) {
    return error_from_reply(answer);
  }
  auto session = read_session(answer.body);
  if (!session) {
    return offline("the sign-in answer could not be read");
  }
  const auto lifetime = session->expires_in > static_cast<std::uint64_t>(INT64_MAX)
                            ? INT64_MAX
                            : static_cast<std::int64_t>(session->expires_in);
  set_session(session->token, lifetime);
  edit_account([&](AccountSnapshot& account) {
    account.account = session->account;
    account.first_run = false;
    account.removed.reset();
  });
  return *session;
}

std::variant<SessionResponse, CloudError> Cloud::sign_in_direct(const SignInMode& mode) const {
  auto outcome = sign_in(mode);
  if (std::holds_alternative<LinkRequestStarted>(outcome)) {
    return CloudError{"link_request",
                      "Kestrove Cloud is waiting for another device to approve this one.", "null"};
  }
  if (auto* error = std::get_if<CloudError>(&outcome)) {
    return std::move(*error);
  }
  return std::get<SessionResponse>(std::move(outcome));
}

} // namespace cloud
