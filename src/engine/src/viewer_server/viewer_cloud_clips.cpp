#include "viewer_server/viewer_cloud_clips.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/log_gate.h"
#include "core/logging.h"
#include "guest/cloud_ticket.h"
#include "guest_links/link_supervisor.h"
#include "platform/common.h"
#include "rewind/rewind_track_clips.h"
#include "rewind_service/rewind_cloud_pull.h"
#include "viewer_server/viewer_guards.h"
#include "viewer_server/viewer_guest_helpers.h"

namespace webrtc_viewer {
namespace {

using namespace std::chrono_literals;
using steady_time_t = std::chrono::steady_clock::time_point;

constexpr std::uint64_t chunk_bytes = 262144;
constexpr auto chunk_wait = 30s;
constexpr int longest_wait_s = 25;
// How often a sender waiting on a chunk looks at the clock (which a test may move).
constexpr auto chunk_poll = 100ms;
constexpr std::size_t done_body_limit = 1024;
constexpr std::string_view no_part_body = R"({"error":"not_found","message":"No such clip part"})";
constexpr std::string_view no_file_body = R"({"error":"not_found","message":"No such clip file"})";

// ---- link status ----

std::mutex link_mutex;
cloud_link_source_t link_source = link_client::status;

link_client::status_t link_status() {
  cloud_link_source_t source;
  {
    std::lock_guard lg{link_mutex};
    source = link_source;
  }
  return source ? source() : link_client::status_t{};
}

// ---- clock ----

std::mutex clock_mutex;
cloud_clips_clock_t clock_hooks;

steady_time_t clock_now() {
  {
    std::lock_guard lg{clock_mutex};
    if (clock_hooks.now) {
      return clock_hooks.now();
    }
  }
  return std::chrono::steady_clock::now();
}

// ---- senders ----

struct sender_job_t {
  http_server::response_ptr response;
  http_server::body_writer_ptr writer;
  std::shared_ptr<const rewind_track::cloud_file_t> file;
  std::string clip;
  std::int32_t part = 0;
  std::string name;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::int32_t kbps = 0;
};

struct senders_t {
  std::mutex control; // open and close, one at a time
  std::mutex mutex;   // everything below, and the chunks' completions
  std::condition_variable changed;
  std::deque<sender_job_t> queue;
  std::size_t reserved = 0; // places taken by requests still writing their headers
  std::vector<std::thread> threads;
  bool open = false;
  bool stopping = false;
};

// Never destroyed: a chunk's completion may still arrive while the process ends.
senders_t& senders() {
  static auto* instance = new senders_t;
  return *instance;
}

void sleep_until(steady_time_t until) {
  std::function<void(steady_time_t)> hook;
  {
    std::lock_guard lg{clock_mutex};
    hook = clock_hooks.sleep_until;
  }
  if (hook) {
    hook(until);
    return;
  }
  auto& s = senders();
  std::unique_lock lock{s.mutex};
  s.changed.wait_until(lock, until, [&] { return s.stopping; });
}

bool stopping() {
  auto& s = senders();
  std::lock_guard lg{s.mutex};
  return s.stopping;
}

// Hands the chunk over and waits for it to be written out, for the stop, or for 30 s.
bool send_chunk(const sender_job_t& job, std::uint64_t at, std::uint64_t size) {
  auto& s = senders();
  auto result = std::make_shared<std::optional<bool>>();
  // The file goes with the completion: the bytes stay valid until the server is done with them,
  // even when this sender has given up.
  job.writer->write(std::span{job.file->bytes.data + at, static_cast<std::size_t>(size)},
                    [result, file = job.file](bool ok) {
                      auto& s = senders();
                      {
                        std::lock_guard lg{s.mutex};
                        *result = ok;
                      }
                      s.changed.notify_all();
                    });
  const auto deadline = clock_now() + chunk_wait;
  std::unique_lock lock{s.mutex};
  while (!*result && !s.stopping) {
    lock.unlock();
    const bool late = clock_now() >= deadline;
    lock.lock();
    if (late || *result || s.stopping) {
      break;
    }
    s.changed.wait_for(lock, chunk_poll);
  }
  return result->value_or(false);
}

void send_range(const sender_job_t& job) {
  const auto start = clock_now();
  const std::uint64_t rate = job.kbps < 2 ? 1 : static_cast<std::uint64_t>(job.kbps);
  auto at = job.first;
  while (at <= job.last) {
    const auto size = std::min(chunk_bytes, job.last - at + 1);
    if (stopping() || !send_chunk(job, at, size)) {
      TF_LOG(info) << "Cloud clips: pull of " << job.clip << "/" << job.part << "/" << job.name
                   << " stopped at " << at;
      job.writer->abort();
      return;
    }
    at += size;
    rewind_track::cloud_part_sent(job.clip, job.part, job.name, at);
    sleep_until(start + std::chrono::microseconds{(at - job.first) * 8000 / rate});
  }
}

void run_sender() {
  platf::set_thread_name("cloud_clip::send");
  auto& s = senders();
  while (true) {
    sender_job_t job;
    {
      std::unique_lock lock{s.mutex};
      s.changed.wait(lock, [&] { return s.stopping || !s.queue.empty(); });
      if (s.stopping) {
        return;
      }
      job = std::move(s.queue.front());
      s.queue.pop_front();
    }
    send_range(job);
  }
}

void open_senders() {
  auto& s = senders();
  std::lock_guard control{s.control};
  {
    std::lock_guard lg{s.mutex};
    if (s.open) {
      return;
    }
    s.open = true;
    s.stopping = false;
  }
  for (std::size_t i = 0; i < cloud_sender_threads; ++i) {
    s.threads.emplace_back(run_sender);
  }
}

void close_senders() {
  auto& s = senders();
  std::lock_guard control{s.control};
  std::deque<sender_job_t> left;
  {
    std::lock_guard lg{s.mutex};
    s.open = false;
    s.stopping = true;
    left.swap(s.queue);
  }
  s.changed.notify_all();
  for (auto& thread : s.threads) {
    thread.join();
  }
  s.threads.clear();
  for (auto& job : left) {
    job.writer->abort();
  }
}

// A place in the queue taken under the same lock as the test for room, so requests on other
// I/O threads cannot all take the last one; given back unless a job fills it.
class queue_place_t {
public:
  queue_place_t() {
    auto& s = senders();
    std::lock_guard lg{s.mutex};
    held_ = s.open && s.queue.size() + s.reserved < max_cloud_queued;
    if (held_) {
      ++s.reserved;
    }
  }
  queue_place_t(const queue_place_t&) = delete;
  queue_place_t& operator=(const queue_place_t&) = delete;
  ~queue_place_t() {
    if (held_) {
      auto& s = senders();
      std::lock_guard lg{s.mutex};
      --s.reserved;
    }
  }
  explicit operator bool() const { return held_; }

