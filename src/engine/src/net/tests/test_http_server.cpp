// The shared HTTP(S) server under hostile peers, over real loopback sockets: connection caps
// per server and per address, the body gate and body limits, deadlines, the close watch of
// a held reply, streamed replies, and the TLS 1.2 suites (checked with openssl s_client).
#include "net/http_server.h"
#include "net/connection_limits.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <set>
#include <vector>
#include <mutex>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "core/crypto.h"
#include "testing/kept_creds.h"
#include "testing/log_capture.h"

namespace {

using namespace std::chrono_literals;

// A plain client socket from a chosen loopback address; closes on destruction.
class client_t {
public:
  client_t(const char* from, std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      close();
      return;
    }
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
      close();
    }
  }
  ~client_t() { close(); }
  client_t(client_t&& other) noexcept : fd_{std::exchange(other.fd_, -1)} {}
  client_t(const client_t&) = delete;

  bool ok() const { return fd_ >= 0; }
  void close() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  bool send(std::string_view text) {
    while (!text.empty()) {
      const auto n = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
      if (n <= 0) {
        return false;
      }
      text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Everything until the server closes, or what came within the time.
  std::string read_all(std::chrono::milliseconds limit = 30s) {
    return read_while(limit, [](const std::string&) { return true; });
  }
  // Everything until the server closes, however long that takes (a zero time-out is none).
  std::string read_to_end() { return read_all(0ms); }
  // What came until text arrived or the server closed, however long that takes.
  std::string read_until(std::string_view text) {
    return read_while(0ms, [&](const std::string& out) { return out.find(text) == std::string::npos; });
  }
  bool closed_by_peer() const { return closed_by_peer_; }
  // Reads while more is wanted, until the server closes or the time passes (zero: no limit).
  template <typename more_t>
  std::string read_while(std::chrono::milliseconds limit, more_t more) {
    timeval tv{static_cast<time_t>(limit.count() / 1000),
               static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string out;
    std::array<char, 4096> buf;
    while (more(out)) {
      const auto n = ::recv(fd_, buf.data(), buf.size(), 0);
      if (n <= 0) {
        closed_by_peer_ = n == 0;
        break;
      }
      out.append(buf.data(), static_cast<std::size_t>(n));
    }
    return out;
  }

private:
  int fd_ = -1;
  bool closed_by_peer_ = false;
};

std::string get_from(const char* from, std::uint16_t port, const std::string& path = "/") {
  client_t c{from, port};
  if (!c.ok() || !c.send("GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")) {
    return {};
  }
  return c.read_all();
}

// A server on 127.0.0.1 running on its own thread.
class served_t {
public:
  explicit served_t(http_server::options_t options) {
    options.address = "127.0.0.1";
    options.port = 0;
    auto [server, error] = http_server::server_t::create(std::move(options));
    EXPECT_TRUE(server) << error;
    server_ = std::move(server);
    server_->default_resource("GET", [](auto response, auto) { response->write(200, "hello"); });
    server_->default_resource("POST", [this](auto response, auto request) {
      bodies_ += request->body.size();
      response->write(200, "took " + std::to_string(request->body.size()));
    });
  }
  ~served_t() { stop(); }

  http_server::server_t& server() { return *server_; }
  void start() {
    ASSERT_EQ(server_->bind(), "");
    thread_ = std::thread{[this] { server_->run(); }};
  }
  void stop() {
    if (thread_.joinable()) {
      server_->stop();
      thread_.join();
    }
  }
  std::uint16_t port() const { return server_->port(); }
  std::atomic<std::size_t> bodies_{0};

private:
  std::unique_ptr<http_server::server_t> server_;
  std::thread thread_;
};

// Room for this many more descriptors, raising the soft limit when the hard one allows.
std::size_t descriptor_room() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
  }
  return limit.rlim_cur > 300 ? static_cast<std::size_t>(limit.rlim_cur) - 300 : 0;
}

