#pragma once
// What the recording keeps in the memory it may use, and the longest clip that fits beside
// it. Counted from the bytes the ring holds once it holds a few seconds: a quiet desktop costs a
// small part of the plan's bitrate, so the plan alone would promise seconds the ring never
// keeps, or refuse clips that fit. The status, its notice and every clip answer read these
// figures, so they say the same.

#include <cstdint>
#include <optional>
#include <string>

#include "rewind/rewind_choose.h"
#include "rewind_service/rewind_service_state.h"

namespace rewind_track {

// The shortest clip the host takes.
inline constexpr int shortest_clip_seconds = 10;

struct keeping_t {
  bool measured = false;         // the rates come from the ring, not from the plan
  double ring_bytes_per_s = 0;   // locked bytes the ring holds per second of recording
  double clip_bytes_per_s = 0;   // locked bytes per second of a clip: file, key frames, sound copy
  int kept_seconds = 0;          // what the ring keeps in its share, at most the window
  int clip_seconds = 0;          // the longest clip that fits beside the recording (by memory)
  int clip_seconds_alone = 0;    // the same with no clip held
};

// Under the service mutex.
keeping_t keeping(const service_t& s, const choice_t& choice);

// Locked memory of the service that is neither the ring's nor a clip's: the fragment scratch
// a viewer's fetches keep for the next one. Under the service mutex.
double other_locked_bytes(const service_t& s);

// The budget in bytes that the ring and the clips share: the memory decision's less that.
// Under the service mutex.
double budget_bytes(const service_t& s, const choice_t& choice);

// The locked bytes the ring may hold in all, its spares and open chunks with its closed ones:
// the budget less the held clips, the sound that clip requests froze, the service's other
// locked memory and the ring's lock slack.
// The worker trims the ring to this, and the seconds kept are counted from it. Under the
// service mutex.
double ring_room_bytes(const service_t& s, const choice_t& choice);

// The memory decision leaves not even a second of recording: nothing can be locked.
bool records_nothing(const choice_t& choice);

// What holds a recording that is on back, as the status and the own recording both report
// it: the gate, a yielded encoder, memory (the ring keeps less than its window, or nothing can
// be locked at all), else none. Under the service mutex.
reason_e held_back(const service_t& s, const choice_t& choice);

// Why the recording does not run, in the status's words ("no_viewer", "app_not_open", ...);
// empty while it runs or may run. Under the service mutex.
std::string idle_reason(const service_t& s, const choice_t& choice);

// The notice the host reads: the memory decision's, with the seconds the ring really keeps,
// or what would start the recording while nothing asks for it. Under the service mutex.
std::string keeping_notice(const service_t& s, const choice_t& choice, const keeping_t& keep);

// The answer every clip request gets while no clip can be made at all (nothing may be
// recorded, or what is kept is shorter than the shortest clip and its headroom); none when a
// clip may be tried. Under the service mutex.
std::optional<std::string> no_clip_reason(const service_t& s);

// The longest clip, in seconds, that fits now (0: none). Under the service mutex.
int longest_clip_seconds(const service_t& s);

// What a clip request finds when the ring holds nothing: "Nothing recorded yet", or why
// nothing can be recorded at all. Under the service mutex.
std::string nothing_recorded_text(const service_t& s);

// The locked bytes a clip of the request's frozen stretch will take. Under the service mutex.
std::uint64_t clip_need(const request_t& request);

// Before a clip's memory is locked: drops the ring's oldest chunks that nobody else holds
// while the locked bytes and `need` would pass what the system lets the engine lock, so the
// clip is not refused for memory the recording would give up a moment later anyway. Under the
// service mutex.
void make_room_for_clip(service_t& s, std::uint64_t need);

} // namespace rewind_track
