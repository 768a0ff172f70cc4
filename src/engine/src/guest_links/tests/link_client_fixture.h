#pragma once
// What the link client's tests share: the link options set for a case and restored after
// it, scripted children written into the case's folder, and a wait clock that records each
// wait, lets the short ones pass at once and holds the long ones until they are ended.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "config/config.h"
#include "core/wait_clock.h"

namespace link_test {

// Sets link_server_url and link_host_key for the case and puts the old values back.
class link_options_t {
public:
  link_options_t(std::string server, std::string key_file)
      : server_{std::exchange(config::webrtc.link_server_url, std::move(server))},
        key_file_{std::exchange(config::webrtc.link_host_key, std::move(key_file))} {}
  ~link_options_t() {
    config::webrtc.link_server_url = server_;
    config::webrtc.link_host_key = key_file_;
  }
  link_options_t(const link_options_t&) = delete;
  link_options_t& operator=(const link_options_t&) = delete;

private:
  std::string server_;
  std::string key_file_;
};

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream{path, std::ios::binary | std::ios::trunc} << text;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in{path, std::ios::binary};
  return {std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{}};
}

// A shell script at path, made executable.
inline std::filesystem::path write_script(const std::filesystem::path& path,
                                          const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

class recording_clock_t final : public util::wait_clock_t {
public:
  explicit recording_clock_t(std::chrono::milliseconds instant_up_to = std::chrono::seconds{20})
      : instant_up_to_{instant_up_to} {}

  time_point now() override {
    std::lock_guard lock{mutex_};
    return now_;
  }

  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                  time_point deadline, const std::function<bool()>& done) override {
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now());
    const bool instant = wait <= instant_up_to_;
    {
      std::lock_guard own{mutex_};
      waits_.push_back(wait);
      if (instant && !done()) {
        now_ = std::max(now_, deadline);
      }
    }
    recorded_.notify_all();
    if (!instant) {
      cv.wait(lock, done);
    }
    return done();
  }

  // Moves this clock on, as if the time had passed.
  void advance(std::chrono::milliseconds by) {
    std::lock_guard lock{mutex_};
    now_ += by;
  }

  std::vector<std::chrono::milliseconds> waits() {
    std::lock_guard lock{mutex_};
    return waits_;
  }

  // Until `count` waits have begun; false when that did not happen within 20 s.
  bool wait_for_waits(std::size_t count) {
    std::unique_lock lock{mutex_};
    return recorded_.wait_for(lock, std::chrono::seconds{20},
                              [&] { return waits_.size() >= count; });
  }

private:
  const std::chrono::milliseconds instant_up_to_;
  std::mutex mutex_;
  std::condition_variable recorded_;
  time_point now_ = std::chrono::steady_clock::now();
  std::vector<std::chrono::milliseconds> waits_;
};

} // namespace link_test
