#pragma once
// The coach's state machine: who takes part, what each may do, which marks exist and what
// each participant has been told. It owns no thread, clock, lock or socket: every call takes
// the steady time `now` and appends the messages to send to the caller's `out`, which the
// caller routes after the call. Not thread-safe; the coach service calls it under its mutex,
// and the link functions run under that mutex too.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "coach/coach_types.h"
#include "coach/coach_wire.h"
#include "platform/coach_scene.h"
#include "platform/input_types.h"

namespace coach {

using time_point_t = std::chrono::steady_clock::time_point;

// One participant's current view of the captured picture.
struct view_t {
  input::touch_port_t port;
  std::uint32_t generation = 0; // the source generation when the view was taken
};

// How the hub asks a participant's session about its state; each may be empty.
struct link_t {
  std::function<std::optional<view_t>()> view;
  std::function<std::size_t()> backlog;                  // bytes queued for reliable delivery
  std::function<bool(std::uint64_t moment_us)> may_view; // rewind access to a moment
};

// One message for one participant.
struct out_t {
  std::uint8_t to = 0;
  std::uint16_t type = 0;
  bool reliable = true; // false only for pointer batches
  std::vector<std::uint8_t> bytes;
};

struct bucket_t {
  double rate = 0.0;  // tokens per second
  double burst = 0.0; // capacity
  double tokens = 0.0;
  time_point_t last{}; // zero until first use

  bool take(time_point_t now, double cost);
};

// Where a frame point lands in a frame: its normalised place, whether there is one at all,
// and whether it lay inside the picture before clamping to its edge.
struct frame_point_t {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  bool valid = false;
  bool inside = false;
};

// Frame point (over the whole client frame) to desktop; nothing on the bars or without a
// usable port.
std::optional<platf::coach_point_t> frame_to_desktop(const input::touch_port_t& port, point_t p);
frame_point_t desktop_to_frame(const input::touch_port_t& port, platf::coach_point_t d);
// The port maps: frame and extents have a size and both scale factors are positive.
bool port_usable(const input::touch_port_t& port);

// What `request_draw` answers.
namespace request_result {
inline constexpr std::uint8_t recorded = 0;
inline constexpr std::uint8_t already_allowed = 1;
inline constexpr std::uint8_t too_soon = 2;
inline constexpr std::uint8_t coach_off = 3;
inline constexpr std::uint8_t refused = 4; // no such present participant, the host, not capable
} // namespace request_result

// Clear reasons on the wire.
namespace clear_reason {
inline constexpr std::uint8_t own = 0;
inline constexpr std::uint8_t all = 1;
inline constexpr std::uint8_t rights = 2;
inline constexpr std::uint8_t view = 3;
inline constexpr std::uint8_t left = 4;
inline constexpr std::uint8_t resync = 5;
} // namespace clear_reason

class hub_t {
public:
  struct participant_t {
    std::uint8_t id = 0;
    std::uint8_t colour = 0;
    identity_t identity;
    link_t link;
    bool present = false;
    bool sees = false;
    bool pointing = false;
    bool hidden = false;
    bool tool = false;
    std::uint8_t pending_mode = 0;
    bool mode_pending = false;
    time_point_t request_at{};
    bool asks_draw = false;
    time_point_t last_request_at{};
    bool requested_before = false;
    bool pointer_visible = false;
    bool pointer_rewind = false;
    std::uint16_t pointer_seq = 0;
    platf::coach_point_t pointer_pos;
    point_t rewind_point;
    std::uint32_t pointer_generation = 0;
    std::uint64_t pointer_time = 0;
    time_point_t pointer_at{};
    std::uint32_t pointer_revision = 0;
    time_point_t moved_at{};
    bool idle = false;
    std::uint16_t hide_count = 0;
    bucket_t pointer_bucket{60, 60, 60, {}};
    bucket_t ink_bucket{40, 40, 40, {}};
    bucket_t points_bucket{480, 480, 480, {}};
    bucket_t ping_bucket{4, 8, 8, {}};
    bucket_t clear_bucket{2, 2, 2, {}};
    bucket_t mode_bucket{2, 2, 2, {}};
    std::map<std::uint8_t, std::uint32_t> sent_revision;
    std::map<std::uint8_t, bool> sent_visible;
    time_point_t flushed_at{};
    bool flushed = false;
    std::deque<std::pair<time_point_t, std::uint64_t>> sent_log;
    bool choked = false;
    bool has_view = false;
    time_point_t left_at{};
    std::uint64_t dropped_rate = 0;
    std::uint64_t dropped_malformed = 0;
    std::uint64_t dropped_rights = 0;
  };

