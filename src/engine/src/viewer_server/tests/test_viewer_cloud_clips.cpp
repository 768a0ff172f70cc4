// The cloud clip part routes on a loopback server, with parts put in the rewind recorder the way
// it makes them and clip tickets signed by the shared fake cloud, checked against the link
// status the test hands the routes (this host's id and the cloud's key). Waits and pacing run
// on a clock the test moves, or holds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <eventually.h>
#include <fake_cloud.h>

#include "guest_links/link_supervisor.h"
#include "net/http_server.h"
#include "rewind_service/rewind_cloud.h"
#include "rewind_service/rewind_cloud_pull.h"
#include "rewind_service/rewind_service_state.h"
#include "testing/http_call.h"
#include "testing/log_capture.h"
#include "viewer_server/viewer_cloud_clips.h"
#include "viewer_server/viewer_server.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using steady_time_t = std::chrono::steady_clock::time_point;
using tf::testsupport::eventually;

constexpr const char* clip_id = "abcdefgh2345";
constexpr const char* no_part = R"({"error":"not_found","message":"No such clip part"})";
constexpr const char* unauthorized = R"({"error":"unauthorized","message":"Clip ticket required"})";
// The response cap at the rate a host without a measured capacity grants.
constexpr std::uint64_t cap = 4'194'304;

std::unique_ptr<test::fake_cloud_t> cloud;

using answer_t = test::http_answer_t;
using test::http_call;

std::string clip_ticket(const std::string& clip, int part) {
  const auto now_s = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  return cloud->ticket(test::clip_ticket_prefix, json{{"v", 1},
                                                      {"kind", "clip_pull"},
                                                      {"computer", "h-1"},
                                                      {"clip", clip},
                                                      {"part", part},
                                                      {"iat", now_s},
                                                      {"exp", now_s + 60}});
}

std::string bearer(int part) {
  return "Authorization: Bearer " + clip_ticket(clip_id, part);
}

// The clock of the waits and pacing: moved by the test; each sleep is noted and passes at once.
struct test_clock_t {
  std::mutex mutex;
  steady_time_t now{std::chrono::hours{5000}};
  int reads = 0;
  std::vector<steady_time_t> sleeps;

  void install() {
    webrtc_viewer::set_cloud_clips_clock(
        {[this] {
           std::lock_guard lg{mutex};
           ++reads;
           return now;
         },
         [this](steady_time_t until) {
           std::lock_guard lg{mutex};
           sleeps.push_back(until);
           now = std::max(now, until);
         }});
  }
  void advance(std::chrono::milliseconds by) {
    std::lock_guard lg{mutex};
    now += by;
  }
  int read_count() {
    std::lock_guard lg{mutex};
    return reads;
  }
};

class cloud_clips_t : public ::testing::Test {
protected:
  static void SetUpTestSuite() { cloud = std::make_unique<test::fake_cloud_t>(); }
  static void TearDownTestSuite() { cloud.reset(); }

  // The link as the link client reports it once online: this host's id and the cloud's key.
  static link_client::status_t online_link() {
    link_client::status_t link;
    link.state = link_client::state_e::online;
    link.host = "h-1";
    link.cloud_key = cloud->public_key();
    return link;
  }

  void SetUp() override {
    auto& s = rewind_track::service();
    worker_was_started_ = s.worker_started.exchange(true); // the test calls the listener
    {
      std::lock_guard lg{s.mutex};
      s.cloud_parts.clear();
      s.cloud_ended.clear();
      s.requests.clear();
      s.viewers.clear();
    }
    clock_.install();
    http_server::options_t options;
    options.address = "127.0.0.1";
    options.io_threads = 2;
    auto [server, error] = http_server::server_t::create(options);
    ASSERT_TRUE(server) << error;
    server_ = std::move(server);
    webrtc_viewer::register_default_routes(*server_);
    webrtc_viewer::register_cloud_clip_routes(*server_, online_link);
    ASSERT_EQ(server_->bind(), "");
    base_ = "http://127.0.0.1:" + std::to_string(server_->port()) + "/_cloud/clips/" + clip_id;
    thread_ = std::thread{[this] { server_->run(); }};
  }

  void TearDown() override { stop_server(); }