template <class Pred> bool eventually(Pred pred, std::chrono::seconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) {
      return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

TEST(http_server_limits, one_address_holding_thousands_of_connections_does_not_shut_out_others) {
  const std::size_t attempts = std::min<std::size_t>(2000, descriptor_room() / 2);
  ASSERT_GE(attempts, 500u) << "too few descriptors for the test";
  http_server::options_t options;
  options.request_timeout = 120s; // the peer holds its connections; nothing else ends them
  served_t served{options};
  served.start();
  const auto caps = options.connection_caps;
  ASSERT_LT(caps.per_address, caps.total);

  std::vector<client_t> held;
  held.reserve(attempts);
  for (std::size_t i = 0; i < attempts; ++i) {
    held.emplace_back("127.0.0.2", served.port());
  }
  // The server keeps only its per-address share of them; the rest it closed at once.
  ASSERT_TRUE(eventually([&] {
    return served.server().open_connections_from("127.0.0.2") == caps.per_address;
  })) << served.server().open_connections_from("127.0.0.2");
  EXPECT_LE(served.server().open_connections(), caps.total);

  // The desktop app (127.0.0.1) and another address are still answered.
  EXPECT_NE(get_from("127.0.0.1", served.port()).find("hello"), std::string::npos);
  EXPECT_NE(get_from("127.0.0.3", served.port()).find("hello"), std::string::npos);
  // More from the crowding address are refused, without a reply.
  EXPECT_EQ(get_from("127.0.0.2", served.port()), "");
}

TEST(http_server_limits, local_clients_skip_the_per_address_cap_but_not_the_total) {
  http_server::options_t options;
  options.request_timeout = 120s;
  options.connection_caps = {.total = 12, .per_address = 3};
  served_t served{options};
  served.start();

  std::vector<client_t> held;
  for (int i = 0; i < 8; ++i) {
    held.emplace_back("127.0.0.1", served.port());
  }
  ASSERT_TRUE(eventually([&] { return served.server().open_connections_from("127.0.0.1") == 8; }));
  for (int i = 0; i < 5; ++i) {
    held.emplace_back("127.0.0.4", served.port());
  }
  ASSERT_TRUE(eventually([&] { return served.server().open_connections_from("127.0.0.4") == 3; }));
  // 8 + 3 = 11 of 12: one more from loopback fits, then the total holds for it as well.
  EXPECT_NE(get_from("127.0.0.1", served.port()).find("hello"), std::string::npos);
  held.emplace_back("127.0.0.1", served.port());
  ASSERT_TRUE(eventually([&] { return served.server().open_connections() == 12; }));
  EXPECT_EQ(get_from("127.0.0.1", served.port()), "");
  EXPECT_EQ(get_from("127.0.0.5", served.port()), "");
  // Places come back as connections close.
  held.clear();
  ASSERT_TRUE(eventually([&] { return served.server().open_connections() == 0; }));
  EXPECT_NE(get_from("127.0.0.5", served.port()).find("hello"), std::string::npos);
}

// The limiter's rules in order: each address its share, strangers all but the reserve, and
// the local client addresses (however the socket writes them) the rest, up to the total.
TEST(connection_limiter, the_reserve_is_for_the_local_addresses_only) {
  net::connection_limiter_t limiter{{.total = 6, .per_address = 2, .local_reserve = 2}};
  const struct {
    const char* address;
    bool admitted;
  } steps[] = {
      {"10.0.0.1", true},         {"10.0.0.1", true},   {"10.0.0.1", false}, // its share
      {"10.0.0.2", true},         {"::ffff:10.0.0.3", true},
      {"10.0.0.4", false},        {"127.0.0.2", false}, // only the reserve is left
      {"::1", true},              {"::ffff:127.0.0.1", true},
      {"127.0.0.1", false}, // the total
  };
  std::vector<net::connection_limiter_t::slot_t> held;
  for (const auto& step : steps) {
    auto slot = limiter.acquire(step.address);
    EXPECT_EQ(slot.has_value(), step.admitted) << step.address << " after " << held.size();
    if (slot) {
      held.push_back(std::move(*slot));
    }
  }
  EXPECT_EQ(limiter.open(), 6u);
  held.resize(4); // the local ones close: strangers still hold all of their part
  EXPECT_FALSE(limiter.acquire("10.0.0.4"));
  held.erase(held.begin()); // a stranger's place comes back to strangers
  EXPECT_TRUE(limiter.acquire("10.0.0.4"));
}

// Twenty addresses, each within its own share, holding half-sent request heads: together they
// take every place but the host's reserve, which loopback still gets.
TEST(http_server_limits, many_addresses_within_their_shares_leave_the_local_reserve) {
  const std::size_t room = descriptor_room();
  http_server::options_t options;
  options.request_timeout = 120s;
  const auto caps = options.connection_caps;
  ASSERT_GT(caps.local_reserve, 2u);
  ASSERT_GE(room, 2 * 20 * caps.per_address + caps.total) << "too few descriptors for the test";
  ASSERT_GT(20 * caps.per_address, caps.total) << "twenty addresses must be able to fill it";
  served_t served{options};
  served.start();

  std::vector<client_t> held;
  held.reserve(20 * caps.per_address);
  for (int a = 2; a <= 21; ++a) {
    const auto from = "127.0.0." + std::to_string(a);
    for (std::size_t i = 0; i < caps.per_address; ++i) {
      held.emplace_back(from.c_str(), served.port());
      held.back().send("GET / HTTP/1.1\r\nHost: x\r\n");
    }
  }
  const auto strangers = caps.total - caps.local_reserve;
  ASSERT_TRUE(eventually([&] { return served.server().open_connections() == strangers; }))
      << served.server().open_connections() << " open of " << caps.total;

  // Another address is now refused; the host itself is answered.
  EXPECT_EQ(get_from("127.0.0.22", served.port()), "");
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(get_from("127.0.0.1", served.port()).find("hello"), std::string::npos) << i;
  }
  // The reserve is the host's alone, and it ends at the total.
  std::vector<client_t> local;
  for (std::size_t i = 0; i < caps.local_reserve; ++i) {
    local.emplace_back("127.0.0.1", served.port());
  }
  ASSERT_TRUE(eventually([&] { return served.server().open_connections() == caps.total; }));
  EXPECT_EQ(get_from("127.0.0.1", served.port()), "");
  EXPECT_LE(served.server().open_connections(), caps.total);
}

