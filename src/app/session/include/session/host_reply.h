#pragma once
// Requests to a remote host's viewer server: the bearer credential, the reply as read (at
// most 1 MiB of body), and a wait for it that gives way to the session's ended signal.

#include "session/record.h"
#include "tls/http_client.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace session {

// A remote host's reply is read up to this size; a longer body counts as unreadable.
inline constexpr std::size_t max_reply_bytes = std::size_t{1} << 20;

// Adds the header "Authorization: Bearer <token>".
tls::HttpRequest bearer(tls::HttpRequest request, std::string_view token);

struct HostReply {
  int status = 0;
  std::string body; // empty when it was over the limit
  bool over_limit = false;

  bool success() const { return status >= 200 && status <= 299; }
  // The body as JSON; none when it isn't JSON (or was over the limit).
  std::optional<nlohmann::json> json() const;
  // The body as a JSON object; none for anything else.
  std::optional<nlohmann::json> object() const;
};

// Sends `request` with the reply limit; none when it couldn't be sent or no answer came.
std::optional<HostReply> send_to_host(const tls::HttpClient& client, tls::HttpRequest request);

// Runs `work` on a thread of its own and waits for it or for the session's end, whichever
// comes first; none when the session ended (the work, when it was started, is then left to
// finish unheard, so it must own what it uses).
template <class Work>
auto race_ended(const Session& session, Work work) -> std::optional<decltype(work())> {
  using result_t = decltype(work());
  if (session.is_cancelled()) {
    return std::nullopt;
  }
  auto task = std::make_shared<std::packaged_task<result_t()>>(std::move(work));
  auto result = task->get_future();
  std::thread([task] { (*task)(); }).detach();
  while (result.wait_for(std::chrono::milliseconds{50}) != std::future_status::ready) {
    if (session.is_cancelled()) {
      return std::nullopt;
    }
  }
  return result.get();
}

} // namespace session