  void stop_server() {
    webrtc_viewer::stop_cloud_clips();
    if (server_) {
      server_->stop();
    }
    if (thread_.joinable()) {
      thread_.join();
    }
    server_.reset();
    webrtc_viewer::set_cloud_clips_clock({});
    auto& s = rewind_track::service();
    {
      std::lock_guard lg{s.mutex};
      s.cloud_parts.clear();
      s.cloud_ended.clear();
      s.requests.clear();
    }
    s.worker_started = worker_was_started_;
  }

  // A ready part, as the recorder leaves it once the owner allowed it.
  std::shared_ptr<rewind_track::cloud_part_t>
  ready_part(int index, const std::map<std::string, std::size_t>& sizes) {
    auto& s = rewind_track::service();
    std::lock_guard lg{s.mutex};
    auto part = std::make_shared<rewind_track::cloud_part_t>();
    part->clip = clip_id;
    part->part = index;
    part->approved_by = "owner";
    part->tier = "standard";
    part->duration_ms = 4000;
    part->last_activity = s.steady_now();
    for (const auto& [name, size] : sizes) {
      std::vector<std::uint8_t> bytes(size);
      for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
      }
      auto file = rewind_track::locked_file(bytes, "video/mp4");
      EXPECT_TRUE(file) << "no locked memory for " << name;
      part->files.emplace(name, std::move(file));
    }
    s.cloud_parts[rewind_track::cloud_key(clip_id, index)] = part;
    return part;
  }

  // A part the owner has not yet decided about.
  void asking_part(int index) {
    auto& s = rewind_track::service();
    std::lock_guard lg{s.mutex};
    rewind_track::request_t asking;
    asking.id = "00000000000000a" + std::to_string(index);
    asking.cloud_clip = clip_id;
    asking.part_index = static_cast<decltype(asking.part_index)>(index);
    asking.start_us = 2'000'000;
    asking.end_us = 6'000'000;
    asking.created = s.steady_now();
    s.requests[asking.id] = std::move(asking);
  }

  void approve(int index) {
    {
      auto& s = rewind_track::service();
      std::lock_guard lg{s.mutex};
      s.requests.erase("00000000000000a" + std::to_string(index));
    }
    ready_part(index, {{"main.mp4", 100}});
  }

  std::uint64_t sent_of(int index, const std::string& name) {
    auto& s = rewind_track::service();
    std::lock_guard lg{s.mutex};
    const auto part = s.cloud_parts.find(rewind_track::cloud_key(clip_id, index));
    if (part == s.cloud_parts.end()) {
      return 0;
    }
    const auto sent = part->second->sent.find(name);
    return sent == part->second->sent.end() ? 0 : sent->second;
  }

  // A status request that waits, once its waiter is in the registry (it reads the clock).
  std::future<answer_t> waiting_status(int part, const std::string& query) {
    const auto reads = clock_.read_count();
    auto answer = std::async(std::launch::async, [this, part, query] {
      return http_call("GET", base_ + "/" + std::to_string(part) + query, {bearer(part)});
    });
    EXPECT_TRUE(eventually([&] { return clock_.read_count() > reads; }));
    return answer;
  }

  static bool ready(std::future<answer_t>& f, std::chrono::milliseconds within = 0ms) {
    return f.wait_for(within) == std::future_status::ready;
  }

  test_clock_t clock_;
  bool worker_was_started_ = false;
  std::unique_ptr<http_server::server_t> server_;
  std::thread thread_;
  std::string base_;
};

TEST_F(cloud_clips_t, every_route_refuses_a_request_without_the_ticket_for_its_own_clip_and_part) {
  ready_part(2, {{"main.mp4", 100}});
  struct route_t {
    std::string method;
    std::string path;
  };
  const std::vector<route_t> routes = {
      {"GET", "/2"}, {"GET", "/2/main.mp4"}, {"POST", "/2/done"}};
  const auto other_clip = clip_ticket("zzzzzzzzzzzz", 2);
  struct refusal_t {
    std::vector<std::string> headers;
    std::string reason;
  };
  const std::vector<refusal_t> refusals = {
      {{}, "missing clip ticket"},
      {{"Authorization: Basic abc"}, "missing clip ticket"},
      {{bearer(1)}, "ticket is for another clip"},
      {{"Authorization: Bearer " + other_clip}, "ticket is for another clip"},
      {{"Authorization: Bearer tft1.abc.def"}, ""},
  };
  // The first refusal is logged with its reason; those after it from the same address within
  // the interval are counted into its next line.
  bool first = true;
  for (const auto& route : routes) {
    for (const auto& refusal : refusals) {
      SCOPED_TRACE(route.method + " " + route.path + " " + refusal.reason);
      test::log_capture_t log;
      auto headers = refusal.headers;
      headers.emplace_back("Content-Type: application/json");
      const auto answer = http_call(route.method, base_ + route.path, headers,
                               route.method == "POST" ? R"({"result":"stored"})" : "");
      EXPECT_EQ(answer.status, 401);
      EXPECT_EQ(answer.body, unauthorized);
      EXPECT_EQ(log.count("Cloud clips: refused (" + refusal.reason), first ? 1 : 0);
      EXPECT_EQ(log.count("Cloud clips: refused ("), first ? 1 : 0);
      first = false;
    }
  }
  // Nothing was let through: the part is still there.
  EXPECT_EQ(rewind_track::cloud_part_status(clip_id, 2)->at("state"), "ready");
}