  bool submit(sender_job_t job) {
    auto& s = senders();
    {
      std::lock_guard lg{s.mutex};
      --s.reserved;
      held_ = false;
      if (!s.open) {
        return false;
      }
      s.queue.push_back(std::move(job));
    }
    s.changed.notify_all();
    return true;
  }

private:
  bool held_ = false;
};

// ---- waiters ----

struct cloud_waiter_t {
  http_server::response_ptr response;
  std::string clip;
  std::int32_t part = 0;
  steady_time_t deadline;
  std::uint64_t id = 0;
};

struct waiters_t {
  std::mutex mutex;
  std::vector<cloud_waiter_t> list; // in arrival order
  std::uint64_t next_id = 1;
  bool open = false; // between the routes' registration and stop_cloud_clips
};

waiters_t& waiters() {
  static auto* instance = new waiters_t;
  return *instance;
}

bool still_asking(const std::optional<nlohmann::json>& status) {
  if (!status || !status->is_object()) {
    return false;
  }
  const auto state = status->find("state");
  return state != status->end() && *state == "asking";
}

// False when the registry is full or closed.
bool add_waiter(const http_server::response_ptr& response, std::string clip, int part,
                int wait_s) {
  auto& w = waiters();
  std::uint64_t id = 0;
  {
    std::lock_guard lg{w.mutex};
    if (!w.open || w.list.size() >= max_cloud_waiters) {
      return false;
    }
    id = w.next_id++;
  }
  // A peer that leaves frees its place at once rather than at its deadline.
  response->on_peer_closed([id] {
    auto& w = waiters();
    std::lock_guard lg{w.mutex};
    std::erase_if(w.list, [&](const cloud_waiter_t& waiter) { return waiter.id == id; });
  });
  const auto deadline = clock_now() + std::chrono::seconds{wait_s};
  std::lock_guard lg{w.mutex};
  if (!w.open) {
    return false;
  }
  w.list.push_back({response, std::move(clip), part, deadline, id});
  return true;
}

// The wait parameter's leading decimal number, held to 0..25; nothing else waits.
int wait_seconds(std::string_view query) {
  for (const auto& [name, value] : http_server::parse_query(query)) {
    if (name != "wait") {
      continue;
    }
    int seconds = 0;
    for (const char c : value) {
      if (c < '0' || c > '9') {
        break;
      }
      seconds = std::min(seconds * 10 + (c - '0'), longest_wait_s + 1);
    }
    return std::min(seconds, longest_wait_s);
  }
  return 0;
}

struct path_t {
  std::string clip;
  std::int32_t part = 0;
};

// The routes' expressions leave exactly 12 id characters and one digit 0-4.
path_t path_of(const http_server::request_t& request) {
  return {request.path_match.at(1), request.path_match.at(2).at(0) - '0'};
}

} // namespace

bool cloud_clip_ticket(const http_server::response_ptr& response,
                       const http_server::request_t& request) {
  std::optional<std::string> token;
  if (const auto header = request.header("Authorization")) {
    token = bearer_token(*header);
  }
  const auto link = link_status();
  std::string error;
  if (!token) {
    error = "missing clip ticket";
  } else {
    const auto result = cloud_ticket::verify_clip(*token, link.cloud_key, link.host,
                                                  std::chrono::system_clock::now());
    if (const auto* reason = std::get_if<std::string>(&result)) {
      error = *reason;
    } else {
      const auto& ticket = std::get<cloud_ticket::clip_ticket_t>(result);
      const auto path = path_of(request);
      if (ticket.clip != path.clip || ticket.part != path.part) {
        error = "ticket is for another clip";
      }
    }
  }
  if (error.empty()) {
    return true;
  }
  if (const auto count =
          logging::peer_line_gate().tick("clip ticket refused", client_address(request))) {
    TF_LOG(warning) << "Cloud clips: refused (" << error << ")"
                    << logging::times_since_last(*count);
  }
  reply_json(response, 401, {{"error", "unauthorized"}, {"message", "Clip ticket required"}});
  return false;
}

void reply_cloud_status(const http_server::response_ptr& response,
                        const std::optional<nlohmann::json>& status) {
  if (!status) {
    response->write(404, std::string{no_part_body}, security_headers("application/json"));
    return;
  }
  response->write(200, status->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                  security_headers("application/json"));
}

void get_cloud_part(http_server::response_ptr response, http_server::request_ptr request) {
  if (!cloud_clip_ticket(response, *request)) {
    return;
  }
  auto [clip, part] = path_of(*request);
  auto status = rewind_track::cloud_part_status(clip, part);
  const auto wait_s = wait_seconds(request->query_string);
  if (wait_s > 0 && still_asking(status) && add_waiter(response, std::move(clip), part, wait_s)) {
    return;
  }
  reply_cloud_status(response, status);
}

void get_cloud_part_file(http_server::response_ptr response, http_server::request_ptr request) {
  if (!cloud_clip_ticket(response, *request)) {
    return;
  }
  auto [clip, part] = path_of(*request);
  auto name = request->path_match.at(3);
  auto file = rewind_track::cloud_part_file(clip, part, name);
  if (!file) {
    response->write(404, std::string{no_file_body}, security_headers("application/json"));
    return;
  }
  const auto length = static_cast<std::uint64_t>(file->bytes.size);
  const auto kbps = rewind_track::cloud_transfer_kbps();
  const auto range = rewind_track::cloud_byte_range(request->header("Range").value_or(""), length,
                                                    rewind_track::cloud_response_bytes(kbps));
  if (!range) {
    auto headers = security_headers("");
    headers.emplace_back("Content-Range", "bytes */" + std::to_string(length));
    response->write(416, "", std::move(headers));
    return;
  }
  queue_place_t place;
  if (!place) {
    reply(response, 503, "Service Unavailable", {{"Retry-After", "1"}});
    return;
  }
  const auto [first, last] = *range;
  auto headers = security_headers(file->type);
  headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" +
                                            std::to_string(last) + "/" + std::to_string(length));
  headers.emplace_back("Accept-Ranges", "bytes");
  headers.emplace_back("ETag", "\"" + file->sha256 + "\"");
  auto writer = response->stream(206, last - first + 1, std::move(headers));
  if (!writer) {
    return;
  }
  sender_job_t job{response, writer,          std::move(file), std::move(clip), part,
                   std::move(name), first, last, kbps};
  if (!place.submit(std::move(job))) {
    writer->abort();
  }
}

