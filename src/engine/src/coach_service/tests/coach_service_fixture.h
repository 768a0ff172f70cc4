#pragma once
// A fake session for the coach service's tests: a member whose send function records what
// the coach sends it, and the mailbox event through which its view of the picture arrives.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "coach/coach.h"
#include "coach/coach_wire.h"
#include "core/thread_safe.h"

namespace coach_test {

struct sent_t {
  std::uint16_t type = 0;
  bool reliable = false;
  std::vector<std::uint8_t> bytes;
};

// A frame of width × height with the picture in the middle, shown whole: what the capture
// raises on a session's "coach_view" event. Frames narrower than 16:9 get bars top and bottom.
input::touch_port_t port_of(int width, int height);

class fake_session_t {
public:
  explicit fake_session_t(std::string key, std::string name = "Sofa", bool allowed = true);
  ~fake_session_t();

  bool begin();
  // Raises a usable view of a frame of that size on the session's event.
  void show(int width, int height);
  coach::identity_t identity;
  coach::member_t member;

  std::vector<sent_t> sent() const;
  std::vector<sent_t> sent(std::uint16_t type) const;
  void forget();
  // The last roster it received.
  std::optional<coach::roster_t> roster() const;

private:
  std::shared_ptr<safe::mail_raw_t> mail_;
  coach::view_event_t view_;
  mutable std::mutex mutex_;
  std::vector<sent_t> sent_;
};

// A fresh hub with the service stopped, fixed hooks (generation 1, no rewind, no shared
// window), no host overlay and the configuration's coach options at their defaults.
void reset_service();

} // namespace coach_test