TEST_F(cloud_clips_t, status_is_the_parts_document_or_a_fixed_not_found) {
  const auto gone = http_call("GET", base_ + "/0", {bearer(0)});
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.body, no_part);
  EXPECT_EQ(gone.header("content-type"), "application/json");
  EXPECT_EQ(gone.header("cache-control"), "no-store");

  ready_part(0, {{"main.mp4", 100}});
  // A part that is not asking is answered at once, even when the request would wait.
  const auto answer = http_call("GET", base_ + "/0?wait=25", {bearer(0)});
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, rewind_track::cloud_part_status(clip_id, 0)->dump());
  EXPECT_EQ(answer.header("content-type"), "application/json");
  EXPECT_EQ(answer.header("cache-control"), "no-store");
}

TEST_F(cloud_clips_t, a_wait_that_is_not_a_positive_number_does_not_wait) {
  asking_part(1);
  for (const std::string query : {"", "?wait=0", "?wait=-5", "?wait=abc", "?Wait=10", "?waits=10",
                                  "?wait=", "?wait=+3"}) {
    SCOPED_TRACE(query);
    const auto answer = http_call("GET", base_ + "/1" + query, {bearer(1)});
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(json::parse(answer.body, nullptr, false).value("state", ""), "asking");
  }
  EXPECT_EQ(clock_.read_count(), 0); // no waiter was ever made
}