// Half-sent heads from many addresses fill the strangers' pool. With eviction, a newcomer
// within its share takes the place of the connection that has waited longest for its head
// (the newest wait is kept); a guest's address has places the strangers cannot take; while
// the pool is nearly full the heads get the short deadline.
TEST(http_server_limits, a_full_pool_gives_way_to_newcomers_and_keeps_places_for_guests) {
  struct case_t {
    const char* name;
    bool evict;
  } const cases[] = {{"refusing the newcomer", false}, {"evicting the oldest head", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    http_server::options_t options;
    options.request_timeout = 120s;
    options.connection_caps = {
        .total = 20, .per_address = 4, .local_reserve = 4, .priority_reserve = 4};
    options.evict_waiting_heads = c.evict;
    options.priority_address = [](std::string_view address) { return address == "127.0.0.50"; };
    served_t served{options};
    served.start();
    const auto pool = 20u - 4u - 4u;

    // The oldest waits of all are a guest's and the host's own, which never give way.
    client_t guest_wait{"127.0.0.50", served.port()};
    client_t local_wait{"127.0.0.1", served.port()};
    guest_wait.send("GET / HTTP/1.1\r\n");
    local_wait.send("GET / HTTP/1.1\r\n");
    ASSERT_TRUE(eventually([&] { return served.server().open_connections() == 2; }));
    // Strangers fill the rest of their pool with heads that never end, two addresses at
    // their share.
    std::vector<client_t> held;
    for (const auto& [a, count] : {std::pair{2, 4}, std::pair{3, 4}, std::pair{4, 2}}) {
      const auto from = "127.0.0." + std::to_string(a);
      for (int i = 0; i < count; ++i) {
        held.emplace_back(from.c_str(), served.port());
        held.back().send("GET / HTTP/1.1\r\nHost: x\r\n");
        // Each wait begins after the one before, so the first is the oldest.
        ASSERT_TRUE(
            eventually([&] { return served.server().open_connections() == held.size() + 2; }));
      }
    }
    ASSERT_EQ(served.server().open_connections(), pool);

    // A guest's address has its reserve either way, beside the full pool.
    EXPECT_NE(get_from("127.0.0.50", served.port()).find("hello"), std::string::npos);

    // A stranger within its share: refused, or answered in the oldest head's place.
    const auto answer = get_from("127.0.0.6", served.port());
    EXPECT_EQ(answer.find("hello") != std::string::npos, c.evict) << answer;
    EXPECT_EQ(held.front().read_all(c.evict ? 5s : 500ms), "") << "no answer to the oldest head";
    EXPECT_EQ(held.front().closed_by_peer(), c.evict);
    EXPECT_FALSE(held.back().read_all(200ms).size()) << "the newest head waits on";
    EXPECT_FALSE(held.back().closed_by_peer());
    for (auto* kept : {&guest_wait, &local_wait}) {
      EXPECT_EQ(kept->read_all(200ms), "");
      EXPECT_FALSE(kept->closed_by_peer());
    }
    // An address at its own share never takes another's place.
    EXPECT_EQ(get_from("127.0.0.3", served.port()), "");
    EXPECT_LE(served.server().open_connections(), 20u);
  }
}

TEST(http_server_limits, heads_get_the_short_deadline_while_the_pool_is_nearly_full) {
  http_server::options_t options;
  options.request_timeout = 120s;
  options.pressed_request_timeout = 300ms;
  options.connection_caps = {.total = 12, .per_address = 8, .local_reserve = 4};
  served_t served{options};
  served.start();
  // Five of eight places: the usual deadline, the head waits.
  std::vector<client_t> held;
  for (int i = 0; i < 5; ++i) {
    held.emplace_back("127.0.0.2", served.port());
  }
  ASSERT_TRUE(eventually([&] { return served.server().open_connections() == 5; }));
  EXPECT_EQ(held.back().read_all(1s), "");
  EXPECT_FALSE(held.back().closed_by_peer());
  // Six of eight: three quarters; a new head must come within the short deadline.
  held.emplace_back("127.0.0.3", served.port());
  held.back().send("GET / HTT");
  EXPECT_EQ(held.back().read_all(10s), "");
  EXPECT_TRUE(held.back().closed_by_peer());
  // A whole request in time is answered all the same.
  EXPECT_NE(get_from("127.0.0.4", served.port()).find("hello"), std::string::npos);
}

// Unauthenticated peers announcing large bodies: the gate answers from the head, and no
// body byte is read or reserved.
TEST(http_server_limits, body_gate_answers_from_the_head_before_any_body_is_read) {
  http_server::options_t options;
  options.body_limit = 8 * 1024 * 1024;
  options.body_budget = 32 * 1024 * 1024;
  served_t served{options};
  std::atomic<int> gated{0};
  served.server().set_body_gate(
      [&](const http_server::response_ptr& response, const http_server::request_t& head) {
        ++gated;
        EXPECT_TRUE(head.body.empty());
        if (head.header("Authorization") == "let me") {
          return true;
        }
        response->write(401, "no", {}, false);
        return false;
      });
  served.start();

  std::vector<client_t> clients;
  for (int i = 0; i < 60; ++i) {
    clients.emplace_back("127.0.0.6", served.port());
    ASSERT_TRUE(clients.back().send(
        "POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 8388608\r\n\r\nfirst bytes"));
  }
  for (auto& c : clients) {
    const auto reply = c.read_all();
    EXPECT_EQ(reply.rfind("HTTP/1.1 401", 0), 0u) << reply;
    EXPECT_TRUE(c.closed_by_peer()); // the unread body ends the connection
  }
  EXPECT_EQ(gated, 60);
  EXPECT_EQ(served.bodies_, 0u);

  // A client that goes on sending its whole body still gets the refusal: the server drains
  // what arrives instead of resetting the connection under the reply.
  client_t streaming{"127.0.0.6", served.port()};
  std::thread sender{[&] {
    streaming.send("POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 8388608\r\n\r\n");
    const std::string chunk(64 * 1024, 'z');
    for (int i = 0; i < 128 && streaming.send(chunk); ++i) {
    }
  }};
  const auto refusal = streaming.read_all();
  sender.join();
  EXPECT_EQ(refusal.rfind("HTTP/1.1 401", 0), 0u) << refusal;

  // An admitted request has its body read and handled.
  client_t ok{"127.0.0.6", served.port()};
  ASSERT_TRUE(ok.send("POST /up HTTP/1.1\r\nHost: x\r\nAuthorization: let me\r\n"
                      "Content-Length: 5\r\nConnection: close\r\n\r\nabcde"));
  EXPECT_NE(ok.read_all().find("took 5"), std::string::npos);
}

TEST(http_server_limits, body_size_limit_budget_and_deadline) {
  http_server::options_t options;
  options.body_limit = 1000;
  options.body_budget = 1500;
  options.body_timeout = 300ms;
  served_t served{options};
  served.start();

  // Over the limit: 413 at once, from the head alone.
  client_t big{"127.0.0.7", served.port()};
  ASSERT_TRUE(big.send("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 1001\r\n\r\n"));
  EXPECT_EQ(big.read_all().rfind("HTTP/1.1 413", 0), 0u);

  // One body of 900 bytes in flight; a second one would pass the budget: 503.
  client_t slow{"127.0.0.7", served.port()};
  ASSERT_TRUE(slow.send("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 900\r\n\r\nabc"));
  std::this_thread::sleep_for(50ms);
  client_t second{"127.0.0.8", served.port()};
  ASSERT_TRUE(second.send("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 900\r\n\r\n"));
  EXPECT_EQ(second.read_all().rfind("HTTP/1.1 503", 0), 0u);

  // The trickling body is cut off at its deadline, without a reply, and its share returns.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(slow.read_all(), "");
  EXPECT_TRUE(slow.closed_by_peer());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
  client_t third{"127.0.0.8", served.port()};
  ASSERT_TRUE(third.send("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 900\r\n"
                         "Connection: close\r\n\r\n" +
                         std::string(900, 'b')));
  EXPECT_NE(third.read_all().find("took 900"), std::string::npos);
}

// A reply held on purpose (the pairing step that waits for a PIN) learns when its peer
// gives up, so that what it holds can be freed.
// Requests refused for the body budget, repeated from one address, cost one log line; another
// address still gets its own.
TEST(http_server_limits, bodies_over_budget_log_one_line_per_address) {
  http_server::options_t options;
  options.body_limit = 1000;
  options.body_budget = 1500;
  options.body_timeout = 120s;
  served_t served{options};
  served.start();
  test::log_capture_t log;
  client_t slow{"127.0.0.7", served.port()};
  ASSERT_TRUE(slow.send("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 900\r\n\r\nabc"));
  std::this_thread::sleep_for(50ms);
  const auto refuse_from = [&](const char* from) {
    client_t next{from, served.port()};
    EXPECT_TRUE(next.send("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 900\r\n\r\n"));
    EXPECT_EQ(next.read_all().rfind("HTTP/1.1 503", 0), 0u) << from;
  };
  for (int i = 0; i < 20; ++i) {
    refuse_from("127.0.0.8");
  }
  refuse_from("127.0.0.9");
  EXPECT_EQ(log.count("request bodies over budget; refusing one of 900 bytes from [127.0.0.8]"), 1);
  EXPECT_EQ(log.count("request bodies over budget; refusing one of 900 bytes from [127.0.0.9]"), 1);
}

TEST(http_server_limits, held_reply_learns_that_its_peer_closed) {
  served_t served{http_server::options_t{}};
  std::promise<void> closed;
  std::promise<http_server::response_ptr> held;
  served.server().resource("GET", "^/hold$", [&](auto response, auto) {
    response->on_peer_closed([&closed] { closed.set_value(); });
    held.set_value(response);
  });
  std::promise<http_server::response_ptr> again;
  served.server().resource("GET", "^/later$", [&](auto response, auto) {
    response->on_peer_closed([] { ADD_FAILURE() << "the peer did not close"; });
    again.set_value(response);
  });
  served.start();

  // The reply stays held while the peer goes: dropping it would end the connection from
  // this side, and that may even happen before the watch is in place.
  http_server::response_ptr response;
  {
    client_t c{"127.0.0.9", served.port()};
    ASSERT_TRUE(c.send("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n"));
    response = held.get_future().get();
    EXPECT_EQ(served.server().open_connections_from("127.0.0.9"), 1u);
  }
  closed.get_future().wait();
  response.reset();

  // A held reply that is answered reaches its peer, and the watch stays silent.
  client_t c{"127.0.0.9", served.port()};
  ASSERT_TRUE(c.send("GET /later HTTP/1.1\r\nHost: x\r\n\r\n"));
  again.get_future().get()->write(200, "answered");
  EXPECT_NE(c.read_to_end().find("answered"), std::string::npos);
  EXPECT_TRUE(c.closed_by_peer());
}

// A held reply answered by another thread while its handler still runs: the connection
// still ends after the reply, as under any close watch, rather than read a next request.
TEST(http_server_limits, held_reply_answered_while_its_handler_runs_ends_the_connection) {
  served_t served{http_server::options_t{}};
  std::promise<http_server::response_ptr> held;
  std::promise<void> answered;
  served.server().resource("GET", "^/hold$", [&](auto response, auto) {
    response->on_peer_closed([] { ADD_FAILURE() << "the peer did not close"; });
    held.set_value(response);
    answered.get_future().wait();
  });
  served.start();

  client_t c{"127.0.0.9", served.port()};
  ASSERT_TRUE(c.send("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n"));
  held.get_future().get()->write(200, "answered", {}, false);
  answered.set_value();
  EXPECT_NE(c.read_until("answered").find("answered"), std::string::npos);
  // A connection kept open would answer this with the default reply; a closed one cannot.
  c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(c.read_to_end().find("hello"), std::string::npos);
}

// A reply kept beyond the server's life (an exchange with another service that ends after
// the server stopped) is answered and dropped afterwards without touching the server's
// freed I/O machinery; so is an upgraded connection kept by its session.
TEST(http_server_limits, replies_and_upgraded_connections_kept_beyond_the_server_are_harmless) {
  http_server::response_ptr response;
  std::unique_ptr<http_server::upgraded_t> upgraded;
  {
    served_t served{http_server::options_t{}};
    std::promise<http_server::response_ptr> held;
    served.server().resource("GET", "^/hold$", [&](auto r, auto) { held.set_value(r); });
    std::promise<void> taken;
    served.server().set_upgrade_hook([&](std::unique_ptr<http_server::upgraded_t>& conn, auto) {
      upgraded = std::move(conn);
      taken.set_value();
    });
    served.start();
    client_t held_client{"127.0.0.9", served.port()};
    ASSERT_TRUE(held_client.send("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n"));
    response = held.get_future().get();
    client_t upgrading{"127.0.0.9", served.port()};
    ASSERT_TRUE(upgrading.send("GET /up HTTP/1.1\r\nHost: x\r\nUpgrade: test\r\n"
                               "Connection: Upgrade\r\n\r\n"));
    taken.get_future().wait();
  }
  response->write(200, "too late");
  upgraded->post([] { ADD_FAILURE() << "ran on a stopped server"; });
  response.reset();
  upgraded.reset();
}

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  std::array<char, 4096> buf;
  while (pipe && std::fgets(buf.data(), buf.size(), pipe)) {
    out += buf.data();
  }
  if (pipe) {
    ::pclose(pipe);
  }
  return out;
}

