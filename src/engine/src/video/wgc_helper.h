#pragma once
// Codec and bookkeeping for a capture-helper process reached over a byte stream: framed
// binary messages, an incremental reader, the helper's restart policy and the three frame
// slots it fills. No I/O and no system calls: callers move the bytes and start or stop the
// process. Nothing on macOS uses it; the frame format is shared with the helper.
//
// Frame: u32 body length (at most 65536), u16 type (1-9), u16 zero, body. Little-endian.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace wgc_helper {

enum class type_e : std::uint16_t {
  hello = 1,
  query = 2,
  query_reply = 3,
  start = 4,
  started = 5,
  frame = 6,
  cursor = 7,
  stop = 8,
  closed = 9,
};

constexpr std::size_t header_size = 8;
constexpr std::size_t max_body_size = 65536;
constexpr std::size_t max_query_items = 4096;
constexpr std::size_t slot_count = 3;

// What each field means belongs to the helper; these records fix positions, widths and the
// accepted ranges. Raw integers (not bool) so that an out-of-range value can be represented
// and refused.

// From the helper. [2] not 0; [10] 0 or 1.
struct hello_t {
  std::uint16_t version = 0;
  std::uint32_t process_id = 0;
  std::uint32_t capabilities = 0;
  std::uint8_t flag = 0;
};

// To the helper: at most 4096 items.
struct query_t {
  std::uint32_t request_id = 0;
  std::vector<std::uint64_t> items;
};

// From the helper: at most 4096 answers, each 0 or 1.
struct query_reply_t {
  std::uint32_t request_id = 0;
  std::vector<std::uint8_t> answers;
};

// To the helper. stream not 0; kind 1 or 2; target not 0; format 10 or 87; cursor 0 or 1.
struct start_t {
  std::uint32_t stream = 0;
  std::uint8_t kind = 0;
  std::uint64_t target = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t format = 0;
  std::uint8_t cursor = 0;
};

// From the helper. width and height 2-16384; format 10 or 87; exactly three slot values,
// none 0.
struct started_t {
  std::uint32_t stream = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t format = 0;
  std::vector<std::uint64_t> slots;
};

// From the helper. slot 0-2; width and height at most 16384.
struct frame_t {
  std::uint32_t stream = 0;
  std::uint32_t slot = 0;
  std::uint64_t sequence = 0;
  std::uint64_t timestamp = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// To the helper. visible 0 or 1.
struct cursor_t {
  std::uint32_t stream = 0;
  std::uint8_t visible = 0;
};

// To the helper.
struct stop_t {
  std::uint32_t stream = 0;
};

// From the helper. reason 1-4.
struct closed_t {
  std::uint32_t stream = 0;
  std::uint8_t reason = 0;
  std::uint32_t code = 0;
};

// In type order: type = index + 1.
using message_t = std::variant<hello_t, query_t, query_reply_t, start_t, started_t, frame_t,
                               cursor_t, stop_t, closed_t>;

type_e type_of(const message_t& message);
// True for the types the helper sends (1, 3, 5, 6, 9).
bool from_helper(type_e type);
// The whole frame, or empty when the message breaks a constraint or is too large.
std::vector<std::uint8_t> encode(const message_t& message);
// Empty for an unknown type, a body of the wrong size or a broken constraint.
std::optional<message_t> decode(std::uint16_t type, std::span<const std::uint8_t> body);

// Splits a byte stream into messages of one direction. The first malformed frame breaks it
// for good; the caller then drops the connection.
class stream_reader_t {
public:
  explicit stream_reader_t(bool from_helper) : from_helper_{from_helper} {}

  void feed(std::span<const std::uint8_t> bytes);
  // The next whole message, or empty when more bytes are needed or the reader is broken.
  std::optional<message_t> next();
  bool broken() const { return broken_; }

private:
  bool from_helper_;
  bool broken_ = false;
  std::vector<std::uint8_t> buffer_;
  std::size_t consumed_ = 0;
};

using time_point_t = std::chrono::steady_clock::time_point;

// What the caller sees now.
struct observation_t {
  time_point_t now;
  std::uint32_t wanted_id = 0;
  bool wanted = false;
  std::string wanted_target;
  bool running = false;
  std::uint32_t running_id = 0;
  std::string running_target;
};

// Restart policy: quick failures back off 1, 2, 4, 8, 16 then 30 seconds; a run of a minute or
// more starts the count afresh.
class supervisor_t {
public:
  enum decision_e : int {
    leave = 0,
    start = 1,
    stop = 2,
  };

  int decide(const observation_t& obs) const;
  void on_started(time_point_t t);
  void on_ended(time_point_t t, bool requested);

  std::int32_t failures = 0;
  time_point_t started_at{}; // zero when no helper runs
  time_point_t next_start{}; // zero when a start may come at any time
};

// The three slots the helper fills: which frames are announced, which one the consumer holds.
class frame_slots_t {
public:
  bool announce(const frame_t& frame);
  // The newest pending frame (its slot becomes the held slot); the slots of the older pending
  // frames go into `back`, oldest first, for the caller to hand back to the helper.
  std::optional<frame_t> take_newest(std::vector<std::uint32_t>& back);
  void release(std::uint32_t slot);
  bool pending() const { return !pending_frames.empty(); }

  std::vector<frame_t> pending_frames; // oldest first
  std::uint32_t held_slot = 0;
  bool holding = false;
  std::uint64_t last_sequence = 0;
  bool has_last = false;
};

} // namespace wgc_helper