TEST_F(cloud_clips_t, a_wait_of_thirty_seconds_ends_after_twenty_five) {
  asking_part(1);
  // A wake reads the clock only while a waiter is held.
  const auto still_held = [&] {
    const auto reads = clock_.read_count();
    webrtc_viewer::wake_cloud_waiters();
    return clock_.read_count() > reads;
  };
  // A number past any integer is held to the same longest wait.
  for (const std::string& query :
       {std::string{"?wait=30&other=1"}, "?wait=" + std::string(40, '9')}) {
    SCOPED_TRACE(query);
    auto answer = waiting_status(1, query);
    clock_.advance(24'999ms);
    webrtc_viewer::wake_cloud_waiters();
    EXPECT_TRUE(still_held());
    clock_.advance(1ms);
    webrtc_viewer::wake_cloud_waiters();
    EXPECT_FALSE(still_held());
    ASSERT_TRUE(ready(answer, 60s));
    const auto got = answer.get();
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(json::parse(got.body, nullptr, false).value("state", ""), "asking");
  }
}

TEST_F(cloud_clips_t, a_waiting_status_is_answered_when_the_owner_decides_not_at_its_deadline) {
  asking_part(1);
  asking_part(3);
  auto approved = waiting_status(1, "?wait=20");
  auto dropped = waiting_status(3, "?wait=7xyz");
  webrtc_viewer::wake_cloud_waiters();
  EXPECT_FALSE(ready(approved, 100ms));
  EXPECT_FALSE(ready(dropped));

  approve(1);
  webrtc_viewer::wake_cloud_waiters();
  ASSERT_TRUE(ready(approved, 10s));
  auto got = approved.get();
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(json::parse(got.body, nullptr, false).value("state", ""), "ready");
  EXPECT_FALSE(ready(dropped, 100ms)); // still asking

  // A part that goes away while asked for: the waiter hears 404.
  {
    auto& s = rewind_track::service();
    std::lock_guard lg{s.mutex};
    s.requests.clear();
  }
  webrtc_viewer::wake_cloud_waiters();
  ASSERT_TRUE(ready(dropped, 10s));
  got = dropped.get();
  EXPECT_EQ(got.status, 404);
  EXPECT_EQ(got.body, no_part);
}

TEST_F(cloud_clips_t, waiters_past_the_cap_are_answered_at_once) {
  asking_part(1);
  std::vector<std::future<answer_t>> held;
  for (std::size_t i = 0; i < webrtc_viewer::max_cloud_waiters; ++i) {
    held.push_back(std::async(std::launch::async, [this] {
      return http_call("GET", base_ + "/1?wait=25", {bearer(1)});
    }));
  }
  // Each waiter reads the clock once as it is registered.
  ASSERT_TRUE(eventually([&] {
    return clock_.read_count() == static_cast<int>(webrtc_viewer::max_cloud_waiters);
  }));
  const auto past = http_call("GET", base_ + "/1?wait=25", {bearer(1)});
  EXPECT_EQ(past.status, 200);
  EXPECT_EQ(json::parse(past.body, nullptr, false).value("state", ""), "asking");
  for (auto& f : held) {
    EXPECT_FALSE(ready(f));
  }
  clock_.advance(25s);
  webrtc_viewer::wake_cloud_waiters();
  for (auto& f : held) {
    ASSERT_TRUE(ready(f, 10s));
    EXPECT_EQ(f.get().status, 200);
  }
}

TEST_F(cloud_clips_t, a_file_comes_in_paced_partial_ranges_only) {
  const auto part = ready_part(0, {{"main.mp4", cap + 1000}, {"poster.jpg", 300}});
  const auto& file = *part->files.at("main.mp4");
  const std::string bytes{reinterpret_cast<const char*>(file.bytes.data), file.bytes.size};
  const auto start = clock_.now;

  const auto whole = http_call("GET", base_ + "/0/main.mp4", {bearer(0)});
  EXPECT_EQ(whole.status, 206);
  EXPECT_EQ(whole.header("content-range"), "bytes 0-4194303/4195304");
  EXPECT_EQ(whole.header("content-length"), std::to_string(cap));
  EXPECT_EQ(whole.header("content-type"), "video/mp4");
  EXPECT_EQ(whole.header("accept-ranges"), "bytes");
  EXPECT_EQ(whole.header("cache-control"), "no-store");
  EXPECT_EQ(whole.header("etag"), "\"" + file.sha256 + "\"");
  EXPECT_EQ(whole.header("etag").size(), 66u);
  EXPECT_TRUE(whole.body == bytes.substr(0, cap)) << whole.body.size();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lg{clock_.mutex};
    return clock_.sleeps.size() == 16;
  }));
  EXPECT_EQ(sent_of(0, "main.mp4"), cap);
  {
    // 16 chunks of 256 KiB, each followed by a sleep to its place at 1000 kbit/s.
    std::lock_guard lg{clock_.mutex};
    ASSERT_EQ(clock_.sleeps.size(), 16u);
    for (std::size_t i = 0; i < clock_.sleeps.size(); ++i) {
      EXPECT_EQ(clock_.sleeps[i] - start,
                std::chrono::microseconds{static_cast<std::int64_t>((i + 1) * 262144 * 8)})
          << i;
    }
  }

  const auto rest = http_call("GET", base_ + "/0/main.mp4", {bearer(0), "Range: bytes=4194304-"});
  EXPECT_EQ(rest.status, 206);
  EXPECT_EQ(rest.header("content-range"), "bytes 4194304-4195303/4195304");
  EXPECT_TRUE(rest.body == bytes.substr(cap));

  const auto poster = http_call("GET", base_ + "/0/poster.jpg", {bearer(0), "Range: bytes=10-19"});
  EXPECT_EQ(poster.status, 206);
  EXPECT_EQ(poster.header("content-range"), "bytes 10-19/300");
  EXPECT_EQ(poster.body.size(), 10u);

  for (const std::string range : {"bytes=4195304-", "bytes=5000000-5000001", "bytes=5-4"}) {
    SCOPED_TRACE(range);
    const auto past = http_call("GET", base_ + "/0/main.mp4", {bearer(0), "Range: " + range});
    EXPECT_EQ(past.status, 416);
    EXPECT_EQ(past.header("content-range"), "bytes */4195304");
    EXPECT_EQ(past.body, "");
  }

  const auto missing = http_call("GET", base_ + "/0/sprite.jpg", {bearer(0)});
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, R"({"error":"not_found","message":"No such clip file"})");
  EXPECT_EQ(missing.header("content-type"), "application/json");
}

