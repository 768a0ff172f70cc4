// External address discovery against coturn on loopback, and against a small responder of
// the test for the replies a server may get wrong.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <functional>
#include <poll.h>
#include <thread>
#include <unistd.h>

#include "child_process.h"
#include "log_capture.h"
#include "protocol/qb_protocol.h"

namespace {

using namespace std::chrono;
using bytes_t = std::vector<uint8_t>;

constexpr uint32_t cookie = 0x2112A442;

void append_be16(bytes_t& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
void append_be32(bytes_t& b, uint32_t v) {
  append_be16(b, static_cast<uint16_t>(v >> 16));
  append_be16(b, static_cast<uint16_t>(v));
}

// A STUN reply: header with the request's transaction id, then the attributes.
bytes_t reply(const bytes_t& request, uint16_t type, const bytes_t& attributes,
              uint32_t replyCookie = cookie) {
  bytes_t out;
  append_be16(out, type);
  append_be16(out, static_cast<uint16_t>(attributes.size()));
  append_be32(out, replyCookie);
  out.insert(out.end(), request.begin() + 8, request.begin() + 20);
  out.insert(out.end(), attributes.begin(), attributes.end());
  return out;
}

bytes_t xor_mapped(uint16_t type, uint8_t family, uint32_t address, uint16_t length = 8) {
  bytes_t out;
  append_be16(out, type);
  append_be16(out, length);
  out.push_back(0);
  out.push_back(family);
  append_be16(out, static_cast<uint16_t>(40000 ^ (cookie >> 16)));
  append_be32(out, address ^ cookie);
  return out;
}

bytes_t software(const std::string& text) {
  bytes_t out;
  append_be16(out, 0x8022);
  append_be16(out, static_cast<uint16_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
  while (out.size() % 4 != 0) {
    out.push_back(0);
  }
  return out;
}

// A UDP server on loopback that answers each request with what `answer` returns (nothing
// when it returns an empty reply), counting the requests.
class responder_t {
public:
  explicit responder_t(std::function<bytes_t(const bytes_t&, int)> answer)
      : answer_{std::move(answer)} {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &sin.sin_addr);
    bind(fd_, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
    socklen_t length = sizeof sin;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&sin), &length);
    port_ = ntohs(sin.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 20) != 1) {
          continue;
        }
        uint8_t buffer[1500];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        ssize_t n = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 20) {
          continue;
        }
        bytes_t out = answer_(bytes_t(buffer, buffer + n), requests_++);
        if (!out.empty()) {
          sendto(fd_, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
        }
      }
    });
  }
  ~responder_t() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  uint16_t port() const { return port_; }
  int requests() const { return requests_; }

private:
  std::function<bytes_t(const bytes_t&, int)> answer_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<int> requests_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

const uint32_t mapped = 0xC0A80142; // 192.168.1.66

} // namespace

TEST(stun, coturn_on_loopback_gives_the_loopback_address) {
  if (access("/usr/bin/turnserver", X_OK) != 0) {
    GTEST_SKIP() << "coturn is not installed";
  }
  test::temp_dir_t dir;
  // A port outside the kernel's ephemeral range, claimed against the other tests: a port only
  // found free could be handed to another program's socket before the server binds it.
  const auto port = static_cast<uint16_t>(test::free_base_port());
  test::child_process_t turn{"/usr/bin/turnserver",
                             {"-n", "--listening-ip=127.0.0.1", "--listening-port=" + std::to_string(port),
                              "--no-tls", "--no-dtls", "--no-cli", "--allow-loopback-peers",
                              "--pidfile=" + (dir.path() / "turn.pid").string(),
                              "--userdb=" + (dir.path() / "turndb").string(), "--log-file=stdout",
                              "--simple-log", "--realm=test.invalid"},
                             {},
                             dir.path() / "turn.out"};
  ASSERT_TRUE(turn.wait_for_output("Total General servers", 10s)) << turn.output();
  unsigned int address = 0;
  int result = -1;
  // The UDP listener may open a while after its log line on a busy machine: ask again until
  // it answers or half a minute has passed.
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  do {
    result = QbFindExternalAddressIP4("127.0.0.1", port, &address);
  } while (result != 0 && std::chrono::steady_clock::now() < give_up);
  EXPECT_EQ(result, 0) << turn.output();
  EXPECT_EQ(address, htonl(INADDR_LOOPBACK));
  turn.signal(SIGTERM);
  turn.wait(5s);
}

