#pragma once
// Temporal layers of a shared encode (H.264 only): layer 0 carries a fraction of the frames and
// each layer above doubles the frame rate, so one encode feeds members of different speeds.
// The frame rate of a layer, the layer for a wanted rate, the bytes each layer carries, the
// plan of the encode's rate and each member's layer, a member's probe ceiling, the routing of
// packets by layer and the test for a missed frame. Values in, values out, but for the
// statistics that the fan-out thread updates under the encode's lock.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "video/video.h"

namespace webrtc_encodes {

inline constexpr std::int32_t max_layers = 4;
// The wanted layer of a member that receives every layer, whatever the layer count.
inline constexpr std::int32_t all_layers = 3;

// The bytes each layer of one encode carries, decayed per counted frame.
struct layer_stats_t {
  std::int32_t layer_count = 1; // of the last counted frame, 1..4
  std::int32_t samples = 0;     // frames counted since the last reset, at most 2 << layer_count
  std::array<double, max_layers> bytes{};

  // Counts one frame; key frames and frames without layers are not counted, and a change of
  // the layer count starts over.
  void add(std::int32_t layer, std::int32_t layers, std::uint64_t size, bool is_idr);
  std::int32_t layers() const;
  // The fraction of the encode's bytes that layers 0..n carry: measured once enough frames
  // were counted, else the model's.
  double share(std::int32_t n) const;
};

// One member, for planning.
struct member_rate_t {
  std::int32_t kbps = 0;           // what the member's link carries
  std::int32_t fps = 0;            // its frame-rate cap; 0 or less for none
  std::int32_t layer = all_layers; // its current wanted layer
};

struct layer_plan_t {
  std::int32_t kbps = 0;            // the encode's rate
  std::vector<std::int32_t> layers; // one wanted layer per member, in order; 3 for the top

  bool operator==(const layer_plan_t&) const = default;
};

// One member's routing state.
struct route_t {
  std::int32_t layer = 0; // the layer the member receives now
  std::int64_t last = -1; // frame index of the last packet forwarded to it; -1 for none
};

// The frame rate of layer out of layers at the encode rate fps; at least 1.
std::int32_t layer_fps(std::int32_t fps, std::int32_t layers, std::int32_t layer);
// The layer that gives wanted_fps (0 or less: every layer).
std::int32_t layer_for_fps(std::int32_t fps, std::int32_t layers, std::int32_t wanted_fps);
// How many layers to configure for a codec: the wish for H.264, else 1.
std::int32_t temporal_layers_for(std::int32_t codec, std::int32_t wanted);
// The encode's rate and each member's layer, at most max_kbps (0 or less: no maximum).
layer_plan_t plan_layers(std::span<const member_rate_t> members, std::int32_t fps,
                         const layer_stats_t& stats, std::int32_t max_kbps);
// How high a member receiving layer of an encode at encode_kbps may probe; 0 for no ceiling.
std::int32_t probe_ceiling_kbps(std::int32_t encode_kbps, const layer_stats_t& stats,
                                std::int32_t layer, std::int32_t fps_layer);
// Routes one packet for one member: the index of the member's previous packet when it is
// forwarded (-1 for none), nothing when it is not.
std::optional<std::int64_t> route(route_t& state, std::int32_t wanted_layer, bool paused,
                                  const video::packet_raw_t& packet);
// The viewer missed a frame before packet; last is the index of its previous frame. Reads
// the previous index the fan-out wrote (fanout_tag) when there is one.
bool frame_gap(std::optional<std::int64_t> last, const video::packet_raw_t& packet);

} // namespace webrtc_encodes
