#pragma once
// What the coach and the rewind recorder are handed to reach one browser viewer: the coach's
// send and backlog callbacks with the membership they go with, and the rewind sink.

#include <cstdint>
#include <memory>
#include <span>

#include "coach/coach.h"
#include "guest/guest_session.h"
#include "rewind/rewind_track.h"

namespace webrtc_viewer {

struct input_part_t;
struct viewer_t;

// The code byte the page receives in front of a coach message of that type; 0 for a type that
// never goes to a page (what travels only towards the host, or anything unknown).
std::uint8_t coach_page_code(std::uint16_t type);

// One coach message to the page: unreliable ones on the open fast channel, else (and when
// that fails) as a host message.
void coach_send(viewer_t& viewer, std::uint16_t type, bool reliable,
                std::span<const std::uint8_t> payload);
// The bytes waiting on the open reliable channel; 0 without one.
std::uint64_t coach_backlog(input_part_t& input);

// Joins the viewer's coach membership with its identity, its "coach_view" event and the two
// callbacks above, which hold the plain viewer: the membership ends before the viewer goes.
// False when the coach did not take it.
bool begin_coach(viewer_t& viewer, const guest_session::guest_t& guest);

// The rewind recorder's five callbacks for the viewer. Each holds the viewer weakly and does
// nothing (false, 0, (0, 0)) once it has gone.
rewind_track::viewer_sink_t rewind_sink(const std::shared_ptr<viewer_t>& viewer);

} // namespace webrtc_viewer
