// What the supervision loop reads of a viewer's link.
#include "viewer_record/viewer_supervision_part.h"

#include "viewer_record/viewer_ws_session.h"

namespace webrtc_viewer {

// A session is up once its upgrade reply is out and over once closed, with nothing between
// that could come back; a peer connection says its state itself.
link_e link_of(const supervision_part_t& supervision) {
  if (supervision.ws) {
    if (supervision.ws->is_closed()) {
      return link_e::closed;
    }
    return supervision.ws->is_open() ? link_e::up : link_e::waiting;
  }
  switch (supervision.pc_state.load()) {
  case viewer_rtc::state_e::connected:
    return link_e::up;
  case viewer_rtc::state_e::disconnected:
    return link_e::disconnected;
  case viewer_rtc::state_e::failed:
  case viewer_rtc::state_e::closed:
    return link_e::closed;
  case viewer_rtc::state_e::fresh:
  case viewer_rtc::state_e::connecting:
    return link_e::waiting;
  }
  return link_e::waiting;
}

} // namespace webrtc_viewer