  struct stroke_t {
    std::uint8_t owner = 0;
    std::uint16_t stroke = 0;
    std::uint8_t style = 0;
    bool rewind = false;
    bool open = false;
    std::uint32_t generation = 0;
    std::uint64_t time = 0;
    std::vector<platf::coach_point_t> points; // live: canonical; a NaN pair is a gap
    std::vector<point_t> raw_points;          // rewind: as received
    time_point_t touched_at{};
    std::map<std::uint8_t, std::uint16_t> relayed; // per receiver, points sent
    std::map<std::uint8_t, bool> pen_up;           // per receiver, its line is interrupted
  };

  struct ping_state_t {
    std::uint8_t owner = 0;
    platf::coach_point_t pos; // canonical
    time_point_t at{};
  };

  hub_t();

  // Participants, rights and rosters.
  std::optional<std::uint8_t> join(const identity_t& identity, link_t link, time_point_t now,
                                   std::vector<out_t>& out);
  void update(std::uint8_t id, const identity_t& identity, time_point_t now,
              std::vector<out_t>& out);
  void leave(std::uint8_t id, time_point_t now, std::vector<out_t>& out);
  participant_t* find(std::uint8_t id);
  const participant_t* find(std::uint8_t id) const;
  std::optional<std::uint8_t> id_of(std::string_view key) const;
  std::optional<person_t> person(std::string_view key) const;
  bool can_point(const participant_t& p) const;
  bool can_draw(const participant_t& p) const;
  bool sees(const participant_t& p) const;
  std::uint8_t rights_of(const participant_t& p) const;
  std::uint8_t session_flags() const;
  void set_settings(const settings_t& settings, time_point_t now, std::vector<out_t>& out);
  void set_overlay_available(bool available, std::vector<out_t>& out);
  void set_host_name(std::string name);
  std::uint8_t request_draw(std::uint8_t id, time_point_t now, std::vector<out_t>& out);
  void clear_request(std::uint8_t id, time_point_t now, std::vector<out_t>& out);
  void on_mode(std::uint8_t id, std::span<const std::uint8_t> bytes, time_point_t now,
               std::vector<out_t>& out);
  void apply_mode(participant_t& p, std::uint8_t mode, time_point_t now, std::vector<out_t>& out);
  void set_hidden(std::uint8_t id, bool hidden);

  // The sender.
  void send(participant_t& p, std::uint16_t type, std::vector<std::uint8_t> bytes, bool reliable,
            time_point_t now, std::vector<out_t>& out);
  void send_rosters(std::vector<out_t>& out);
  std::uint64_t bytes_last_second(participant_t& p, time_point_t now);

  // Pointers, ink and pings.
  void on_pointer(std::uint8_t id, std::span<const std::uint8_t> bytes, time_point_t now,
                  std::vector<out_t>& out);
  void flush_pointers(participant_t& r, time_point_t now, std::vector<out_t>& out);
  void on_ink(std::uint8_t id, std::span<const std::uint8_t> bytes, time_point_t now,
              std::vector<out_t>& out);
  void host_stroke(std::uint16_t stroke, const std::vector<platf::coach_point_t>& points,
                   bool begin, bool end, time_point_t now, std::vector<out_t>& out);
  void set_host_cursor(std::optional<platf::coach_point_t> desktop, time_point_t now);
  stroke_t* open_stroke(std::uint8_t owner, std::uint16_t stroke);
  void end_owner_stroke(stroke_t& s, time_point_t now, std::vector<out_t>& out);
  void relay_stroke_points(stroke_t& s, std::size_t from, bool ended, time_point_t now,
                           std::vector<out_t>& out);
  void relay_stroke_to(stroke_t& s, participant_t& r, std::size_t from, bool ended,
                       std::uint16_t age, time_point_t now, std::vector<out_t>& out);
  void replay_to(participant_t& r, time_point_t now, std::vector<out_t>& out);
  void relay_ping(std::uint8_t owner, const ping_state_t& ping, std::uint8_t style,
                  time_point_t now, std::vector<out_t>& out);
  void relay_rewind_ping(std::uint8_t owner, const ink_t& ink, time_point_t now,
                         std::vector<out_t>& out);
  void enforce_caps();
  std::optional<platf::coach_point_t> to_canonical(const input::touch_port_t& port,
                                                   point_t p) const;
  frame_point_t from_canonical(const input::touch_port_t& port, platf::coach_point_t c) const;
  platf::coach_point_t live_to_canonical(platf::coach_point_t desktop) const;
  std::string toast_text(const std::string& name, std::uint64_t moment) const;
  bool rewind_ok(std::uint32_t epoch) const;

