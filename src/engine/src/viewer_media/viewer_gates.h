#pragma once
// The small policies several threads consult: the app gate (guests pause while no approved
// app is in front), the rewind gate, and what the rewind and coach know of a viewer.

#include <atomic>
#include <cstddef>
#include <string>

#include "coach/coach.h"
#include "guest/guest_session.h"
#include "rewind/rewind_track.h"

namespace webrtc_viewer {

struct guest_record_t;
struct viewer_t;

// Whether the running app lets guests play: an approved app is in front, or no approved-app
// list is configured; open until the app gate closes it.
std::atomic<bool>& app_gate_open();

// The frontmost program as the last update_app_gate saw it; empty when none or no list.
std::string app_gate_program();

struct app_gate_t {
  bool enabled = false; // an approved-apps list is configured
  bool open = true;     // an approved app is in front
  std::string foreground;
};
// What the owner's interface shows of the app gate.
app_gate_t app_gate();

void update_app_gate();
void update_rewind_gate();

rewind_track::viewer_info_t rewind_info(const guest_record_t& record);
coach::identity_t coach_identity(const viewer_t& viewer, const guest_session::guest_t& guest);
// Shared encodes running plus GameStream sessions.
std::size_t encodes_in_use();

} // namespace webrtc_viewer
