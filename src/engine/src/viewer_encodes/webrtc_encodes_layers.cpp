#include "viewer_encodes/webrtc_encodes_layers.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace webrtc_encodes {
namespace {

// Which codecs may be coded with temporal layers, by codec number: only H.264.
constexpr std::array<std::uint8_t, 3> layered_codecs{1, 0, 0};
// Per counted frame, so old frames fade out over a few seconds of video.
constexpr double byte_decay = 0.985;
// Headroom a member needs to climb to a higher layer, and the probe allowances.
constexpr double climb_headroom = 1.15;
constexpr double probe_headroom = 1.25;

std::int32_t clamp_layers(std::int32_t layers) {
  return std::clamp(layers, 1, max_layers);
}

// A rate in double precision as an int32, so an absurd input cannot overflow the conversion.
std::int32_t to_kbps(double kbps) {
  constexpr double low = std::numeric_limits<std::int32_t>::min();
  constexpr double high = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::clamp(kbps, low, high));
}

// The share of layers 0..k when frames of L layers carry bytes as the encoder's rate model
// expects: layer 0 weighs L, layer i weighs 2^(i-1) * (L - i).
double model_share(std::int32_t layers, std::int32_t k) {
  double part = 0.0;
  double whole = 0.0;
  for (std::int32_t i = 0; i < layers; ++i) {
    const double weight = i == 0 ? layers : std::ldexp(1.0, i - 1) * (layers - i);
    whole += weight;
    if (i <= k) {
      part += weight;
    }
  }
  return part / whole;
}

} // namespace

std::int32_t layer_fps(std::int32_t fps, std::int32_t layers, std::int32_t layer) {
  const auto top = clamp_layers(layers) - 1;
  return std::max(fps >> (top - std::clamp(layer, 0, top)), 1);
}

std::int32_t layer_for_fps(std::int32_t fps, std::int32_t layers, std::int32_t wanted_fps) {
  const auto top = clamp_layers(layers) - 1;
  if (wanted_fps <= 0) {
    return top;
  }
  if (layers < 2) {
    return 0;
  }
  if (wanted_fps >= std::max(fps, 1)) {
    return top;
  }
  if (layers == 2) {
    return 0;
  }
  if (wanted_fps >= std::max(fps >> 1, 1)) {
    return top - 1;
  }
  if (layers == 3) {
    return 0;
  }
  return wanted_fps >= std::max(fps >> 2, 1) ? top - 2 : 0;
}

std::int32_t temporal_layers_for(std::int32_t codec, std::int32_t wanted) {
  const bool layered = codec >= 0 && static_cast<std::size_t>(codec) < layered_codecs.size() &&
                       layered_codecs[static_cast<std::size_t>(codec)] != 0;
  return layered ? std::max(wanted, 1) : 1;
}

void layer_stats_t::add(std::int32_t layer, std::int32_t layers, std::uint64_t size, bool is_idr) {
  const auto n = clamp_layers(layers);
  if (n != layer_count) {
    layer_count = n;
    samples = 0;
    bytes.fill(0.0);
  }
  // A key frame is far larger than the layer it sits in usually carries.
  if (is_idr || layers < 2) {
    return;
  }
  for (auto& b : bytes) {
    b *= byte_decay;
  }
  bytes[static_cast<std::size_t>(std::clamp(layer, 0, n - 1))] += static_cast<double>(size);
  samples = std::min(samples + 1, 2 << n);
}

std::int32_t layer_stats_t::layers() const {
  return layer_count;
}

double layer_stats_t::share(std::int32_t n) const {
  const auto count = layer_count;
  if (count < 2 || n >= count - 1) {
    return 1.0;
  }
  const auto k = std::max(n, 0);
  if (samples >= 4 << (count - 1)) {
    double total = 0.0;
    double part = 0.0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      total += bytes[i];
      if (i <= static_cast<std::size_t>(k)) {
        part += bytes[i];
      }
    }
    if (total > 0.0 && part > 0.0) {
      return part / total;
    }
  }
  return model_share(count, k);
}

layer_plan_t plan_layers(std::span<const member_rate_t> members, std::int32_t fps,
                         const layer_stats_t& stats, std::int32_t max_kbps) {
  layer_plan_t plan;
  if (members.empty()) {
    return plan;
  }
  const auto count = stats.layer_count;
  // A maximum of 0 or less is no maximum.
  const double most = max_kbps > 0 ? max_kbps : std::numeric_limits<double>::infinity();

  std::vector<std::int32_t> fps_layers;
  fps_layers.reserve(members.size());
  double lowest_bound = most;
  double largest_need = 0.0;
  for (const auto& m : members) {
    const auto d = layer_for_fps(fps, count, m.fps);
    fps_layers.push_back(d);
    lowest_bound = std::min(lowest_bound, m.kbps / stats.share(std::max(d - 1, 0)));
    largest_need = std::max(largest_need, m.kbps / stats.share(d));
  }
  plan.kbps = to_kbps(std::max(std::trunc(std::min({largest_need, lowest_bound, most})), 0.0));

  plan.layers.reserve(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (count < 2) {
      plan.layers.push_back(all_layers);
      continue;
    }
    const auto cur = std::min(count - 1, members[i].layer);
    std::int32_t layer = 0;
    for (auto j = fps_layers[i]; j >= 1; --j) {
      const double factor = j > cur ? climb_headroom : 1.0;
      if (members[i].kbps >= factor * stats.share(j) * plan.kbps) {
        layer = j;
        break;
      }
    }
    plan.layers.push_back(layer == count - 1 ? all_layers : layer);
  }
  return plan;
}

std::int32_t probe_ceiling_kbps(std::int32_t encode_kbps, const layer_stats_t& stats,
                                std::int32_t layer, std::int32_t fps_layer) {
  const auto count = stats.layer_count;
  if (count < 2) {
    return 0;
  }
  const auto g = std::clamp(layer, 0, count - 1);
  double v = stats.share(g) * encode_kbps * probe_headroom;
  if (g < std::min(count - 1, fps_layer)) {
    v = std::max(v, stats.share(g + 1) * encode_kbps * climb_headroom);
  }
  return to_kbps(std::ceil(v));
}

std::optional<std::int64_t> route(route_t& state, std::int32_t wanted_layer, bool paused,
                                  const video::packet_raw_t& packet) {
  if (paused) {
    // The first packet after the pause then shows the viewer a gap, and it asks for a key
    // frame.
    state.last = -1;
    return std::nullopt;
  }
  if (packet.layer_count >= 2) {
    if (wanted_layer < state.layer) {
      state.layer = wanted_layer;
    } else if (wanted_layer > state.layer && packet.layer_id == 0) {
      // Climbing mid-way would hand the decoder frames whose references it never got.
      state.layer = wanted_layer;
    }
    if (packet.layer_id > state.layer) {
      return std::nullopt;
    }
  }
  const auto previous = state.last;
  state.last = packet.frame_index();
  return previous;
}

bool frame_gap(std::optional<std::int64_t> last, const video::packet_raw_t& packet) {
  if (!last || packet.is_idr()) {
    return false;
  }
  if (packet.fanout_tag) {
    return *packet.fanout_tag != *last;
  }
  // Written so that no index, however large, overflows.
  const auto index = packet.frame_index();
  return index == std::numeric_limits<std::int64_t>::min() || index - 1 != *last;
}

} // namespace webrtc_encodes