  // Tick, expiry and scene. The calls without a time in their natural form take `now` for
  // the receivers' traffic logs, so the hub never reads a clock.
  std::optional<time_point_t> tick(time_point_t now, std::vector<out_t>& out);
  platf::coach_scene_t scene(time_point_t now) const;
  void drop_marks(std::uint8_t who, bool include_rewind);
  void broadcast_clear(std::uint8_t who, std::uint8_t reason, std::uint8_t rewind, time_point_t now,
                       std::vector<out_t>& out);
  void clear_all(time_point_t now, std::vector<out_t>& out);
  void set_generation(std::uint32_t generation, time_point_t now, std::vector<out_t>& out);
  void set_rewind_epoch(std::optional<std::uint32_t> epoch, time_point_t now,
                        std::vector<out_t>& out);
  void set_shared_source(const shared_source_t& source);
  void set_host_marking(bool on, time_point_t now, std::vector<out_t>& out);
  bool marking_now(time_point_t now) const;
  bool update_marking(time_point_t now);
  bool expired(const stroke_t& s, time_point_t now) const;
  float stroke_alpha(const stroke_t& s, time_point_t now) const;

  // Host clock in microseconds, for toast texts only.
  void set_clock(std::function<std::uint64_t()> clock) { clock_ = std::move(clock); }

  // Read-only state for the service, the local API and tests.
  const settings_t& settings() const { return settings_; }
  const std::string& host_name() const { return host_name_; }
  bool overlay_available() const { return overlay_available_; }
  std::uint32_t generation() const { return generation_; }
  std::optional<std::uint32_t> rewind_epoch() const { return rewind_epoch_; }
  std::uint32_t roster_seq() const { return roster_seq_; }
  bool marking() const { return marking_; }
  bool host_marking() const { return host_marking_; }
  const std::map<std::uint8_t, participant_t>& participants() const { return participants_; }
  const std::deque<stroke_t>& strokes() const { return strokes_; }
  const std::deque<ping_state_t>& pings() const { return pings_; }
  const std::optional<std::pair<std::string, time_point_t>>& toast() const { return toast_; }
  const shared_source_t& shared_source() const { return shared_source_; }
  std::uint32_t host_revision() const { return host_revision_; }

private:
  platf::coach_point_t reference_origin(const input::touch_port_t& port) const;
  void hide_pointer(participant_t& p);
  void recompute_marking(time_point_t now, std::vector<out_t>& out);
  void relay_end_to_others(stroke_t& s, time_point_t now, std::vector<out_t>& out);
  void append_clear(participant_t& r, const clear_t& clear, time_point_t now,
                    std::vector<out_t>& out);
  bool flush_due(participant_t& r, time_point_t now);
  void erase_oldest(std::uint8_t owner, bool rewind);

  std::function<std::uint64_t()> clock_;
  settings_t settings_;
  std::string host_name_ = "Host";
  bool overlay_available_ = false;
  std::uint32_t generation_ = 1;
  std::optional<std::uint32_t> rewind_epoch_;
  std::uint32_t roster_seq_ = 0;
  std::map<std::uint8_t, participant_t> participants_;
  std::deque<stroke_t> strokes_;
  std::deque<ping_state_t> pings_;
  shared_source_t shared_source_;
  platf::coach_point_t origin_;
  platf::coach_point_t host_pos_;
  bool host_present_ = false;
  time_point_t host_moved_at_{};
  std::uint32_t host_revision_ = 0;
  bool host_idle_ = false;
  bool host_marking_ = false;
  bool marking_ = false;
  std::optional<std::pair<std::string, time_point_t>> toast_;
};

} // namespace coach
