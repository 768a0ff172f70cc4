// The connectivity test against a test server on a loopback address of its own: TCP listeners
// and a UDP echo on the game-stream ports it tests (fixed ports, so its cases hold a ctest
// resource lock).

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <poll.h>
#include <thread>
#include <unistd.h>

#include "log_capture.h"
#include "protocol/qb_protocol.h"

namespace {

using namespace std::chrono;

constexpr const char* server_address = "127.0.109.1";

int bound(int type, uint16_t port) {
  int fd = socket(AF_INET, type, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  inet_pton(AF_INET, server_address, &sin.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) {
    close(fd);
    return -1;
  }
  if (type == SOCK_STREAM) {
    listen(fd, 8);
  }
  return fd;
}

// TCP 47984 and 47989 listen, UDP 47998 and 48000 echo; TCP 48010 is closed and UDP 47999
// and 48010 swallow what they get.
class test_server_t {
public:
  test_server_t() {
    for (uint16_t port : {47984, 47989}) {
      tcp_.push_back(bound(SOCK_STREAM, port));
    }
    for (uint16_t port : {47998, 48000}) {
      echo_.push_back(bound(SOCK_DGRAM, port));
    }
    for (uint16_t port : {47999, 48010}) {
      silent_.push_back(bound(SOCK_DGRAM, port));
    }
    thread_ = std::thread([this] {
      while (!stop_) {
        std::vector<pollfd> fds;
        for (int fd : echo_) {
          fds.push_back({fd, POLLIN, 0});
        }
        for (int fd : tcp_) {
          fds.push_back({fd, POLLIN, 0});
        }
        if (poll(fds.data(), fds.size(), 20) <= 0) {
          continue;
        }
        for (const auto& p : fds) {
          if (!(p.revents & POLLIN)) {
            continue;
          }
          bool isEcho = std::find(echo_.begin(), echo_.end(), p.fd) != echo_.end();
          if (isEcho) {
            char buffer[2048];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            ssize_t n = recvfrom(p.fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (n > 0) {
              datagrams_++;
              sendto(p.fd, buffer, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), length);
            }
          } else {
            int client = accept(p.fd, nullptr, nullptr);
            if (client >= 0) {
              close(client);
            }
          }
        }
      }
    });
  }
  ~test_server_t() {
    stop_ = true;
    thread_.join();
    for (auto* list : {&tcp_, &echo_, &silent_}) {
      for (int fd : *list) {
        if (fd >= 0) {
          close(fd);
        }
      }
    }
  }
  bool ready() const {
    for (const auto* list : {&tcp_, &echo_, &silent_}) {
      for (int fd : *list) {
        if (fd < 0) {
          return false;
        }
      }
    }
    return true;
  }
  int datagrams() const { return datagrams_; }

private:
  std::vector<int> tcp_;
  std::vector<int> echo_;
  std::vector<int> silent_;
  std::atomic<bool> stop_{false};
  std::atomic<int> datagrams_{0};
  std::thread thread_;
};

} // namespace

TEST(connectivity, reachable_ports_pass_and_closed_ones_stay_in_the_result) {
  test_log::install();
  test_server_t server;
  ASSERT_TRUE(server.ready()) << "the fixed ports on " << server_address << " are taken";
  auto start = steady_clock::now();
  int result = QbTestClientConnectivity(server_address, 47989, 0xF07);
  auto elapsed = duration_cast<milliseconds>(steady_clock::now() - start).count();
  // TCP 48010 (bit 2) refused, UDP 47999 (bit 9) and 48010 (bit 11) unanswered.
  EXPECT_EQ(result, 0xA04) << test_log::text();
  EXPECT_TRUE(test_log::contains("TCP port 47984 test successful\n"));
  EXPECT_TRUE(test_log::contains("UDP port 48000 test successful\n"));
  EXPECT_TRUE(test_log::contains("TCP port 48010 test failed: 111\n"));
  EXPECT_TRUE(test_log::contains("Connection timed out after 3 seconds\n"));
  EXPECT_GE(elapsed, 3000);
  // Three datagrams to each port; the echo answers them.
  EXPECT_GE(server.datagrams(), 2);

  char text[128];
  QbStringifyPortFlags(static_cast<unsigned int>(result), ", ", text, sizeof text);
  EXPECT_STREQ(text, "TCP 48010, UDP 47999, UDP 48010");
}

TEST(connectivity, only_reachable_ports_asked) {
  test_log::install();
  test_server_t server;
  ASSERT_TRUE(server.ready());
  // TCP 47984, 47989 and UDP 47998, 48000: all pass, quickly.
  auto start = steady_clock::now();
  EXPECT_EQ(QbTestClientConnectivity(server_address, 47989, 0x503), 0) << test_log::text();
  EXPECT_LT(duration_cast<milliseconds>(steady_clock::now() - start).count(), 2500);
}

TEST(connectivity, an_unreachable_reference_port_fails_the_test) {
  test_log::install();
  // Nothing listens: the forced probe of the reference port finds no working address.
  EXPECT_EQ(QbTestClientConnectivity("127.0.109.2", 47989, 0x001), -1);
  EXPECT_TRUE(test_log::contains("No working addresses found for host: 127.0.109.2\n"));
}