// TLS 1.2 without static RSA key exchange; the forward-secret suites and TLS 1.3 stay.
TEST(http_server_tls, static_rsa_suites_are_refused) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("tf-http-tls-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto creds = test::kept_creds("Kestrove Test");
  std::ofstream{dir / "cert.pem"} << creds.x509;
  std::ofstream{dir / "key.pem"} << creds.pkey;
  http_server::options_t options;
  options.cert_file = (dir / "cert.pem").string();
  options.key_file = (dir / "key.pem").string();
  served_t served{options};
  served.start();
  const auto connect =
      "echo | openssl s_client -connect 127.0.0.1:" + std::to_string(served.port()) + " ";

  for (const char* suite :
       {"AES128-SHA", "AES256-SHA", "AES128-SHA256", "AES128-GCM-SHA256", "AES256-GCM-SHA384"}) {
    const auto out = run(connect + "-tls1_2 -cipher " + suite);
    EXPECT_EQ(out.find("BEGIN CERTIFICATE"), std::string::npos) << suite << "\n" << out;
    EXPECT_NE(out.find("handshake failure"), std::string::npos) << suite << "\n" << out;
  }
  const auto ecdhe = run(connect + "-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256");
  EXPECT_NE(ecdhe.find("Cipher is ECDHE-RSA-AES128-GCM-SHA256"), std::string::npos) << ecdhe;
  const auto tls13 = run(connect + "-tls1_3");
  EXPECT_NE(tls13.find("TLSv1.3"), std::string::npos) << tls13;
  served.stop();
  std::filesystem::remove_all(dir);
}

