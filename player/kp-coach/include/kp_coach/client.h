#pragma once
// The coach client of one stream: the shared pointing and drawing overlay as this Player
// takes part in it. This Player does not take part yet: the client never takes the mouse,
// keeps no tool and sends nothing, so the window and the input handler can already call it
// wherever a stream has one.

#include <cstdint>
#include <memory>
#include <mutex>

// The host's coach messages as the connection reads them; the client only passes them by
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

// How the client reaches the host. Each call returns below 0 on failure.
class Sender {
public:
  virtual ~Sender() = default;
  virtual std::int32_t pointer(std::uint8_t visible, std::uint16_t sequence, std::uint16_t x, std::uint16_t y,
                               std::uint64_t stamp) = 0;
  virtual std::int32_t ink(const gs_session::tallowfen::CoachInk& stroke) = 0;
  virtual std::int32_t mode(std::uint8_t mode) = 0;
  virtual std::int32_t request(std::uint8_t kind) = 0;
};

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
};

// In logical points: where the video is drawn, and the whole host frame it shows.
struct Rects {
  Rect video;
  Rect frame;
};

struct Status {
  bool enabled = false;           // the host offers the coach on this stream
  bool available = false;         // the overlay can be used here
  std::uint8_t local_member = 0;  // compared with each pointer entry's member id
  std::uint8_t tool = tool::none;
};

class Client {
public:
  static std::shared_ptr<Client> create() { return std::shared_ptr<Client>(new Client()); }

  void start(bool enabled, std::shared_ptr<Sender> sender, std::uint64_t now_ms);
  void stop();

  void set_tool(std::uint8_t tool, std::uint64_t now_ms);
  std::uint8_t tool() const;
  bool owns_mouse() const;
  void clear_mine(std::uint64_t now_ms);
  void request_draw(std::uint64_t now_ms);
  void set_relative_capture(bool on);

  // True when the coach took the press or release.
  bool mouse_down(const Rects& rects, std::int32_t frame_width, std::int32_t frame_height, Sender* sender,
                  std::uint64_t now_ms, double x, double y);
  bool mouse_up(const Rects& rects, std::int32_t frame_width, std::int32_t frame_height, Sender* sender,
                std::uint64_t now_ms, double x, double y);
  void mouse_move(const Rects& rects, std::int32_t frame_width, std::int32_t frame_height, Sender* sender,
                  std::uint64_t now_ms, double x, double y);
  void mouse_leave(std::uint64_t now_ms);

  void receive_roster(const gs_session::tallowfen::CoachRoster& roster, std::uint64_t now_ms);
  void receive_pointers(const gs_session::tallowfen::CoachPointers& pointers, std::uint64_t now_ms);
  void receive_ink(const gs_session::tallowfen::CoachInkRelay& stroke, std::uint64_t now_ms);
  void receive_clear(const gs_session::tallowfen::CoachClear& clear, std::uint64_t now_ms);

  Status status() const;

private:
  Client() = default;

  mutable std::mutex mutex_;
  bool enabled_ = false;
};

} // namespace kp_coach::client
