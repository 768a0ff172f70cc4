#include "cloud/cloud.h"

#include "logger.h"
#include "logging/logging.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

namespace cloud {
namespace {

using nlohmann::json;

bool is_success(int status) { return status >= 200 && status <= 299; }

// The account that asks, so that a reply for an account that has since gone is not stored.
std::optional<std::string> account_id(const AccountSnapshot& snapshot) {
  return snapshot.account ? std::optional<std::string>{snapshot.account->id} : std::nullopt;
}

std::string base64url(const std::uint8_t* data, std::size_t size) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (std::size_t i = 0; i < size; ++i) {
    bits = (bits << 8) | data[i];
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

} // namespace

std::string path_segment(std::string_view text) {
  std::string out;
  for (const unsigned char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      out += escaped;
    }
  }
  // "." and ".." would still climb as segments.
  if (out == "." || out == "..") {
    out = out == "." ? "%2E" : "%2E%2E";
  }
  return out;
}

CloudError error_from_reply(const Reply& reply) {
  const auto body = json::parse(reply.body, nullptr, false);
  if (body.is_object() && body.contains("error") && body["error"].is_string() &&
      body.contains("message") && body["message"].is_string()) {
    return {body["error"].get<std::string>(), body["message"].get<std::string>(), body.dump()};
  }
  return {"http", "Kestrove Cloud answered HTTP " + std::to_string(reply.status) + ".", "null"};
}

std::variant<std::string, CloudError> read_reply(const Reply& reply) {
  if (!is_success(reply.status)) {
    return error_from_reply(reply);
  }
  if (reply.status == 204) {
    return std::string{"null"};
  }
  const auto body = json::parse(reply.body, nullptr, false);
  if (body.is_discarded()) {
    return offline("the reply was not JSON");
  }
  return body.dump();
}

std::variant<Reply, CloudError> Cloud::exchange(const Request& request) const {
  if (m_transport) {
    return m_transport(request);
  }
  if (request.session || !m_client) {
    // This client cannot sign in over the network yet.
    return offline("not signed in");
  }
  tls::HttpRequest http;
  http.method = request.method;
  http.url = api_url(request.path);
  http.max_body = 1 << 20;
  const auto result = m_client->send(http);
  if (!result) {
    return offline(result.failure ? result.failure->describe() : "no answer");
  }
  return Reply{result.response->status, result.response->body};
}

std::variant<std::string, CloudError> Cloud::send(std::string_view method, std::string_view path,
                                                  const std::optional<std::string>& body_json) const {
  auto reply = exchange({std::string{method}, std::string{path}, body_json, {}, true});
  if (auto* error = std::get_if<CloudError>(&reply)) {
    return std::move(*error);
  }
  return read_reply(std::get<Reply>(reply));
}

std::variant<std::string, CloudError> Cloud::prove(std::string_view method, std::string_view path,
                                                   const std::string& body_json,
                                                   std::string_view action) const {
  auto reply =
      exchange({std::string{method}, std::string{path}, body_json, std::string{action}, true});
  if (auto* error = std::get_if<CloudError>(&reply)) {
    return std::move(*error);
  }
  return read_reply(std::get<Reply>(reply));
}

std::variant<Reply, CloudError> Cloud::plain(std::string_view method, std::string_view path) const {
  return exchange({std::string{method}, std::string{path}, std::nullopt, {}, false});
}

std::optional<std::vector<std::string>> Cloud::features() const {
  std::shared_lock lock(m_features_mutex);
  return m_features;
}

bool Cloud::has_feature(std::string_view name) const {
  std::shared_lock lock(m_features_mutex);
  return !m_features || std::find(m_features->begin(), m_features->end(), name) != m_features->end();
}

bool Cloud::confirms_device_links() const {
  std::shared_lock lock(m_features_mutex);
  return m_features && std::find(m_features->begin(), m_features->end(), "device_link_confirm") !=
                           m_features->end();
}

void Cloud::fetch_info() {
  if (features()) {
    return;
  }
  const auto reply = plain("GET", "/info");
  const auto* answer = std::get_if<Reply>(&reply);
  auto list = answer && answer->status < 400 ? read_features(answer->body) : std::nullopt;
  if (!list) {
    logger.warn("cloud: couldn't read /api/v1/info");
    return;
  }
  std::unique_lock lock(m_features_mutex);
  m_features = std::move(list);
}

template <typename Store>
std::optional<CloudError> Cloud::read_into(std::string_view path, Store store) {
  const auto asking = account_id(account_snapshot());
  auto reply = send("GET", path, std::nullopt);
  if (auto* error = std::get_if<CloudError>(&reply)) {
    return std::move(*error);
  }
  const auto& text = std::get<std::string>(reply);
  std::unique_lock lock(m_account_mutex);
  if (account_id(m_account) != asking) {
    return std::nullopt;
  }
  if (!store(text, m_account)) {
    lock.unlock();
    return offline("the reply to GET " + std::string{path} + " did not fit");
  }
  return std::nullopt;
}

std::optional<CloudError> Cloud::friends() {
  return read_into("/friends", [](const std::string& text, AccountSnapshot& account) {
    auto read = read_friends(text);
    if (read) {
      account.friends = std::move(*read);
    }
    return read.has_value();
  });
}

Cloud::SignIn Cloud::sign_in(const SignInMode& mode) {
  fetch_info();
  json body = {{"public_key", public_key_text()}};
  if (mode.kind == SignInMode::Kind::link) {
    body["link"] = {{"account", mode.account}, {"code", mode.code}, {"confirm", mode.confirm}};
  } else if (mode.kind == SignInMode::Kind::recover) {
    body["recover"] = {{"account", mode.account}, {"code", mode.code}};
  }
  auto reply = exchange({"POST", "/session", body.dump(), {}, false});
  if (auto* error = std::get_if<CloudError>(&reply)) {
    return std::move(*error);
  }
  auto text = read_reply(std::get<Reply>(reply));
  if (auto* error = std::get_if<CloudError>(&text)) {
    return std::move(*error);
  }
  const auto& answer = std::get<std::string>(text);
  const auto parsed = json::parse(answer, nullptr, false);
  if (parsed.is_object() && parsed.contains("link_request")) {
    auto request = read_link_request(answer);
    if (!request) {
      return offline("the link request could not be read");
    }
    request->public_key = public_key_text();
    return *request;
  }
  auto session = read_session(answer);
  if (!session) {
    return offline("the sign-in answer could not be read");
  }
  set_session(session->token, session->expires_in);
  edit_account([&](AccountSnapshot& account) {
    account.account = session->account;
    account.first_run = false;
  });
  return *session;
}

std::variant<SessionResponse, CloudError> Cloud::sign_in_no_wait(const SignInMode& mode) {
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

void Cloud::set_session(std::string token, std::int64_t lifetime_s) {
  const auto left = std::max<std::int64_t>(lifetime_s - 120, 0);
  std::lock_guard lock(m_session_mutex);
  m_token = std::move(token);
  m_token_until = std::chrono::steady_clock::now() + std::chrono::seconds{left};
}

bool Cloud::has_session() const {
  std::lock_guard lock(m_session_mutex);
  return m_token.has_value();
}

void Cloud::forget_session(bool first_run) {
  {
    std::lock_guard lock(m_session_mutex);
    m_token.reset();
  }
  edit_account([&](AccountSnapshot& account) {
    AccountSnapshot empty;
    empty.first_run = first_run;
    empty.changes = account.changes + 1;
    account = std::move(empty);
  });
}

void Cloud::notify_session_change() {
  {
    std::lock_guard lock(m_change_mutex);
    m_change_pending = true;
  }
  m_change.notify_one();
}

bool Cloud::wait_session_change(std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_change_mutex);
  if (!m_change.wait_for(lock, timeout, [this] { return m_change_pending; })) {
    return false;
  }
  m_change_pending = false;
  return true;
}

std::string Cloud::public_key_text() const {
  if (!m_device_key) {
    return {};
  }
  const auto& key = m_device_key->public_key();
  return base64url(key.data(), key.size());
}

} // namespace cloud
