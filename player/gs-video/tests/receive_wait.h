#pragma once
// What a receive wait is tested with: a sender that is not the host, a virtual clock for the
// receive call's deadline, and a poll for what the receiving thread has done.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "eventually.h"
#include "kp_types/clock.h"

namespace gs_video_test {

// Sends a datagram from 127.0.0.2 to a loopback port every 20 ms until it is destroyed.
class stranger_t {
public:
  explicit stranger_t(std::uint16_t to_port) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.2", &from.sin_addr);
    ::bind(fd_, reinterpret_cast<const sockaddr*>(&from), sizeof from);
    to_.sin_family = AF_INET;
    to_.sin_port = htons(to_port);
    to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sender_ = std::thread{[this] { run(); }};
  }
  ~stranger_t() {
    {
      std::lock_guard lock{mutex_};
      stopped_ = true;
    }
    wake_.notify_all();
    sender_.join();
    ::close(fd_);
  }
  stranger_t(const stranger_t&) = delete;
  stranger_t& operator=(const stranger_t&) = delete;

  int sent() const { return sent_.load(); }

private:
  void run() {
    std::unique_lock lock{mutex_};
    // Bounded, so a receive that never gives up still ends once the stranger does.
    for (int i = 0; i < 3000 && !stopped_; ++i) {
      ::sendto(fd_, "forged", 6, 0, reinterpret_cast<const sockaddr*>(&to_), sizeof to_);
      ++sent_;
      wake_.wait_for(lock, std::chrono::milliseconds{20}, [this] { return stopped_; });
    }
  }

  int fd_ = -1;
  sockaddr_in to_{};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopped_ = false;
  std::atomic<int> sent_{0};
  std::thread sender_;
};

// A clock that only the test moves, or that moves on by a step at every reading.
struct wait_clock_t {
  std::atomic<std::int64_t> elapsed_ms{0};
  std::atomic<std::int64_t> step_ms{0};
  std::atomic<int> readings{0};

  kp_types::clock::Instant now() {
    ++readings;
    const auto at = elapsed_ms.fetch_add(step_ms.load());
    return kp_types::clock::Instant{} + std::chrono::seconds{1000} + std::chrono::milliseconds{at};
  }
};

using tf::testsupport::eventually;

} // namespace gs_video_test
