#pragma once
// The service's records of viewers, clip requests and clips. Guarded by the service mutex.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <rewind_proto/rewind_proto.h>

#include "rewind/rewind_locked.h"
#include "rewind/rewind_mp4.h"
#include "rewind/rewind_ring.h"
#include "rewind/rewind_track.h"
#include "rewind/rewind_wire.h"

namespace rewind_track {

using steady_time_t = std::chrono::steady_clock::time_point;

// One media fetch of a browser viewer, as the page message carried it.
struct fetch_t {
  std::uint32_t epoch = 0;
  std::uint64_t time_us = 0;
  std::uint8_t count = 1;
  std::uint8_t rendition = 2;
  std::uint8_t flags = 0; // bit 0: one key frame only
};

// One item of a viewer's outgoing queue. Recorded media only ever sits in locked memory,
// so the bytes are a locked buffer, wiped when the item goes.
struct outgoing_t {
  secure_buffer_t bytes;
  bool keep_on_new_epoch = false; // a message, delivered through `message`
  bool keep_on_live = false;      // a piece of a delivered clip
};

struct viewer_state_t {
  viewer_info_t info;
  viewer_sink_t sink;
  mode_e mode = mode_e::live;
  std::uint8_t asked_mode = 0;
  std::uint16_t speed = 100;
  std::uint32_t asked_epoch = 0;
  std::uint64_t position_us = 0;
  std::uint32_t position_tag = 0;
  bool subscribed = false;
  std::uint32_t piece_seq = 0;
  // rendition, size generation, epoch of the last initialisation segment sent
  std::optional<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> sent_format;
  std::uint64_t last_fetch_us = 0;
  std::deque<fetch_t> fetches;
  std::deque<outgoing_t> outgoing;
  double credit_bytes = 0;
  steady_time_t last_pace{};
  std::int32_t pace_kbps = 0;
  std::vector<std::uint8_t> last_state;
  steady_time_t last_state_at{};
  std::deque<steady_time_t> clip_asks_at;
  steady_time_t declined_at{};
  bool declined = false;
  bool cleared = false;
};

// A viewer's clip message held back until the sound of the picture its request ends at is in
// the ring, or until `until`; the viewer's later clip messages are held behind it.
struct held_clip_message_t {
  std::string viewer;
  page_message_t message; // a request's end_us no later than the newest picture at arrival
  steady_time_t until{};
};

// The sound a request froze is locked memory beside the ring's until the request goes, wherever
// it has been moved to meanwhile (the request table, a clip being made, a cloud part being
// built): its bytes are counted in one process-wide tally, which the ring's room leaves aside.
class sound_tally_t {
public:
  sound_tally_t() = default;
  explicit sound_tally_t(std::uint64_t bytes) : bytes_{bytes} { tally().fetch_add(bytes); }
  sound_tally_t(sound_tally_t&& other) noexcept : bytes_{std::exchange(other.bytes_, 0)} {}
  sound_tally_t& operator=(sound_tally_t&& other) noexcept {
    if (this != &other) {
      tally().fetch_sub(bytes_);
      bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
  }
  ~sound_tally_t() { tally().fetch_sub(bytes_); }

  // The locked bytes every request's frozen sound holds now.
  static std::uint64_t frozen() { return tally().load(); }

private:
  static std::atomic<std::uint64_t>& tally() {
    static std::atomic<std::uint64_t> bytes{0};
    return bytes;
  }
  std::uint64_t bytes_ = 0;
};

// A clip request: a viewer's, waiting for the host or being completed, or the host's own.
struct request_t {
  std::string id;
  std::string viewer; // empty for the host's own requests
  std::string guest_id;
  std::string name;
  std::uint16_t tag = 0;
  std::uint64_t start_us = 0;
  std::uint64_t end_us = 0;
  steady_time_t created{};
  std::vector<std::shared_ptr<chunk_t>> chunks;
  std::vector<audio_ref_t> audio;
  secure_buffer_t audio_bytes;
  sound_tally_t audio_tally; // audio_bytes' capacity, in the tally of frozen sound
  std::vector<std::uint8_t> audio_config;
  std::vector<std::shared_ptr<chunk_t>> low_chunks;
  std::string cloud_clip; // not empty exactly for a cloud clip part request
  std::uint32_t part_index = 0;
  std::uint8_t audience = 0;
  std::uint16_t expire_days = 0;
  std::string account;
};

struct clip_t {
  std::string id;
  std::string name;
  std::string guest;
  std::string guest_name;
  std::uint32_t duration_ms = 0;
  std::uint64_t bytes = 0;
  std::int64_t created_unix_ms = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t fps = 0;
  std::int32_t kbps = 0;
  std::string quality;
  std::string codecs;
  bool has_sound = false;
  steady_time_t hold_until{};
  bool held = false;
  secure_buffer_t mp4;
  secure_buffer_t keyframe_bytes;
  std::vector<frame_ref_t> keyframes;
  std::vector<std::uint8_t> sps;
  std::vector<std::uint8_t> pps;
  std::string file;
  std::vector<std::uint8_t> audio_config;
  std::uint64_t start_us = 0;
  std::uint64_t end_us = 0;
  rewind_mp4::layout_t layout;
  std::string title;
  std::string source;
  std::string requester;
  bool trimmed_by_requester = false;
  // Work that reads `mp4` or `keyframe_bytes` outside the service mutex (a trim, a share).
  // While there is any, releasing the memory moves the bytes here, where they stay, wiped at
  // the end, until it is done (unpin_clip).
  std::uint32_t readers = 0;
  std::vector<secure_buffer_t> retired;
};

// How a clip request stands, as viewers are told; the players read the same names.
using rewind_proto::clip_status_e;

} // namespace rewind_track
