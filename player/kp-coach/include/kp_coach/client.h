#pragma once
// The coach client of one stream: the second player's side of the shared pointing and drawing
// overlay. It keeps the roster, the local tool, pointer and strokes and the other people's
// marks; turns mouse input into coach messages; applies the host's messages; lets marks fade
// on time and describes what is drawn as a scene. It never touches the network or the window.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kp_coach/scene.h"

// The host's coach messages as the connection reads them; the client only takes them by
// reference, so the input devices below the connection can hold a client too.
namespace gs_session::tallowfen {
struct CoachRoster;
struct CoachPointers;
struct CoachInkRelay;
struct CoachClear;
struct CoachInk;
} // namespace gs_session::tallowfen

namespace kp_coach::client {

namespace tool {
inline constexpr std::uint8_t none = 0;
inline constexpr std::uint8_t point = 1;
inline constexpr std::uint8_t draw = 2;
} // namespace tool

struct RosterEntry {
  std::string name;
  std::uint8_t id = 0;
  std::uint8_t colour = 0;
  std::uint8_t rights = 0;
  std::uint8_t role = 0; // 0 host, 1 owner, 2 friend, 3 guest
};

using Person = RosterEntry;

struct Roster {
  std::vector<RosterEntry> entries;
  std::uint32_t seq = 0;
  std::uint16_t hold = 0; // units of 100 ms
  std::uint8_t flags = 0; // session flags
  std::uint8_t you = 0;   // the local participant's id
};

// The roster as the connection decoded it, read by the meaning of each field.
Roster roster_of(const gs_session::tallowfen::CoachRoster& decoded);

struct Status {
  std::vector<Person> people;
  bool available = false;
  bool can_point = false;
  bool can_draw = false;
  bool session_draws = false;
  bool asks_draw = false;
  bool needs_absolute_pointer = false;
  bool has_own_marks = false;
  std::uint8_t tool = tool::none;
  std::uint8_t you = 0;
};

// How the client reaches the host. Each call returns below 0 when the message was not sent;
// the client ignores the result.
class Sender {
public:
  virtual ~Sender() = default;
  virtual std::int32_t pointer(std::uint8_t flags, std::uint16_t seq, std::uint16_t x, std::uint16_t y,
                               std::uint64_t stamp) = 0;
  virtual std::int32_t ink(const gs_session::tallowfen::CoachInk& message) = 0;
  virtual std::int32_t mode(std::uint8_t flags) = 0;
  virtual std::int32_t request(std::uint8_t kind) = 0;
};

// One message queued under the client's lock and sent once it is released.
namespace outgoing {
struct Pointer {
  std::uint8_t flags = 0;
  std::uint16_t seq = 0;
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::uint64_t stamp = 0;
};
struct Ink {
  std::vector<WirePoint> points; // at most 32
  std::uint64_t stamp = 0;
  std::uint64_t zero = 0; // the view generation and rewind epoch, never known here
  std::uint16_t stroke = 0;
  std::uint16_t offset = 0;
  std::uint8_t kind = 0;
  std::uint8_t flags = 0;
  std::uint8_t style = 0;
};
struct Mode {
  std::uint8_t flags = 0;
};
struct Request {
  std::uint8_t kind = 0;
};
} // namespace outgoing

using Outgoing = std::variant<outgoing::Pointer, outgoing::Ink, outgoing::Mode, outgoing::Request>;
using Sends = std::vector<std::pair<std::shared_ptr<Sender>, Outgoing>>;

// Calls the matching sender operation for each pair in order. Never under the client's lock,
// so a sender may block or call back into the client.
void run_sends(Sends sends);

// Ramer-Douglas-Peucker over the points taken as pixels of the video frame.
std::vector<WirePoint> simplify(const std::vector<WirePoint>& points, std::uint32_t frame_width,
                                std::uint32_t frame_height, double tolerance);

struct State;

class Client {
public:
  static std::shared_ptr<Client> create() { return std::shared_ptr<Client>(new Client()); }
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void start(bool enabled, std::shared_ptr<Sender> sender, std::uint64_t now);
  void stop();
  bool enabled() const;

  std::uint8_t tool() const;
  std::uint8_t set_tool(std::uint8_t wanted, std::uint64_t now);
  bool owns_mouse() const;

  // True when the coach took the event.
  bool mouse_down(const Layout& layout, std::uint32_t frame_width, std::uint32_t frame_height, double x, double y,
                  std::uint64_t stamp, std::uint64_t now);
  bool mouse_move(const Layout& layout, std::uint32_t frame_width, std::uint32_t frame_height, double x, double y,
                  std::uint64_t stamp, std::uint64_t now);
  bool mouse_up(const Layout& layout, std::uint32_t frame_width, std::uint32_t frame_height, double x, double y,
                std::uint64_t stamp, std::uint64_t now);
  void mouse_leave();
  void set_relative_capture(bool on);
  void set_ui_scale(double scale);
  void set_reduced_motion(bool on);

  void receive_roster(const Roster& roster, std::uint64_t now);
  void receive_pointers(const gs_session::tallowfen::CoachPointers& pointers, std::uint64_t now);
  void receive_ink(const gs_session::tallowfen::CoachInkRelay& relay, std::uint64_t now);
  void receive_clear(const gs_session::tallowfen::CoachClear& clear);

  bool request_draw(std::uint64_t now);
  void clear_mine(std::uint64_t now);

  void tick(std::uint64_t now);
  // When tick is next needed; 0 for no need.
  std::uint64_t next_tick_ms(std::uint64_t now) const;

  Scene scene(const Layout& layout, std::uint32_t frame_width, std::uint32_t frame_height, std::uint64_t now,
              double scale);
  void apply_marks_mode(Scene& scene, std::uint64_t now) const;

  Status status() const;

  // Grows whenever something status reports may have changed.
  std::uint32_t revision() const { return revision_.load(); }
  // Set by the connection's listener when a message arrives: true when it was clear, so that
  // only the first one wakes the window loop. The view clears it when it updates.
  bool set_wake() { return wake_.exchange(1) == 0; }
  void clear_wake() { wake_.store(0); }

private:
  Client();

  mutable std::mutex mutex_;
  std::unique_ptr<State> state_;
  std::atomic<std::uint32_t> revision_{0};
  std::atomic<std::uint8_t> wake_{0};
};

} // namespace kp_coach::client
