#pragma once
// The record of the guest behind a browser viewer: who it is, as admission fixed it, and its
// membership in the coach. Admission writes the fields before the viewer is shared; from then
// on they are only read, on any thread, except the owner flag, which is atomic. No lock and no
// thread of its own.

#include <atomic>
#include <memory>
#include <string>

#include "coach/coach.h"
#include "guest/guest_session.h"

namespace webrtc_viewer {

struct viewer_t;

struct guest_record_t {
  std::string id;      // 32 lower-case hex digits; the WHEP resource is "whep/" + id
  std::string invite;  // the invite that admitted it; given back at teardown
  std::string address; // every log line about the viewer names it
  std::string guest_id; // empty for none
  std::atomic<bool> owner{false};
  // The viewer's own, for callbacks that must not keep it alive.
  std::weak_ptr<viewer_t> self;

  // The coach's member for the guest; ended before the viewer's channels go.
  coach::member_t coach_member;
};

// The log prefix of one viewer: "WebRTC viewer [<address>]".
std::string log_prefix(const guest_record_t& guest);

// Now as the guest registry and the invite store count time.
guest_session::time_point_t guest_now();

} // namespace webrtc_viewer
