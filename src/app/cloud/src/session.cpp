#include "cloud/cloud.h"

#include "logger.h"
#include "signing.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <ctime>

namespace cloud {
namespace {

using nlohmann::json;

std::int64_t unix_now() {
  return std::max<std::int64_t>(static_cast<std::int64_t>(std::time(nullptr)), 0);
}

} // namespace

void Cloud::set_session(std::string token, std::int64_t lifetime_s) const {
  const auto left = std::max<std::int64_t>(lifetime_s - 120, 0);
  const auto now = std::chrono::steady_clock::now();
  // Far futures stay far without overflowing the clock.
  const auto most = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::steady_clock::time_point::max() - now);
  std::unique_lock lock(m_session_mutex);
  m_token = std::move(token);
  m_token_until = now + std::min(std::chrono::seconds{left}, most);
}

bool Cloud::has_session() const {
  std::shared_lock lock(m_session_mutex);
  return m_token.has_value();
}

std::variant<std::string, CloudError> Cloud::session_token() const {
  {
    std::shared_lock lock(m_session_mutex);
    if (m_token && std::chrono::steady_clock::now() < m_token_until) {
      return *m_token;
    }
  }
  const auto asked_for = signed_in_account();
  auto signed_in = sign_in_direct({});
  if (auto* session = std::get_if<SessionResponse>(&signed_in)) {
    return std::move(session->token);
  }
  auto& error = std::get<CloudError>(signed_in);
  if (error.code != "unknown_device") {
    return std::move(error);
  }
  const auto body = json::parse(error.body_json, nullptr, false);
  std::string reason = "unknown";
  std::int64_t at = unix_now();
  if (body.is_object() && body.contains("removed") && body["removed"].is_object()) {
    const auto& removed = body["removed"];
    if (removed.contains("reason") && removed["reason"].is_string()) {
      reason = removed["reason"].get<std::string>();
    }
    if (removed.contains("at") && removed["at"].is_number_integer() &&
        (removed["at"].is_number_unsigned() ? removed["at"].get<std::uint64_t>() <= INT64_MAX
                                            : removed["at"].get<std::int64_t>() >= 0)) {
      at = removed["at"].get<std::int64_t>();
    }
  }
  // A sign-in that crossed a command which made or changed the account meanwhile (naming this
  // computer, a link, a recovery) was refused for the state before it: the account that the
  // command stored stays.
  const auto held = signed_in_account();
  if (held && held == asked_for) {
    device_removed(reason, at);
  } else if (!held) {
    edit_account([&](AccountSnapshot& account) {
      account.first_run = true;
      // Only a cloud that still knows the key says it was removed: a device it never knew is
      // on its first run, not signed out.
      if (body.is_object() && body.contains("removed") && body["removed"].is_object() &&
          !account.removed) {
        account.removed = RemovedNotice{reason, std::nullopt, at};
      }
    });
  }
  return CloudError{"setup", "Choose a name first.", "null"};
}

void Cloud::forget_session(bool first_run) const {
  drop_token();
  edit_account([&](AccountSnapshot& account) {
    AccountSnapshot empty;
    empty.removed = std::move(account.removed);
    empty.first_run = first_run;
    empty.changes = account.changes + 1;
    account = std::move(empty);
  });
}

void Cloud::device_removed(const std::string& reason, std::int64_t at) const {
  const auto id = signed_in_account();
  if (!id) {
    return;
  }
  logger.info("cloud: this device is no longer on its account (" + reason +
              "); back to first run");
  forget_session(true);
  edit_account([&](AccountSnapshot& account) { account.removed = RemovedNotice{reason, id, at}; });
}

std::optional<std::string> Cloud::signed_in_account() const {
  std::shared_lock lock(m_account_mutex);
  return m_account.account ? std::optional<std::string>{m_account.account->id} : std::nullopt;
}

std::variant<std::string, CloudError> Cloud::set_name(const std::string& name) const {
  auto reply = send("PATCH", "/me", json{{"name", name}}.dump());
  if (const auto* text = std::get_if<std::string>(&reply)) {
    const auto answer = json::parse(*text, nullptr, false);
    if (answer.is_object() && answer.contains("account")) {
      if (auto account = read_account(answer["account"].dump())) {
        edit_account([&](AccountSnapshot& snapshot) { snapshot.account = std::move(*account); });
      }
    }
  }
  return reply;
}

std::string Cloud::public_key_text() const {
  if (!m_device_key) {
    return {};
  }
  const auto& key = m_device_key->public_key();
  return base64url(std::string_view{reinterpret_cast<const char*>(key.data()), key.size()});
}

} // namespace cloud
