#pragma once
// A page that draws the host cursor itself: its capability, mode and shape-request messages,
// the cursor sender fed by the process-wide sampler, and the viewer's place among the members
// of its shared encode's cursor link.

#include <cstdint>
#include <memory>
#include <span>

#include "coach/cursor_channel.h"

namespace webrtc_viewer {

struct input_part_t;
struct viewer_t;

// Types 22 to 24, after the rate limit and without the viewer's lock.
void handle_cursor_message(viewer_t& viewer, std::span<const std::uint8_t> bytes);

// The link of the encode the viewer joins, or none when it leaves one.
void set_cursor_link(viewer_t& viewer, std::shared_ptr<cursor_channel::link_t> link);

// Stops the samples at the viewer's end; the sender stays until the viewer goes.
void end_cursor(input_part_t& input);

} // namespace webrtc_viewer
