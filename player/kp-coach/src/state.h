#pragma once
// The coach client's state and the steps its operations share. Everything here runs under
// the client's lock and only queues messages; the client sends them after unlocking.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "kp_coach/client.h"

namespace kp_coach::client {

// A token bucket: a rate per second, a burst and the time of the last refill.
struct Bucket {
  double rate = 0;
  double burst = 0;
  double tokens = 0;
  std::uint64_t last = 0;

  Bucket(double per_second, double most) : rate(per_second), burst(most), tokens(most) {}
  void refill(std::uint64_t now);
  // Refills, then takes one token when there is one.
  bool take(std::uint64_t now);
};

struct Stroke {
  std::vector<std::vector<WirePoint>> segments; // never empty
  std::uint64_t point_count = 0;
  std::uint64_t time = 0; // 0 while open, the end time once closed
  std::uint16_t id = 0;
  bool open = true;
  bool local = false;
  std::uint8_t owner = 0;
  std::uint8_t style = 0;
};

struct RemotePointer {
  std::uint64_t last_seen = 0;
  std::uint64_t hidden_at = 0;
  std::uint64_t moved_at = 0;
  std::uint64_t idle_since = 0;
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::uint16_t seq = 0;
  std::uint8_t id = 0;
  std::uint8_t flags = 0;
};

struct Ping {
  std::uint64_t time = 0;
  WirePoint point;
  std::uint8_t owner = 0;
};

// A stroke relayed from someone else keeps at most this many points, as the host's own
// strokes do; a faulty host must not grow the player's memory without bound.
inline constexpr std::uint64_t relayed_stroke_points = 1024;
inline constexpr std::size_t local_stroke_points = 1024;
inline constexpr std::size_t strokes_per_owner = 32;
inline constexpr std::size_t ink_piece_points = 32;

struct State {
  // Connection.
  bool enabled = false;
  std::shared_ptr<Sender> sender;

  // Roster.
  bool roster_received = false;
  std::vector<RosterEntry> entries;
  std::uint8_t session_flags = 0;
  std::uint8_t you = 0;
  std::uint16_t hold = 40;
  std::uint32_t roster_seq = 0;
  bool host_sends_idle = false;

  // Tool.
  std::uint8_t tool = tool::none;
  std::uint8_t last_mode = 255;
  bool mode_pending = false;

  // Local pointer.
  WirePoint position;
  bool shown = false;
  bool update_pending = false;
  std::uint16_t pointer_seq = 0;
  std::uint64_t last_pointer = 0;
  std::uint64_t pointer_stamp = 0;
  bool button_down = false;
  bool relative_capture = false;

  // Local stroke.
  bool drawing = false;
  bool stroke_open = false;
  bool ending = false;
  std::uint16_t stroke_id = 0;
  std::vector<WirePoint> unsent;
  std::optional<WirePoint> last_sent;
  std::uint64_t points_sent = 0;
  std::uint64_t last_ink = 0;
  std::uint64_t stroke_stamp = 0;
  std::uint32_t frame_width = 0;
  std::uint32_t frame_height = 0;

  // Drawing request.
  bool request_pending = false;
  bool asked_before = false;
  std::uint64_t last_request = 0;

  // Marks.
  std::vector<Stroke> strokes;
  std::vector<RemotePointer> pointers;
  std::vector<Ping> pings;

  Bucket ink_bucket{480, 64};
  Bucket ping_bucket{4, 8};
  Bucket clear_bucket{2, 2};
  Bucket mode_bucket{2, 2};

  // Display settings, kept across reset.
  double ui_scale = 1.0;
  bool reduced_motion = false;

  void reset();
  void expire(std::uint64_t now);
  // Grants the wanted tool as far as the session and rights allow; true when it changed.
  bool apply_tool(std::uint8_t wanted, std::uint64_t now, Sends& sends);
  void send_mode(std::uint64_t now, Sends& sends);
  void send_pointer(std::uint64_t now, Sends& sends);
  void hide_pointer(Sends& sends);
  // Sends the pointer now, or leaves it to tick when the last message is too recent.
  void pointer_moved(std::uint64_t now, Sends& sends);
  std::optional<WirePoint> wire(const Layout& layout, std::uint32_t fw, std::uint32_t fh, double x,
                                double y) const;
  void add_stroke(Stroke stroke);
  std::optional<std::size_t> local_stroke() const;
  // Lifts the pen: closes the local stroke at `at` and flushes what can go.
  void end_stroke(std::uint64_t at, Sends& sends);
  void flush_ink(std::uint64_t now, bool force, Sends& sends);
  void push(Sends& sends, Outgoing message) const;

  const RosterEntry* entry(std::uint8_t id) const;
  std::uint8_t local_rights() const;
  bool can_point() const;
  bool can_draw() const;
  std::uint32_t colour_of(std::uint8_t id) const;
  RemotePointer* pointer_of(std::uint8_t id);
  const RemotePointer* pointer_of(std::uint8_t id) const;
};

// Milliseconds from `from` to `to`, 0 when `to` is not later.
inline std::uint64_t since(std::uint64_t to, std::uint64_t from) { return to > from ? to - from : 0; }

} // namespace kp_coach::client