TEST_F(cloud_clips_t, done_frees_the_part_once_and_refuses_an_unknown_result) {
  ready_part(0, {{"main.mp4", 100}});
  for (const std::string body : {R"({"result":"kept"})", R"({"result":5})", R"({"other":"stored"})",
                                 R"({"result":"Stored"})"}) {
    SCOPED_TRACE(body);
    const auto bad = http_call("POST", base_ + "/0/done", {bearer(0), "Content-Type: application/json"},
                          body);
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(json::parse(bad.body, nullptr, false),
              (json{{"error", "bad_request"},
                    {"message", "result must be stored, quota, invalid or removed"}}));
  }
  const auto not_object =
      http_call("POST", base_ + "/0/done", {bearer(0), "Content-Type: application/json"}, "[1]");
  EXPECT_EQ(not_object.status, 400);

  const auto stored = http_call("POST", base_ + "/0/done", {bearer(0), "Content-Type: application/json"},
                           R"({"result":"stored"})");
  EXPECT_EQ(stored.status, 204);
  EXPECT_EQ(stored.body, "");
  EXPECT_EQ(rewind_track::cloud_part_status(clip_id, 0)->at("state"), "stored");
  const auto again = http_call("POST", base_ + "/0/done", {bearer(0), "Content-Type: application/json"},
                          R"({"result":"stored"})");
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(again.body, no_part);
}

TEST_F(cloud_clips_t, ranges_past_the_busy_senders_and_their_queue_get_503_and_retry_after) {
  // Each sender stays in the pacing sleep after its range until the gate opens, so the pool
  // stays busy and the ranges after it wait in the queue. The hook shares the gate, as a sender
  // may still be in it when the case ends.
  struct gate_t {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    std::size_t held = 0;

    void let_through() {
      {
        std::lock_guard lg{mutex};
        open = true;
      }
      changed.notify_all();
    }
  };
  const auto gate = std::make_shared<gate_t>();
  webrtc_viewer::set_cloud_clips_clock({{}, [gate](steady_time_t) {
                                          std::unique_lock lock{gate->mutex};
                                          ++gate->held;
                                          gate->changed.wait(lock, [&] { return gate->open; });
                                          --gate->held;
                                        }});
  ready_part(0, {{"main.mp4", 100}});
  constexpr auto senders = webrtc_viewer::cloud_sender_threads;
  constexpr auto queued = webrtc_viewer::max_cloud_queued;
  auto pull = [this] {
    return std::async(std::launch::async,
                      [this] { return http_call("GET", base_ + "/0/main.mp4", {bearer(0)}); });
  };
  std::vector<std::future<answer_t>> pulls;
  // Opens the gate whatever happens below, before the pulls are waited for.
  const std::unique_ptr<gate_t, void (*)(gate_t*)> opener{gate.get(),
                                                          [](gate_t* g) { g->let_through(); }};

  // Every sender busy, its own range whole before it sleeps.
  for (std::size_t i = 0; i < senders; ++i) {
    pulls.push_back(pull());
  }
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lg{gate->mutex};
    return gate->held == senders;
  }));
  for (auto& f : pulls) {
    ASSERT_TRUE(ready(f, 30s));
    EXPECT_EQ(f.get().status, 206);
  }
  pulls.clear();

  // Then more ranges than the queue holds arrive at once, on the server's several I/O threads:
  // the queue takes exactly its number and the others are refused at once.
  constexpr std::size_t beyond = 8;
  for (std::size_t i = 0; i < queued + beyond; ++i) {
    pulls.push_back(pull());
  }
  auto answered = [&] {
    std::size_t n = 0;
    for (auto& f : pulls) {
      n += ready(f, 0s) ? 1 : 0;
    }
    return n;
  };
  ASSERT_TRUE(eventually([&] { return answered() == beyond; }, 60s))
      << answered() << " ranges answered while every sender is busy";
  std::vector<answer_t> answers;
  auto take = [&](std::future<answer_t>& f) {
    answers.push_back(f.get());
    return answers.back().status;
  };
  for (auto& f : pulls) {
    if (ready(f, 0s)) {
      EXPECT_EQ(take(f), 503);
      const auto& refused = answers.back();
      EXPECT_EQ(refused.header("retry-after"), "1");
      EXPECT_EQ(refused.header("cache-control"), "no-store");
      EXPECT_EQ(refused.body, "Service Unavailable");
    }
  }

  // Every range that was taken goes out once the senders are free, the next one at once.
  gate->let_through();
  for (auto& f : pulls) {
    if (f.valid()) {
      ASSERT_TRUE(ready(f, 30s));
      take(f);
    }
  }
  std::size_t whole = 0;
  for (const auto& got : answers) {
    if (got.status == 206) {
      ++whole;
      EXPECT_EQ(got.body.size(), 100u);
    } else {
      EXPECT_EQ(got.status, 503);
      EXPECT_EQ(got.header("retry-after"), "1");
    }
  }
  EXPECT_EQ(whole, queued);
  EXPECT_EQ(http_call("GET", base_ + "/0/main.mp4", {bearer(0)}).status, 206);
}

