#pragma once
// Bitrate bands by picture height, the wire overhead of a stream, the budget settings, and the
// choice of a picture size, frame rate and bitrate for a number of kilobits per second. All
// bitrates are whole kbps; rounding is to nearest with halves away from zero.

#include <array>
#include <cstdint>

#include "budget/stream_budget_vocabulary.h"

namespace stream_budget {

struct ladder_row_t {
  int height;
  int low_kbps;
  int high_kbps;
};

// H.264 at 60 frames per second and a 16:9 picture.
inline constexpr std::array<ladder_row_t, 6> LADDER{{{360, 1000, 3000},
                                                     {540, 2500, 6000},
                                                     {720, 4000, 10000},
                                                     {1080, 8000, 20000},
                                                     {1440, 16000, 35000},
                                                     {2160, 30000, 60000}}};
// Indexed by codec: H.264, HEVC, AV1.
inline constexpr std::array<double, 3> CODEC_FACTOR{1.0, 0.7, 0.6};

// Rounds to nearest, halves away from zero, held within the range of int.
int round_kbps(double value);
// The smaller of two limits, where 0 or less means none.
int min_pos(int a, int b);

struct band_t {
  int low_kbps = 0;
  int high_kbps = 0;
};

struct want_t {
  int height = 0;
  int fps = 0;
  int codec = 0; // held within 0..2 where used
  goal_e goal = goal_e::balanced;
  double aspect = 0.0; // width / height; 0 or less counts as 16:9
};

struct pick_t {
  int height = 0;
  int fps = 0;
  int kbps = 0;
  bool fits = false; // false: nothing fitted and these are the fallback
};

// How much more a stream puts on the wire than its encoder produces.
struct overhead_t {
  double factor = 1.0;
  double frame_bits = 0.0; // wire bits added per frame

  int encoded_kbps(int wire_kbps, int fps) const;
  int wire_kbps(int encoded_kbps, int fps) const;
};

overhead_t default_overhead(kind_e kind);

struct settings_t {
  bool remote_limit = false;
  int lan_ceiling_kbps = 150000;
  int remote_ceiling_kbps = 50000;
  int share_percent = 60;
  int reserve_kbps = 5000;

  bool limits(path_e path) const;
  int ceiling(path_e path) const;
};

band_t band(int height, int fps, int codec, double aspect);
// The best rung whose band fits kbps.
pick_t pick(const want_t& want, int kbps);
// The same with the budget given on the wire, converted per candidate frame rate.
pick_t pick(const want_t& want, int wire_kbps, const overhead_t& overhead, int cap_kbps);
// The encoded bitrate to advertise to a client that runs the plain pick itself, so that it
// lands on the rung the overhead-aware pick chose.
int advice_kbps(const want_t& want, int wire_kbps, const overhead_t& overhead, int cap_kbps);
// What of an upload capacity the streams may use.
int usable_kbps(int capacity_kbps, const settings_t& settings);

} // namespace stream_budget
