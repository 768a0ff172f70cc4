#pragma once
// Which of a viewer's encoded frames its video thread hands to the transport: none while the
// share or the app gate holds the picture, and after a pause or a lost frame none until a key
// frame, for which the encode is asked. Values in, values out.

#include <chrono>
#include <cstdint>
#include <optional>

#include "video/video.h"

namespace webrtc_viewer {

// The video thread's memory of the frames before.
struct video_pass_t {
  std::optional<std::int64_t> last_index; // of the last frame that was not paused
  bool was_paused = false;
  bool keyframe_needed = true; // a browser cannot decode before its first key frame
  bool keyframe_asked = false; // for the key frame needed now
};

struct video_verdict_t {
  bool send = false;         // hand the frame to the transport
  bool ask_keyframe = false; // raise the viewer's idr event
};

// open: the transport takes frames now. A frame that would have gone on a closed transport is
// lost, and the browser still waits for a key frame: the first frame it could take that is none
// asks for one (once), as does the first frame of all.
video_verdict_t pass_frame(video_pass_t& pass, const video::packet_raw_t& packet, bool paused,
                           bool open);

// The frame's time on the viewer's media clock in microseconds: its capture time, else now,
// after epoch; 0 before it.
std::uint64_t media_time_us(std::optional<std::chrono::steady_clock::time_point> capture_time,
                            std::chrono::steady_clock::time_point epoch,
                            std::chrono::steady_clock::time_point now);

} // namespace webrtc_viewer