// A reply the peer does not read is cut off at the write time-out, not held for the whole
// content time-out.
TEST(http_server_limits, a_reply_the_peer_does_not_read_ends_at_the_write_timeout) {
  http_server::options_t options;
  options.write_timeout = 200ms;
  options.content_timeout = 300s;
  served_t served{options};
  served.server().resource("GET", "^/large$", [](auto response, auto) {
    response->write(200, std::string(32 * 1024 * 1024, 'x'));
  });
  served.start();

  client_t reader_asleep{"127.0.0.3", served.port()};
  ASSERT_TRUE(reader_asleep.send("GET /large HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(eventually([&] { return served.server().open_connections_from("127.0.0.3") == 1; }));
  EXPECT_TRUE(eventually([&] { return served.server().open_connections_from("127.0.0.3") == 0; }));
}

// With four I/O threads, four handlers that each wait for the others all get to run at once;
// on one thread the first would wait alone.
TEST(http_server_threads, handlers_of_different_connections_run_at_once) {
  http_server::options_t options;
  options.io_threads = 4;
  served_t served{options};
  std::mutex mutex;
  std::condition_variable all_in;
  std::set<std::thread::id> threads;
  served.server().resource("GET", "^/meet$", [&](auto response, auto) {
    std::unique_lock ul{mutex};
    threads.insert(std::this_thread::get_id());
    all_in.notify_all();
    const bool met = all_in.wait_for(ul, 30s, [&] { return threads.size() >= 4; });
    response->write(200, met ? "met" : "alone");
  });
  served.start();

  std::vector<std::future<std::string>> replies;
  for (int i = 0; i < 4; ++i) {
    replies.push_back(std::async(std::launch::async, [&] {
      return get_from("127.0.0.5", served.port(), "/meet");
    }));
  }
  for (auto& reply : replies) {
    EXPECT_NE(reply.get().find("\r\n\r\nmet"), std::string::npos);
  }
  EXPECT_EQ(threads.size(), 4u);
}

// One limit over the head and the body together: whatever goes over it is answered 413 and
// reaches no handler; a declared size over it does not reach the body gate either. The refusal
// carries the headers the server's owner asks for.
TEST(http_server_limits, request_limit_counts_head_and_body_together) {
  // Above the 16 KiB a connection reads ahead by default, so that a long head must fit too.
  constexpr std::size_t limit = 40000;
  http_server::options_t options;
  options.request_limit = limit;
  options.body_limit = limit;
  options.refusal_headers = [] { return http_server::fields_t{{"X-Frame-Options", "DENY"}}; };
  served_t served{options};
  std::atomic<int> gated{0};
  served.server().set_body_gate([&](const auto&, const auto&) {
    ++gated;
    return true;
  });
  served.start();

  const std::string head = "POST /x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
  const auto with_length = [&](std::size_t pad, std::size_t length) {
    return head + "X-Pad: " + std::string(pad, 'p') + "\r\nContent-Length: " +
           std::to_string(length) + "\r\n\r\n" + std::string(length, 'b');
  };
  // Builds a request whose head and body come to exactly total bytes.
  const auto exactly = [&](std::size_t total, std::size_t length) {
    const auto base = with_length(0, length).size();
    return with_length(total - base, length);
  };
  const std::string chunked = head + "Transfer-Encoding: chunked\r\n\r\n" + "a000\r\n" +
                              std::string(0xa000, 'c') + "\r\n0\r\n\r\n";
  struct case_t {
    const char* name;
    std::string request;
    const char* status;
    int gated;
  };
  const std::vector<case_t> cases{
      {"head and body exactly at the limit", exactly(limit, 1000), "HTTP/1.1 200", 1},
      {"one byte of body over", exactly(limit + 1, 1000), "HTTP/1.1 413", 0},
      {"a head alone over the limit", with_length(limit, 0), "HTTP/1.1 413", 0},
      {"a small head with a body over the rest", with_length(0, limit), "HTTP/1.1 413", 0},
      {"a chunked body that grows over", chunked, "HTTP/1.1 413", 1},
  };
  for (const auto& c : cases) {
    gated = 0;
    const auto before = served.bodies_.load();
    client_t client{"127.0.0.6", served.port()};
    ASSERT_TRUE(client.send(c.request)) << c.name;
    const auto answer = client.read_all();
    EXPECT_EQ(answer.rfind(c.status, 0), 0u) << c.name << ": " << answer.substr(0, 40);
    EXPECT_EQ(gated.load(), c.gated) << c.name;
    if (std::string_view{c.status} != "HTTP/1.1 200") {
      EXPECT_EQ(served.bodies_.load(), before) << c.name << " reached the handler";
      EXPECT_NE(answer.find("\r\nX-Frame-Options: DENY\r\n"), std::string::npos) << c.name;
    }
  }
}

// A request the hook holds is answered once it is resumed from another thread; meanwhile the
// I/O thread serves other connections.
TEST(http_server_hooks, held_request_is_routed_when_resumed) {
  served_t served{http_server::options_t{}};
  std::promise<std::function<void()>> held;
  served.server().set_request_hook([&](const auto& request, std::function<void()> resume) {
    if (request->path != "/later") {
      return true;
    }
    held.set_value(std::move(resume));
    return false;
  });
  served.server().resource("GET", "^/later$", [](auto response, auto request) {
    response->write(200, "routed " + request->path);
  });
  served.start();

  client_t later{"127.0.0.4", served.port()};
  ASSERT_TRUE(later.send("GET /later HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  auto resume = held.get_future().get();
  EXPECT_NE(get_from("127.0.0.4", served.port(), "/other").find("hello"), std::string::npos);
  std::thread{resume}.join();
  EXPECT_NE(later.read_all().find("routed /later"), std::string::npos);
}

// A streamed reply written from a sender thread that reuses one buffer: each chunk is sent
// from the sender's bytes before its done, the reply is whole, and the connection reads the
// next request after it.
TEST(http_server_stream, chunks_from_a_sender_thread_make_one_reply_and_the_connection_goes_on) {
  served_t served{http_server::options_t{}};
  std::thread sender;
  served.server().resource("GET", "^/stream$", [&](auto response, auto) {
    sender = std::thread{[response] {
      auto writer = response->stream(200, 3 * 100'000, {{"Content-Type", "text/plain"}}, false);
      ASSERT_TRUE(writer);
      std::vector<std::uint8_t> buffer(100'000);
      for (char fill : {'a', 'b', 'c'}) {
        std::fill(buffer.begin(), buffer.end(), static_cast<std::uint8_t>(fill));
        std::promise<bool> sent;
        writer->write(buffer, [&sent](bool ok) { sent.set_value(ok); });
        EXPECT_TRUE(sent.get_future().get());
        // The chunk is out: overwriting it now must not reach the peer.
        std::fill(buffer.begin(), buffer.end(), std::uint8_t{'Z'});
      }
      EXPECT_EQ(writer->remaining(), 0u);
    }};
  });
  served.start();

  client_t c{"127.0.0.1", served.port()};
  ASSERT_TRUE(c.send("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n"));
  const std::string expected =
      std::string(100'000, 'a') + std::string(100'000, 'b') + std::string(100'000, 'c');
  auto reply = c.read_while(30s, [&](const std::string& out) {
    const auto end = out.find("\r\n\r\n");
    return end == std::string::npos || out.size() - end - 4 < expected.size();
  });
  sender.join();
  const auto end = reply.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos);
  EXPECT_NE(reply.find("Content-Length: 300000\r\n"), std::string::npos) << reply.substr(0, end);
  EXPECT_NE(reply.find("Content-Type: text/plain\r\n"), std::string::npos);
  EXPECT_TRUE(reply.substr(end + 4) == expected);

  ASSERT_TRUE(c.send("GET /other HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  EXPECT_NE(c.read_to_end().find("hello"), std::string::npos);
}

// A sender that lets its writer go short of the length, or hands it more than the length:
// the peer gets the bytes sent so far and then the end of the connection, never a reply it
// could take for whole.
TEST(http_server_stream, a_reply_left_short_or_overrun_closes_the_connection) {
  served_t served{http_server::options_t{}};
  static const std::vector<std::uint8_t> ten(10, 'x');
  std::promise<bool> overrun;
  served.server().resource("GET", "^/short$", [](auto response, auto) {
    auto writer = response->stream(200, 100);
    writer->write(ten, [writer](bool) {}); // the writer goes with the callback
  });
  served.server().resource("GET", "^/overrun$", [&](auto response, auto) {
    auto writer = response->stream(200, 5);
    writer->write(ten, [&overrun, writer](bool ok) { overrun.set_value(ok); });
  });
  served.start();

  for (const char* path : {"/short", "/overrun"}) {
    SCOPED_TRACE(path);
    client_t c{"127.0.0.1", served.port()};
    ASSERT_TRUE(c.send(std::string{"GET "} + path + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    const auto reply = c.read_all(10s);
    EXPECT_TRUE(c.closed_by_peer());
    const auto end = reply.find("\r\n\r\n");
    if (std::string_view{path} == "/short") {
      ASSERT_NE(end, std::string::npos);
      EXPECT_EQ(reply.substr(end + 4), std::string(10, 'x'));
    } else {
      EXPECT_EQ(reply.find("xxxxxxxxxx"), std::string::npos) << reply;
    }
  }
  EXPECT_FALSE(overrun.get_future().get());
}

// Without a connection the chunks gather into the one body the sink is given at the end;
// an empty body is given at once.
TEST(http_server_stream, a_reply_slot_without_a_connection_gets_the_whole_body_once) {
  std::vector<std::pair<unsigned, std::string>> replies;
  auto sink = [&](unsigned status, std::string body, http_server::fields_t headers) {
    EXPECT_EQ(headers.size(), 1u);
    replies.emplace_back(status, std::move(body));
  };
  const std::vector<std::uint8_t> part{'a', 'b', 'c'};
  {
    http_server::response_t response{sink};
    auto writer = response.stream(206, 6, {{"X-Test", "1"}});
    int done = 0;
    writer->write(part, [&](bool ok) { done += ok; });
    EXPECT_TRUE(replies.empty());
    writer->write(part, [&](bool ok) { done += ok; });
    EXPECT_EQ(done, 2);
    EXPECT_FALSE(response.stream(200, 1)) << "a second reply";
  }
  {
    http_server::response_t response{sink};
    EXPECT_TRUE(response.stream(200, 0, {{"X-Test", "1"}}));
  }
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0], (std::pair<unsigned, std::string>{206, "abcabc"}));
  EXPECT_EQ(replies[1], (std::pair<unsigned, std::string>{200, ""}));
}

} // namespace