// A loopback client that asks for a file, reads the head and then nothing more.
class stalled_reader_t {
public:
  stalled_reader_t(std::uint16_t port, const std::string& request) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int small = 4096; // so that the server's writes back up soon
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::send(fd_, request.data(), request.size(), 0) ==
                     static_cast<ssize_t>(request.size());
    char head[1024];
    connected_ = connected_ && ::recv(fd_, head, sizeof head, 0) > 0;
  }
  ~stalled_reader_t() { ::close(fd_); }
  stalled_reader_t(const stalled_reader_t&) = delete;
  stalled_reader_t& operator=(const stalled_reader_t&) = delete;
  bool connected() const { return connected_; }

private:
  int fd_ = -1;
  bool connected_ = false;
};

TEST_F(cloud_clips_t, a_reader_that_stops_reading_ends_its_sender_and_leaves_others_served) {
  ready_part(0, {{"main.mp4", cap}, {"poster.jpg", 300}});
  test::log_capture_t log;
  stalled_reader_t reader{server_->port(), "GET /_cloud/clips/" + std::string{clip_id} +
                                               "/0/main.mp4 HTTP/1.1\r\nHost: x\r\n" +
                                               bearer(0) + "\r\n\r\n"};
  ASSERT_TRUE(reader.connected());
  // The sender gives up once its chunk has waited 30 s on the test's clock.
  ASSERT_TRUE(eventually(
      [&] {
        if (log.count("stopped at") > 0) {
          return true;
        }
        clock_.advance(31s);
        std::this_thread::sleep_for(20ms);
        return false;
      },
      15s));
  EXPECT_EQ(log.count("Cloud clips: pull of abcdefgh2345/0/main.mp4 stopped at "), 1);
  const auto stopped_at = sent_of(0, "main.mp4");
  EXPECT_LT(stopped_at, cap);
  EXPECT_EQ(stopped_at % 262144, 0u);

  // Every other request is served meanwhile and after.
  const auto poster = http_call("GET", base_ + "/0/poster.jpg", {bearer(0)});
  EXPECT_EQ(poster.status, 206);
  EXPECT_EQ(poster.body.size(), 300u);
  EXPECT_EQ(http_call("GET", base_ + "/0", {bearer(0)}).status, 200);
}