void post_cloud_part_done(http_server::response_ptr response, http_server::request_ptr request) {
  if (!cloud_clip_ticket(response, *request)) {
    return;
  }
  const auto body = json_body(response, *request, done_body_limit);
  if (!body) {
    return;
  }
  const auto result = body->find("result");
  const bool known = result != body->end() && result->is_string() &&
                     (*result == "stored" || *result == "quota" || *result == "invalid" ||
                      *result == "removed");
  if (!known) {
    reply_json(response, 400,
               {{"error", "bad_request"},
                {"message", "result must be stored, quota, invalid or removed"}});
    return;
  }
  const auto [clip, part] = path_of(*request);
  if (!rewind_track::cloud_part_done(clip, part, result->get<std::string>())) {
    reply_json(response, 404, {{"error", "not_found"}, {"message", "No such clip part"}});
    return;
  }
  response->write(204, "", security_headers(""));
}

void wake_cloud_waiters() {
  std::vector<std::pair<cloud_waiter_t, std::optional<nlohmann::json>>> answers;
  {
    auto& w = waiters();
    std::lock_guard lg{w.mutex};
    if (w.list.empty()) {
      return;
    }
    const auto now = clock_now();
    std::vector<cloud_waiter_t> kept;
    for (auto& waiter : w.list) {
      auto status = rewind_track::cloud_part_status(waiter.clip, waiter.part);
      if (now < waiter.deadline && still_asking(status)) {
        kept.push_back(std::move(waiter));
      } else {
        answers.emplace_back(std::move(waiter), std::move(status));
      }
    }
    w.list = std::move(kept);
  }
  for (const auto& [waiter, status] : answers) {
    reply_cloud_status(waiter.response, status);
  }
}

