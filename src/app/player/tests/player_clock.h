#pragma once
// A clock for runs of a fake player whose time passes only while the player sleeps. Given
// the step it makes, the player tells each sleep through one pipe and waits to be woken through
// another (a shell player that is killed in its sleep only tells it). A wait of the run with
// nothing to read then moves the time to the earlier of its deadline and the player's wake-up,
// and wakes the player when that comes first. What the player wrote before a sleep is in its
// pipe before the sleep is told, so it is always read first.

#include "core/wait_clock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace playertest {

class PlayerClock final : public core::WaitClock {
public:
  // The pipes are made in `dir`, as "sleeps" and "wakes".
  explicit PlayerClock(const std::filesystem::path& dir) : m_dir(dir) {
    for (const auto* name : {"sleeps", "wakes"}) {
      std::filesystem::remove(dir / name);
      EXPECT_EQ(::mkfifo((dir / name).c_str(), 0600), 0) << name;
    }
    // Read and write ends both, so neither open waits for the player.
    m_sleeps = ::open((dir / "sleeps").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    m_wakes = ::open((dir / "wakes").c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(m_sleeps, 0);
    EXPECT_GE(m_wakes, 0);
  }
  PlayerClock(const PlayerClock&) = delete;
  PlayerClock& operator=(const PlayerClock&) = delete;
  ~PlayerClock() override {
    ::close(m_sleeps);
    ::close(m_wakes);
  }

  // The first step of a fake player's run on this clock.
  std::string step() const { return "clock " + m_dir.string(); }
  // A shell player's line that tells a sleep of `seconds` before it sleeps.
  std::string shell_sleep(int seconds) const {
    return "echo " + std::to_string(seconds) + " > '" + (m_dir / "sleeps").string() + "'\n";
  }

  clock::time_point now() override { return m_now; }

  int poll(pollfd* entries, nfds_t count, clock::time_point deadline) override {
    while (true) {
      const int ready = ::poll(entries, count, 0);
      if (ready != 0) {
        return ready;
      }
      if (m_wake) {
        if (deadline <= *m_wake) {
          m_now = std::max(m_now, deadline);
          return 0;
        }
        m_now = *m_wake;
        m_wake.reset();
        EXPECT_EQ(::write(m_wakes, "w", 1), 1);
        continue;
      }
      // The player is awake: wait in real time for what it writes or its next sleep.
      std::vector<pollfd> watched(entries, entries + count);
      watched.push_back({m_sleeps, POLLIN, 0});
      if (::poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR) {
        return -1;
      }
      if (watched.back().revents != 0) {
        read_sleeps();
      }
    }
  }

private:
  // Each sleep is its length in seconds on a line.
  void read_sleeps() {
    char chunk[256];
    const auto got = ::read(m_sleeps, chunk, sizeof chunk);
    if (got <= 0) {
      return;
    }
    m_told.append(chunk, static_cast<std::size_t>(got));
    for (auto end = m_told.find('\n'); end != std::string::npos; end = m_told.find('\n')) {
      const std::chrono::duration<double> length{std::stod(m_told.substr(0, end))};
      m_told.erase(0, end + 1);
      m_wake = m_now + std::chrono::duration_cast<clock::duration>(length);
    }
  }

  std::filesystem::path m_dir;
  int m_sleeps = -1;
  int m_wakes = -1;
  clock::time_point m_now{};
  std::optional<clock::time_point> m_wake; // while the player sleeps
  std::string m_told;
};

} // namespace playertest
