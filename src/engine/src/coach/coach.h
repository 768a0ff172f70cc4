#pragma once
// The coach overlay service: what the engine's entry and the stream sessions need of it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/thread_safe.h"

namespace input {
struct touch_port_t;
} // namespace input

namespace coach {
void start();
void stop();

// The coach is on and has participants.
bool active();

// The rewind service's answers for rewind pings: the current recording epoch (nothing while
// nothing is recorded) and whether a member may be shown a given recorded time.
struct rewind_hooks_t {
  std::function<std::optional<std::uint32_t>()> epoch;
  std::function<bool(const std::string& member_key, std::uint64_t t_us)> may_view;
};
// Replaces any pair set before.
void set_rewind_hooks(
    std::function<std::optional<std::uint32_t>()> epoch,
    std::function<bool(const std::string& member_key, std::uint64_t t_us)> may_view);
// A copy of the pair last set; empty functions before any.
rewind_hooks_t rewind_hooks();

// How a participant presents itself.
// The coach hub's key of a browser guest.
inline std::string browser_key(std::string_view guest_id) {
  return "browser:" + std::string{guest_id};
}

struct identity_t {
  std::string key;
  std::string name;
  std::uint8_t role = 0; // 1 owner, 2 cloud guest, 3 other
  bool drawing_right = false;
  bool coach_capable = false;
};

// One participant's membership; its destruction ends it.
class member_t {
public:
  using send_fn_t = std::function<void(std::uint16_t type, bool flag, std::vector<std::uint8_t>)>;
  using backlog_fn_t = std::function<std::size_t()>;
  // Opaque to the session: the coach's view of the captured frame.
  using view_event_t = std::shared_ptr<void>;

  member_t() = default;
  ~member_t();
  member_t(const member_t&) = delete;
  member_t& operator=(const member_t&) = delete;

  // False when the coach refuses the member (full).
  bool begin(const identity_t& identity, view_event_t coach_view, send_fn_t send,
             backlog_fn_t backlog);
  void update(const identity_t& identity);
  void end();
  // Hands a player's message to the coach once the member has joined.
  void receive(std::uint16_t type, const std::vector<std::uint8_t>& bytes);

  bool joined() const { return joined_; }
  const identity_t& identity() const { return identity_; }
  // The view event handed to begin, held while the member is joined.
  const view_event_t& view() const { return view_; }

private:
  bool joined_ = false;
  identity_t identity_;
  view_event_t view_;
  send_fn_t send_;
  backlog_fn_t backlog_;
};
} // namespace coach
