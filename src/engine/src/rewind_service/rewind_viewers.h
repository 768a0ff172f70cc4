#pragma once
// Rewind viewers: their records, page messages, the state message, the before-join floor,
// the approval rule, the end of clip requests and the coach's rewind pings.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "rewind_service/rewind_service_state.h"

namespace rewind_track {

// Public; each takes the service mutex and runs what it collected after releasing it.
void attach_viewer_now(const viewer_info_t& viewer, viewer_sink_t sink);
void update_viewer_now(const viewer_info_t& viewer);
void detach_viewer_now(const std::string& id);
void page_message_now(const std::string& id, std::span<const std::uint8_t> bytes);
// The viewer with this id, else the first in id order of this guest; only when not live.
std::optional<std::pair<mode_e, std::uint64_t>> viewer_position(std::string_view id);
bool may_view(std::string_view member_key, std::uint64_t t_us);
// Installs the coach hub's rewind hooks; once, at start.
void serve_coach();

// Under the service mutex.
bool rewind_on(const service_t& s, const viewer_info_t& info);
std::uint64_t floor_of(const service_t& s, const viewer_info_t& info);
bool clip_asks(const service_t& s, const viewer_info_t& info);
// The state message's fields for this viewer as they stand now.
state_t build_state(const service_t& s, const viewer_state_t& viewer);
void set_mode(viewer_state_t& viewer, mode_e mode, callbacks_t& callbacks);
void queue_state(service_t& s, viewer_state_t& viewer, bool force, callbacks_t& callbacks);
// Ends a pending request with a clip status code and takes it out of the table.
void end_request(service_t& s, const std::string& request_id, clip_status_e code,
                 callbacks_t& callbacks);
// The key of a cloud clip part: the clip id, "/" and the part index.
std::string cloud_part_key(std::string_view clip, std::uint32_t part_index);
// A request id: 16 lower-case hexadecimal digits of 8 random bytes.
std::string new_request_id();
// Hands on the viewers' held clip messages whose sound is in or whose wait is over; the
// worker's tick does it.
void hand_on_clip_messages(service_t& s, callbacks_t& callbacks);
// Handles a clip request page message of the viewer (kind 2).
void handle_clip_request(service_t& s, viewer_state_t& viewer, const page_message_t& message,
                         callbacks_t& callbacks);

} // namespace rewind_track
