#pragma once
// The cursor channel of one run: shapes (0x5640) and states (0x5641) from the host, shape
// requests (0x5643) and whether the player draws the cursor (0x5642) back to it, what the
// window should show and when the local pointer should follow the host's. Any thread; sends
// happen after the lock is released.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <variant>

#include "kp_cursor/shape_cache.h"

namespace kestrove_player::cursor {

inline constexpr std::uint16_t shape_message = 0x5640;
inline constexpr std::uint16_t state_message = 0x5641;
inline constexpr std::uint16_t client_draws_message = 0x5642;
inline constexpr std::uint16_t request_message = 0x5643;
inline constexpr std::uint64_t request_interval_ms = 1000;
inline constexpr std::size_t max_requests = 64;
inline constexpr std::uint64_t warp_settle_ms = 250;

using SendFn = std::function<void(std::uint16_t type, std::span<const std::uint8_t> payload)>;

struct HostState {
  std::uint8_t flags = 0; // bit 0 draw it, bit 1 already in the picture, bit 2 inside the frame
  std::uint16_t sequence = 0;
  std::uint32_t shape_id = 0;
  float x = 0, y = 0; // fractions of the frame
  float scale = 0;
  float kept_float = 0;
  std::uint32_t kept_a = 0, kept_b = 0;
};

// Nothing for a message shorter than 32 bytes or of version 0.
std::optional<HostState> parse_state(std::span<const std::uint8_t> message);

struct Presentation {
  std::shared_ptr<const Shape> shape; // null when not cached yet
  double scale = 1;
  bool known = false;
};

namespace warp_answer {
struct NoWarp {};
struct To {
  double x, y; // fractions of the frame
};
struct AskAgain {
  std::uint64_t at_ms;
};
} // namespace warp_answer
using WarpAnswer = std::variant<warp_answer::NoWarp, warp_answer::To, warp_answer::AskAgain>;

class Client {
public:
  void start(bool enabled, SendFn send);
  void stop();
  void set_client_draws(bool draws);
  // True when the host cursor changed: a shape completed or a newer state was taken.
  bool receive(std::uint16_t type, std::span<const std::uint8_t> payload, std::uint64_t now_ms);
  std::optional<Presentation> presentation();
  WarpAnswer warp(std::uint64_t now_ms, std::uint64_t hold_ms, double frame_width, double frame_height,
                  double region_width, double region_height);
  // Where the local pointer is, as fractions of the frame.
  void report_local_pointer(double x, double y, std::uint64_t now_ms);

  // A window update is on its way: true when this call set the flag (the caller posts it).
  bool request_update() { return !update_pending_.exchange(true); }
  void clear_update_request() { update_pending_.store(false); }

  bool started() const;
  bool client_draws() const;
  std::optional<HostState> host_state() const;

private:
  struct Request {
    std::uint32_t id;
    std::uint64_t at_ms;
  };
  struct Local {
    double x = 0, y = 0;
    std::uint64_t at_ms = 0;
  };
  // Under the lock; the id to request now, if any.
  std::optional<std::uint32_t> request_check(std::uint64_t now_ms);

  mutable std::mutex mutex_;
  bool started_ = false;
  bool client_draws_ = false;
  std::shared_ptr<SendFn> send_;
  ShapeCache cache_;
  std::deque<Request> requests_;
  std::optional<HostState> state_;
  std::optional<Local> local_;
  bool warped_ = false;
  std::atomic<bool> update_pending_{false};
};

} // namespace kestrove_player::cursor