TEST(stun, replies_judged_by_the_responder) {
  test_log::install();
  struct case_t {
    const char* what;
    std::function<bytes_t(const bytes_t&)> answer;
    int result;
    const char* log;
  };
  const case_t cases[] = {
      {"success after an odd software attribute",
       [](const bytes_t& r) {
         bytes_t a = software("abcde");
         bytes_t m = xor_mapped(0x0020, 1, mapped);
         a.insert(a.end(), m.begin(), m.end());
         return reply(r, 0x0101, a);
       },
       0, ""},
      {"the older attribute number",
       [](const bytes_t& r) { return reply(r, 0x0101, xor_mapped(0x8020, 1, mapped)); }, 0, ""},
      {"truncated", [](const bytes_t& r) { return bytes_t(r.begin(), r.begin() + 12); }, -3,
       "STUN message truncated: 12\n"},
      {"cookie", [](const bytes_t& r) { return reply(r, 0x0101, xor_mapped(0x0020, 1, mapped), 0x11223344); },
       -3, "Bad STUN cookie value: 11223344\n"},
      {"transaction",
       [](const bytes_t& r) {
         bytes_t out = reply(r, 0x0101, xor_mapped(0x0020, 1, mapped));
         out[10] ^= 0xFF;
         return out;
       },
       -3, "STUN transaction ID mismatch\n"},
      {"type", [](const bytes_t& r) { return reply(r, 0x0111, {}); }, -4, "STUN message type mismatch: 111\n"},
      {"out of bounds",
       [](const bytes_t& r) {
         bytes_t a = xor_mapped(0x0020, 1, mapped);
         a[3] = 40;
         return reply(r, 0x0101, a);
       },
       -5, "STUN attribute out of bounds: 40\n"},
      {"address length",
       [](const bytes_t& r) {
         bytes_t a = xor_mapped(0x0020, 1, mapped, 12);
         a.insert(a.end(), 4, 0);
         return reply(r, 0x0101, a);
       },
       -5, "STUN address length mismatch: 12\n"},
      {"ipv6 family", [](const bytes_t& r) { return reply(r, 0x0101, xor_mapped(0x0020, 2, mapped)); }, -5,
       "STUN address family mismatch: 2\n"},
      {"no mapped address", [](const bytes_t& r) { return reply(r, 0x0101, software("name")); }, -6,
       "No XOR mapped address found in STUN response!\n"},
      {"24 bytes", [](const bytes_t& r) { return reply(r, 0x0101, {0x80, 0x22, 0, 0}); }, -6,
       "No XOR mapped address found in STUN response!\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test_log::clear();
    responder_t responder{[&](const bytes_t& r, int) { return c.answer(r); }};
    unsigned int address = 0;
    EXPECT_EQ(QbFindExternalAddressIP4("127.0.0.1", responder.port(), &address), c.result);
    if (c.result == 0) {
      EXPECT_EQ(address, htonl(mapped));
    } else {
      EXPECT_TRUE(test_log::contains(c.log)) << test_log::text();
    }
  }
}

TEST(stun, a_server_that_answers_the_second_request_still_counts) {
  responder_t responder{[](const bytes_t& r, int n) {
    return n == 0 ? bytes_t{} : reply(r, 0x0101, xor_mapped(0x0020, 1, mapped));
  }};
  unsigned int address = 0;
  auto start = steady_clock::now();
  EXPECT_EQ(QbFindExternalAddressIP4("127.0.0.1", responder.port(), &address), 0);
  EXPECT_EQ(address, htonl(mapped));
  EXPECT_EQ(responder.requests(), 2);
  EXPECT_GE(duration_cast<milliseconds>(steady_clock::now() - start).count(), 900);
}

TEST(stun, no_answer_gives_minus_2_after_three_requests) {
  test_log::install();
  responder_t silent{[](const bytes_t&, int) { return bytes_t{}; }};
  unsigned int address = 0;
  auto start = steady_clock::now();
  EXPECT_EQ(QbFindExternalAddressIP4("127.0.0.1", silent.port(), &address), -2);
  auto elapsed = duration_cast<milliseconds>(steady_clock::now() - start).count();
  EXPECT_GE(elapsed, 2800);
  EXPECT_LT(elapsed, 10000);
  EXPECT_EQ(silent.requests(), 3);
  EXPECT_TRUE(test_log::contains("No response from STUN server\n"));
}

TEST(stun, unresolvable_server) {
  test_log::install();
  unsigned int address = 0;
  EXPECT_NE(QbFindExternalAddressIP4("name.invalid", 3478, &address), 0);
  EXPECT_TRUE(test_log::contains("Failed to resolve STUN server: "));
}
