#pragma once
// Scripted-time scenarios over the coach hub: participants made with given frames through
// fake links whose view, backlog and rewind access the case changes as it goes.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "coach_service/coach_hub.h"

namespace coach_test {

using namespace std::chrono_literals;
using bytes_t = std::vector<std::uint8_t>;

// A picture of `pic_w` x `pic_h` frame pixels inside a `frame_w` x `frame_h` frame (bars
// split evenly), showing the desktop area at `origin` scaled by `scale` desktop points per
// frame pixel.
struct frame_t {
  int frame_w = 1920;
  int frame_h = 1080;
  int pic_w = 1920;
  int pic_h = 1080;
  double scale = 1.0;
  int origin_x = 0;
  int origin_y = 0;
};

input::touch_port_t make_port(const frame_t& f);

// What a participant's session answers; the case may change it at any time.
struct session_t {
  std::optional<coach::view_t> view;
  std::size_t backlog = 0;
  bool rewind_access = true;
  std::vector<std::uint64_t> asked_moments;
};

class coach_hub_test : public ::testing::Test {
protected:
  coach::hub_t hub;
  coach::time_point_t now = coach::time_point_t{} + 1000s;
  std::vector<coach::out_t> out;
  std::map<std::uint8_t, std::shared_ptr<session_t>> sessions;

  // Joins a participant seeing `frame` (no view when nullopt); its id.
  std::uint8_t join(const std::string& name, std::optional<frame_t> frame = frame_t{},
                    bool allowed = true, bool capable = true);
  coach::identity_t identity(const std::string& name, bool allowed = true,
                             bool capable = true) const;
  void advance(std::chrono::nanoseconds d) { now += d; }

  // Messages of a type sent to one participant since the last take; they leave `out`.
  std::vector<coach::out_t> take(std::uint8_t to, std::uint16_t type);
  std::vector<coach::pointers_t> pointers_to(std::uint8_t to);
  std::vector<coach::ink_relay_t> relays_to(std::uint8_t to);
  std::vector<coach::clear_t> clears_to(std::uint8_t to);
  std::vector<coach::roster_t> rosters_to(std::uint8_t to);

  void pointer(std::uint8_t id, coach::point_t at, std::uint8_t flags = 1, std::uint16_t seq = 1,
               std::uint32_t epoch = 0, std::uint64_t time = 0);
  void ink(std::uint8_t id, const coach::ink_t& piece);
  void mode(std::uint8_t id, std::uint8_t flags);
  void tick() { hub.tick(now, out); }
};

// A stroke piece of `points` normalised points.
coach::ink_t stroke_piece(std::uint16_t stroke, std::uint16_t offset, std::uint8_t flags,
                          std::vector<coach::point_t> points);

// Pixel x (or y) of a frame of `size` to its normalised value, and back.
std::uint16_t norm(double v, double size);
// A point given in pixels of a 1920x1080 frame.
coach::point_t px(double x, double y);

} // namespace coach_test
