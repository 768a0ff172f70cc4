// Rewind viewers: records, page messages, the state message, floors and approvals.
#include "rewind/service/rewind_viewers.h"

namespace rewind_track {

void attach_viewer_now(const viewer_info_t&, viewer_sink_t) {}
void update_viewer_now(const viewer_info_t&) {}
void detach_viewer_now(const std::string&) {}
void page_message_now(const std::string&, std::span<const std::uint8_t>) {}
std::optional<std::pair<mode_e, std::uint64_t>> viewer_position(std::string_view) {
  return std::nullopt;
}
bool may_view(std::string_view, std::uint64_t) { return false; }
void serve_coach() {}
bool rewind_on(const service_t&, const viewer_info_t&) { return false; }
std::uint64_t floor_of(const service_t&, const viewer_info_t&) { return 0; }
bool clip_asks(const service_t&, const viewer_info_t&) { return true; }
void set_mode(viewer_state_t&, mode_e, callbacks_t&) {}
void queue_state(service_t&, viewer_state_t&, bool, callbacks_t&) {}
void end_request(service_t& s, const std::string& request_id, clip_status_e, callbacks_t&) {
  s.requests.erase(request_id);
}
std::string new_request_id() { return {}; }

} // namespace rewind_track
