// What the events task keeps on the client besides the socket: the wake notifier, the cloud
// status, the change counter and the token it compares frames against; and the default
// handling of frames.

#include "cloud/events_socket.h"

#include "logger.h"

#include <utf8/utf8.h>

namespace cloud {
namespace {

constexpr std::size_t unknown_event_shown = 80; // characters of an unknown frame in the log

// The first `count` characters of UTF-8 `text` (whole characters; bytes that are not UTF-8
// count one each).
std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t seen = 0; at < text.size() && seen < count; ++seen) {
    ++at;
    while (at < text.size() && utf8::is_continuation(static_cast<unsigned char>(text[at]))) {
      ++at;
    }
  }
  return text.substr(0, at);
}

} // namespace

void WakeNotifier::notify() {
  {
    std::lock_guard lock(m_mutex);
    m_permit = true;
  }
  m_signal.notify_one();
}

void WakeNotifier::wait() {
  std::unique_lock lock(m_mutex);
  m_signal.wait(lock, [this] { return m_permit; });
  m_permit = false;
}

bool WakeNotifier::wait_for(std::chrono::steady_clock::duration timeout) {
  std::unique_lock lock(m_mutex);
  if (!m_signal.wait_for(lock, timeout, [this] { return m_permit; })) {
    return false;
  }
  m_permit = false;
  return true;
}

bool WakeNotifier::take() {
  std::lock_guard lock(m_mutex);
  return std::exchange(m_permit, false);
}

CloudStatus Cloud::status() const {
  std::lock_guard lock(m_status_mutex);
  return m_status;
}

bool Cloud::set_status(CloudStatus status) const {
  std::lock_guard lock(m_status_mutex);
  if (status != CloudStatus::Offline) {
    m_offline_reason.clear();
  }
  return std::exchange(m_status, status) != status;
}

std::string Cloud::offline_reason() const {
  std::lock_guard lock(m_status_mutex);
  return m_status == CloudStatus::Offline ? m_offline_reason : std::string{};
}

void Cloud::set_offline_reason(std::string reason) const {
  std::lock_guard lock(m_status_mutex);
  m_offline_reason = std::move(reason);
}

void Cloud::bump_change_counter() const {
  edit_account([](AccountSnapshot& account) { account.changes += 1; });
}

void Cloud::drop_session_token() const {
  drop_token();
  bump_change_counter();
}

bool Cloud::holds_token(const std::string& token) const {
  std::shared_lock lock(m_session_mutex);
  return m_token && *m_token == token;
}

std::optional<CloudError> log_unknown_event(const EventFrame& frame, std::string_view text) {
  if (std::holds_alternative<frame::Unknown>(frame)) {
    logger.debug("cloud: unknown event " +
                 std::string{first_characters(text, unknown_event_shown)});
  }
  return std::nullopt;
}

std::string events_url(const Cloud& cloud) {
  const std::string api = cloud.api_url("/events");
  const auto colon = api.find(':');
  // api_url always names the scheme; only plain HTTP keeps a plain socket.
  const std::string scheme = api.substr(0, colon) == "http" ? "ws" : "wss";
  return scheme + api.substr(colon);
}

} // namespace cloud
