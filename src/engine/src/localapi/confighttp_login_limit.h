#pragma once
// Failed logins per address: a few tries are free, then the address is locked out for a
// while, longer after each further round of failures, so that a client guessing passwords
// gets a handful of guesses a minute instead of thousands a second. A correct login clears
// its address. Safe from any thread (the body gate runs on the I/O thread, handlers on the
// worker).

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace confighttp {

class login_limit_t {
public:
  using clock = std::chrono::steady_clock;

  static constexpr unsigned free_failures = 5;
  static constexpr std::chrono::seconds first_lock{2};
  static constexpr std::chrono::seconds longest_lock{60};
  // Addresses remembered at most; idle ones go first.
  static constexpr std::size_t max_addresses = 4096;
  static constexpr std::chrono::minutes forget_after{15};

  // How long the address must still wait, or nothing when it may try now.
  std::optional<std::chrono::seconds> locked(std::string_view address, clock::time_point now);
  // Counts a failed login; the length of the lock-out it starts, if it starts one.
  std::optional<std::chrono::seconds> failed(std::string_view address, clock::time_point now);
  void succeeded(std::string_view address);

private:
  struct entry_t {
    unsigned failures = 0; // since the last lock-out
    unsigned lockouts = 0;
    clock::time_point locked_until{};
    clock::time_point last_seen{};
  };
  void make_room(clock::time_point now);

  std::mutex mutex_;
  std::unordered_map<std::string, entry_t> entries_;
};

// The limit the local API's logins go through.
login_limit_t& login_limit();

} // namespace confighttp
