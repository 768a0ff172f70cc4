#include "kp_budget/plan.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kestrove_player::budget {
namespace {

struct BandRow {
  double height, low, high;
};
// 16:9 H.264 at 60 fps.
constexpr std::array<BandRow, 6> band_rows{{{360, 1000, 3000},
                                            {540, 2500, 6000},
                                            {720, 4000, 10000},
                                            {1080, 8000, 20000},
                                            {1440, 16000, 35000},
                                            {2160, 30000, 60000}}};
constexpr std::array<std::int32_t, 6> standard_heights{2160, 1440, 1080, 720, 540, 360};
// log2(1.5): doubling the frame rate costs half as much again.
constexpr double fps_exponent = 0.5849625007211562;
constexpr double reference_aspect = 1.7777777777777777;
constexpr double score_epsilon = 1e-9;

double codec_factor(std::int32_t codec) {
  if (codec >= av1) return 0.6;
  if (codec == hevc) return 0.7;
  return 1.0;
}

// Rounds half away from zero into an i32.
std::int32_t round_i32_saturating(double x) {
  const double r = std::round(x);
  if (!(r > -2147483648.0)) return INT32_MIN;
  if (r > 2147483647.0) return INT32_MAX;
  return static_cast<std::int32_t>(r);
}

// A fixed list of at most seven values; no allocation on the once-a-second path.
template <std::size_t N> struct SmallList {
  std::array<std::int32_t, N> values{};
  std::size_t size = 0;
  void push(std::int32_t v) { values[size++] = v; }
  std::int32_t back() const { return values[size - 1]; }
};

struct Candidate {
  std::int32_t height = 0, fps = 0;
  double score = 0;
  bool found = false;
};

} // namespace
} // namespace kestrove_player::budget

namespace tf_registry::budget {

using namespace kestrove_player::budget;

Band band_at(std::int32_t height, std::int32_t fps, std::int32_t codec, double aspect) {
  double e = std::max(height, 1);
  if (aspect > 0) e *= std::sqrt(aspect / reference_aspect);
  double low = 0, high = 0;
  const double e2 = e * e;
  if (e <= band_rows.front().height) {
    const double scale = e2 / (360.0 * 360.0);
    low = band_rows.front().low * scale;
    high = band_rows.front().high * scale;
  } else if (e >= band_rows.back().height) {
    const double scale = e2 / (2160.0 * 2160.0);
    low = band_rows.back().low * scale;
    high = band_rows.back().high * scale;
  } else {
    for (std::size_t i = 1; i < band_rows.size(); ++i) {
      const BandRow& row = band_rows[i];
      if (row.height < e) continue;
      const BandRow& prev = band_rows[i - 1];
      // Linear in the pixel count between the two rows.
      const double t = (e2 - prev.height * prev.height) / (row.height * row.height - prev.height * prev.height);
      low = prev.low + t * (row.low - prev.low);
      high = prev.high + t * (row.high - prev.high);
      break;
    }
  }
  const double f = std::pow(std::max(fps, 1) / 60.0, fps_exponent);
  const double u = codec_factor(codec);
  return {round_i32_saturating(f * u * low), round_i32_saturating(f * u * high)};
}

PickResult pick(const PickRequest& request, std::int32_t cap_kbps) {
  const std::int32_t request_height = std::max(request.height, 1);
  const std::int32_t request_fps = std::max(request.fps, 1);

  SmallList<7> heights;
  heights.push(request_height);
  for (std::int32_t h : standard_heights)
    if (h < request.height) heights.push(h);

  SmallList<3> rates;
  rates.push(request_fps);
  if (request_fps > 60) {
    rates.push(60);
    rates.push(30);
  } else if (request_fps > 30) {
    rates.push(30);
  }

  const double weight = request.goal == performance ? 3.0 : request.goal == quality ? 0.35 : 1.0;
  std::int32_t first_minimum = 30;
  if (request.goal == performance) first_minimum = request_fps;
  else if (request.goal == balanced) first_minimum = std::min(request_fps, 60);

  Candidate best;
  const auto run_pass = [&](std::int32_t minimum_fps) {
    for (std::size_t hi = 0; hi < heights.size; ++hi) {
      const std::int32_t x = heights.values[hi];
      for (std::size_t ri = 0; ri < rates.size; ++ri) {
        const std::int32_t o = rates.values[ri];
        if (o < minimum_fps) continue;
        // Balanced keeps high rates from pushing the picture below 540 lines.
        if (request.goal == balanced && x < 540 && o > 60 && x < request.height) continue;
        const std::int32_t need = band_at(x, o, request.codec, request.aspect).low;
        bool fits = need <= cap_kbps;
        if (!fits && request.goal == quality && ri + 1 == rates.size)
          fits = static_cast<double>(need) * 0.85 <= cap_kbps;
        if (!fits) continue;
        const double score = 2.0 * std::log(static_cast<double>(x)) + weight * std::log(static_cast<double>(o));
        const bool better = !best.found || score > best.score + score_epsilon ||
                            (std::abs(score - best.score) <= score_epsilon && o > best.fps);
        if (better) best = {x, o, score, true};
      }
    }
  };
  run_pass(first_minimum);
  if (!best.found) run_pass(std::min(request_fps, 30));

  if (!best.found) return {heights.back(), rates.back(), std::max(cap_kbps, 0), false};
  const std::int32_t high = band_at(best.height, best.fps, request.codec, request.aspect).high;
  return {best.height, best.fps, std::min(high, cap_kbps), true};
}

} // namespace tf_registry::budget

