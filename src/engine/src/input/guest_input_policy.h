#pragma once
// The fixed rules for guests' desktop input: none while one of the product's own programs is
// in front, and no system key combinations.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace guest_input_policy {

// Whole program names, compared without regard to ASCII letter case: the other platform's
// ".exe" names and this platform's executables (engine, desktop app, both players, link
// client and the app bundles' executables).
bool is_tallowfen_program(std::string_view name);

// Whether the frontmost program is one of the product's own, asked of the system at most
// once per 100 ms.
bool tallowfen_in_front();

// The key combination is a system shortcut that a guest may not send. vk is the virtual-key
// code that reaches the host (after the key bindings).
bool key_blocked(std::uint8_t vk, bool ctrl, bool alt);

// The cache behind tallowfen_in_front, with the frontmost program's query and the time
// given from outside. Safe from any thread.
class front_program_cache_t {
public:
  using query_t = std::function<std::optional<std::string>()>;
  static constexpr std::chrono::milliseconds lifetime{100};

  explicit front_program_cache_t(query_t query) : query_{std::move(query)} {}

  bool in_front(std::chrono::steady_clock::time_point now);

private:
  query_t query_;
  std::mutex lock_;
  std::optional<std::chrono::steady_clock::time_point> computed_at_; // guarded by lock_
  bool answer_ = false;                                              // guarded by lock_
};

} // namespace guest_input_policy
