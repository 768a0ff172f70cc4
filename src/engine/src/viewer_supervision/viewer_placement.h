#pragma once
// The encode pass of each supervision cycle: viewers on a struggling shared tier climb back or
// leave the slow encode, view roles take effect, running viewers move to the encode their
// placement asks for, each shared encode gets its rate, frame rate and members' temporal
// layers, members that cannot keep up are sent a tier down, and each member's picture goes to
// the upload budget and the guest registry.

#include <chrono>
#include <memory>
#include <vector>

#include "viewer_encodes/webrtc_encodes.h"

namespace webrtc_viewer {

class manager_t;

// A viewer waits this long on a changed shared placement before it moves, so that a placement
// flickering between two keys does not restart encodes.
inline constexpr std::chrono::seconds move_delay{1};

// With the manager's lock held; now: the cycle's steady time. Gives the encodes taken out of
// the registry because their last member moved away; destroy them, the last first, after the
// manager's lock is released (that joins their threads).
std::vector<std::unique_ptr<webrtc_encodes::encode_t>>
plan_encodes(manager_t& manager, std::chrono::steady_clock::time_point now);

} // namespace webrtc_viewer
