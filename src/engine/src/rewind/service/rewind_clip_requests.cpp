// A viewer's clip request: the rights, the limits, the range and the approval.
#include "rewind/service/rewind_viewers.h"

namespace rewind_track {

void handle_clip_request(service_t&, viewer_state_t&, const page_message_t&, callbacks_t&) {}

} // namespace rewind_track