namespace kestrove_player::budget {

Plan plan(const PlanInput& in) {
  const Lanes base{in.source.height > 0 ? in.source.height : in.screen.height,
                   in.source.fps > 0 ? in.source.fps : in.screen.fps};
  const auto top_lane = [](std::int32_t request, std::int32_t base_value, std::int32_t screen) {
    if (request > 0) return request;
    return screen > 0 ? std::min(base_value, screen) : std::max(base_value, 0);
  };
  const Lanes top{top_lane(in.request.height, base.height, in.screen.height),
                  top_lane(in.request.fps, base.fps, in.screen.fps)};
  const Lanes target{std::max(top.height, base.height), std::max(top.fps, base.fps)};

  const std::int32_t t = min_positive(top.height, in.height_cap);
  const std::int32_t w = min_positive(top.fps, in.fps_cap);
  const std::int32_t u = min_positive(t, in.height_limit);
  const std::int32_t b = min_positive(w, in.fps_limit);
  const Band band = band_at(u, b, in.codec, in.aspect);

  const bool uncapped = in.has_bitrate_cap || in.auto_tuning || !in.remote;
  const std::int32_t auto_ceiling = uncapped ? 0 : auto_internet_kbps;
  const auto clamp = [&](std::int32_t x) { return uncapped || x <= auto_internet_kbps ? x : auto_internet_kbps; };

  const std::int32_t x = min_positive(in.bitrate_cap, band.high);
  const std::int32_t launch_kbps = x == 0 ? auto_ceiling : clamp(x);

  const std::int32_t conn = in.auto_tuning ? in.connection_kbps : 0;
  std::int32_t host_max = 0;
  std::int32_t host_limit_kbps = std::max(conn, 0);
  if (in.host.present && (in.auto_tuning || in.host.limit == Limit::host)) {
    host_max = in.host.max_kbps;
    if (host_max > 0) host_limit_kbps = min_positive(host_max, conn);
  }

  std::int32_t ceiling_kbps = in.bitrate_cap > 0 ? clamp(in.bitrate_cap) : auto_ceiling;
  ceiling_kbps = min_positive(ceiling_kbps, host_limit_kbps);

  Plan p;
  p.aspect = in.aspect;
  p.top_height = u;
  p.top_fps = b;
  p.codec = in.codec;
  p.goal = in.goal;
  p.target_height = target.height;
  p.target_fps = target.fps;
  p.target_kbps = band_at(target.height, target.fps, in.codec, in.aspect).high;
  p.ceiling_kbps = ceiling_kbps;
  p.launch_kbps = launch_kbps;
  if (in.auto_tuning) {
    const PickResult chosen = pick({in.aspect, u, b, in.codec, in.goal}, ceiling_kbps > 0 ? ceiling_kbps : band.high);
    p.plays_height = chosen.height;
    p.plays_fps = chosen.fps;
    p.plays_kbps = chosen.kbps;
    p.viable = chosen.fits;
  } else {
    p.plays_height = u;
    p.plays_fps = b;
    p.plays_kbps = min_positive(ceiling_kbps, band.high);
    p.viable = true;
  }

  const auto player_reason = [&](std::int32_t g) -> std::uint8_t {
    if (g < auto_ceiling || uncapped) return conn <= 0 || g < conn ? client_cap : connection;
    return auto_internet;
  };
  const auto host_upload_or_ceiling = [&]() -> std::uint8_t { return host_max < 50000 ? pc_upload : ceiling; };
  const auto why = [&](std::int32_t g) -> std::uint8_t {
    if (host_max <= 0 || g < host_max) return player_reason(g);
    const std::uint8_t m = in.host.limit;
    switch (m) {
    case pc_upload:
    case connection:
    case ceiling:
    case network:
    case Limit::host:
    case encoder: return m;
    case client_cap: return player_reason(g);
    default: return host_upload_or_ceiling(); // 0, 3 and codes above 8
    }
  };

  if (ceiling_kbps > 0 && ceiling_kbps < band.high) {
    p.limit = why(ceiling_kbps);
  } else if ((p.plays_height < u || p.plays_fps < b) && ceiling_kbps > 0 && ceiling_kbps < band.low) {
    p.limit = why(ceiling_kbps);
  } else if (u < t || b < w) {
    p.limit = decoder;
  } else if ((in.request.fps <= 0 || in.request.fps >= base.fps) &&
             (in.request.height <= 0 || in.request.height >= base.height) && t >= top.height && w >= top.fps) {
    p.limit = top.height >= base.height && top.fps >= base.fps ? none : screen;
  } else {
    p.limit = client_cap;
  }
  return p;
}

} // namespace kestrove_player::budget