void register_cloud_clip_routes(http_server::server_t& server, cloud_link_source_t link) {
  {
    std::lock_guard lg{link_mutex};
    link_source = std::move(link);
  }
  constexpr std::string_view part = "^/_cloud/clips/([a-z2-7]{12})/([0-4])";
  server.resource("GET", std::string{part} + "$", get_cloud_part);
  server.resource("GET", std::string{part} + "/(main\\.mp4|low\\.mp4|poster\\.jpg|sprite\\.jpg)$",
                  get_cloud_part_file);
  server.resource("POST", std::string{part} + "/done$", post_cloud_part_done);
  open_senders();
  auto& w = waiters();
  std::lock_guard lg{w.mutex};
  w.open = true;
}

void stop_cloud_clips() {
  close_senders();
  std::vector<cloud_waiter_t> left;
  {
    auto& w = waiters();
    std::lock_guard lg{w.mutex};
    w.open = false;
    left.swap(w.list);
  }
  for (const auto& waiter : left) {
    reply_cloud_status(waiter.response,
                       rewind_track::cloud_part_status(waiter.clip, waiter.part));
  }
}

void set_cloud_clips_clock(cloud_clips_clock_t clock) {
  std::lock_guard lg{clock_mutex};
  clock_hooks = std::move(clock);
}

} // namespace webrtc_viewer
