#pragma once
// The routes the cloud service pulls finished clip parts through: a part's status (held while
// the owner decides), its files in paced byte ranges, and the upload's result. Each request
// carries a clip ticket for exactly its clip and part.
//
// Status requests that wait are held in one registry, at most max_cloud_waiters at once;
// ranges are sent by a fixed pool of sender threads. stop_cloud_clips ends both before the
// server stops, so that nothing writes to a server that is gone.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "guest_links/link_supervisor.h"
#include "net/http_server.h"

namespace webrtc_viewer {

// Waiting status requests held at once; one past them is answered at once.
inline constexpr std::size_t max_cloud_waiters = 64;
// Sender threads, and the ranges that may queue for them; a range past those gets 503.
inline constexpr std::size_t cloud_sender_threads = 4;
inline constexpr std::size_t max_cloud_queued = 16;

// True when the request carries a valid clip ticket for the path's clip and part; otherwise
// it has answered 401.
bool cloud_clip_ticket(const http_server::response_ptr& response,
                       const http_server::request_t& request);
// 200 with the document, or 404 without one.
void reply_cloud_status(const http_server::response_ptr& response,
                        const std::optional<nlohmann::json>& status);

void get_cloud_part(http_server::response_ptr response, http_server::request_ptr request);
void get_cloud_part_file(http_server::response_ptr response, http_server::request_ptr request);
void post_cloud_part_done(http_server::response_ptr response, http_server::request_ptr request);

// Answers every waiter whose wait is over: the rewind recorder's cloud listener.
void wake_cloud_waiters();

// The link's status a ticket is checked against: the cloud's key and this host's identifier.
using cloud_link_source_t = std::function<link_client::status_t()>;

// Adds the three routes and opens the sender pool; tickets are checked against `link`'s
// status, read afresh for each request.
void register_cloud_clip_routes(http_server::server_t& server,
                                cloud_link_source_t link = link_client::status);
// Before the server stops: answers the waiters with their parts' status, ends the ranges being
// sent (their connections are cut) and joins the senders. New ranges get 503 until the routes
// are registered again.
void stop_cloud_clips();

// The clock of the waits and of the pacing. now reads it; sleep_until returns when it has
// reached the time (or earlier, when the senders stop). Empty members: the steady clock.
struct cloud_clips_clock_t {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::steady_clock::time_point)> sleep_until;
};
void set_cloud_clips_clock(cloud_clips_clock_t clock);

} // namespace webrtc_viewer