TEST_F(cloud_clips_t, the_stop_ends_senders_and_waiters_in_flight) {
  // A clock that stands still an hour ahead of the steady one: a sender's pause after its
  // first chunk, an hour long, and a waiter's deadline end only at the stop. Its reads tell
  // that a waiter is in the registry.
  webrtc_viewer::set_cloud_clips_clock({[this, frozen = std::chrono::steady_clock::now() + 1h] {
                                          std::lock_guard lg{clock_.mutex};
                                          ++clock_.reads;
                                          return frozen;
                                        },
                                        {}});
  constexpr std::size_t size = 300'000; // two chunks
  // As many ranges as the pool has senders, in parts 0 and 2; one more each in parts 3 and 4,
  // which wait in the queue.
  const std::vector<std::pair<int, std::string>> sent_files{
      {0, "main.mp4"}, {0, "low.mp4"}, {2, "main.mp4"}, {2, "low.mp4"}};
  ASSERT_EQ(sent_files.size(), webrtc_viewer::cloud_sender_threads);
  const std::vector<std::pair<int, std::string>> queued_files{{3, "main.mp4"}, {4, "main.mp4"}};
  ready_part(0, {{"main.mp4", size}, {"low.mp4", size}});
  ready_part(2, {{"main.mp4", size}, {"low.mp4", size}});
  std::vector<std::shared_ptr<rewind_track::cloud_part_t>> queued_parts;
  for (const auto& [part, name] : queued_files) {
    queued_parts.push_back(ready_part(part, {{name, size}}));
  }
  asking_part(1);
  test::log_capture_t log;
  std::future<answer_t> waiter;
  std::vector<std::future<std::string>> sent_replies;
  std::vector<std::future<std::string>> queued_replies;
  // Past a failed check the server stops before the readers are waited for.
  using self_t = std::remove_pointer_t<decltype(this)>;
  struct stop_first_t {
    self_t& test;
    ~stop_first_t() { test.stop_server(); }
  } const stop_first{*this};

  waiter = std::async(std::launch::async,
                      [this] { return http_call("GET", base_ + "/1?wait=25", {bearer(1)}); });
  // The waiter reads the clock as it is made, and then a wake reads it only while it is held.
  ASSERT_TRUE(eventually([&] { return clock_.read_count() > 0; }, 60s));
  ASSERT_TRUE(eventually(
      [&] {
        const int before = clock_.read_count();
        webrtc_viewer::wake_cloud_waiters();
        return clock_.read_count() > before;
      },
      60s));

  // Each reader reads to the end of the stream and gives what came.
  const auto pull = [this](int part, const std::string& name) {
    const auto request = "GET /_cloud/clips/" + std::string{clip_id} + "/" + std::to_string(part) +
                         "/" + name + " HTTP/1.1\r\nHost: x\r\n" + bearer(part) +
                         "\r\nConnection: close\r\n\r\n";
    return std::async(std::launch::async, [port = server_->port(), request] {
      std::string got;
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
          ::send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
        char buffer[65536];
        ssize_t n = 0;
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
          got.append(buffer, static_cast<std::size_t>(n));
        }
      }
      ::close(fd);
      return got;
    });
  };
  const auto in_flight = [&] {
    int started = 0;
    for (const auto& [part, name] : sent_files) {
      started += sent_of(part, name) > 0 ? 1 : 0;
    }
    for (const auto& [part, name] : queued_files) {
      started += sent_of(part, name) > 0 ? 1 : 0;
    }
    return started;
  };
  for (const auto& [part, name] : sent_files) {
    sent_replies.push_back(pull(part, name));
  }
  // Each sender has its first chunk out and pauses.
  ASSERT_TRUE(eventually([&] { return in_flight() == static_cast<int>(sent_files.size()); }, 60s))
      << in_flight();

  // A request for a file marks its part as active: a queued range's request was taken.
  const auto touched = [&] {
    auto& s = rewind_track::service();
    std::lock_guard lg{s.mutex};
    for (const auto& part : queued_parts) {
      if (part->last_activity != steady_time_t{}) {
        continue;
      }
      return false;
    }
    return true;
  };
  {
    auto& s = rewind_track::service();
    std::lock_guard lg{s.mutex};
    for (const auto& part : queued_parts) {
      part->last_activity = steady_time_t{};
    }
  }
  for (const auto& [part, name] : queued_files) {
    queued_replies.push_back(pull(part, name));
  }
  ASSERT_TRUE(eventually(touched, 60s));
  EXPECT_EQ(in_flight(), static_cast<int>(sent_files.size()));

  // Returns once the senders are joined; a stop that hangs is left to the suite's time-out.
  stop_server();
  // Those being sent, and none of the queued, began and were cut at their pause.
  EXPECT_EQ(log.count("stopped at 262144"), static_cast<int>(sent_files.size()));

  const auto answered = waiter.get();
  EXPECT_EQ(answered.status, 200);
  EXPECT_EQ(json::parse(answered.body, nullptr, false).value("state", ""), "asking");
  // Cut replies: the first chunk of those being sent, nothing of those that waited.
  for (auto& reply : sent_replies) {
    const auto got = reply.get();
    const auto end = got.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << got;
    EXPECT_TRUE(got.starts_with("HTTP/1.1 206 ")) << got.substr(0, end);
    EXPECT_NE(got.find("\r\nContent-Length: 300000\r\n"), std::string::npos) << got.substr(0, end);
    EXPECT_EQ(got.size() - end - 4, 262144u);
  }
  for (auto& reply : queued_replies) {
    EXPECT_EQ(reply.get(), "");
  }
}

} // namespace
