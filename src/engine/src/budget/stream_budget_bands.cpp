#include "budget/stream_budget_bands.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace stream_budget {

namespace {

// Doubling the frame rate multiplies the bitrate by 1.5.
constexpr double fps_exponent = 0.5849625007211562;
constexpr double score_epsilon = 1e-9;

struct candidates_t {
  std::vector<int> heights;
  std::vector<int> fps;
};

candidates_t candidates(const want_t& want) {
  candidates_t c;
  c.heights.push_back(std::max(want.height, 1));
  for (auto it = LADDER.rbegin(); it != LADDER.rend(); ++it) {
    if (it->height < want.height) {
      c.heights.push_back(it->height);
    }
  }
  c.fps.push_back(std::max(want.fps, 1));
  if (want.fps > 60) {
    c.fps.push_back(60);
  }
  if (want.fps > 30) {
    c.fps.push_back(30);
  }
  return c;
}

double fps_weight(goal_e goal) {
  switch (goal) {
  case goal_e::performance:
    return 3.0;
  case goal_e::quality:
    return 0.35;
  case goal_e::balanced:
    break;
  }
  // The value left, and any value cast from outside the list.
  return 1.0;
}

bool is_goal(const want_t& want, goal_e goal) {
  return want.goal == goal;
}

bool quality_floor(const want_t& want, const candidates_t& c, int fps) {
  return is_goal(want, goal_e::quality) && fps == c.fps.back();
}

using budget_of_t = std::function<int(int fps)>;

std::optional<pick_t> pick_with(const want_t& want, const candidates_t& c, int min_fps,
                                const budget_of_t& budget_of) {
  const int wanted_height = std::max(want.height, 1);
  const double weight = fps_weight(want.goal);
  std::optional<pick_t> best;
  double best_score = 0.0;
  for (const int h : c.heights) {
    for (const int f : c.fps) {
      if (f < min_fps) {
        continue;
      }
      // A small picture is offered above 60 fps only when it is the one wanted.
      if (is_goal(want, goal_e::balanced) && h <= 539 && f >= 61 && h < wanted_height) {
        continue;
      }
      const auto b = band(h, f, want.codec, want.aspect);
      const int budget = budget_of(f);
      const double floor = quality_floor(want, c, f) ? b.low_kbps * 0.85 : b.low_kbps;
      if (floor > budget) {
        continue;
      }
      const double score = 2.0 * std::log(h) + weight * std::log(f);
      const bool better = !best || score > best_score + score_epsilon ||
                          (std::abs(score - best_score) <= score_epsilon && f > best->fps);
      if (better) {
        best = pick_t{h, f, std::min(budget, b.high_kbps), true};
        best_score = score;
      }
    }
  }
  return best;
}

std::optional<pick_t> search(const want_t& want, const candidates_t& c,
                             const budget_of_t& budget_of) {
  const int f = std::max(want.fps, 1);
  int min_fps = std::min(f, 60);
  if (is_goal(want, goal_e::performance)) {
    min_fps = f;
  } else if (is_goal(want, goal_e::quality)) {
    min_fps = 30;
  }
  if (auto p = pick_with(want, c, min_fps, budget_of)) {
    return p;
  }
  return pick_with(want, c, std::min(f, 30), budget_of);
}

} // namespace

int round_kbps(double value) {
  if (!(value == value)) {
    return 0;
  }
  const double r = std::round(value);
  if (r >= static_cast<double>(std::numeric_limits<int>::max())) {
    return std::numeric_limits<int>::max();
  }
  if (r <= static_cast<double>(std::numeric_limits<int>::min())) {
    return std::numeric_limits<int>::min();
  }
  return static_cast<int>(r);
}

int min_pos(int a, int b) {
  if (a > 0 && b > 0) {
    return std::min(a, b);
  }
  if (a > 0) {
    return a;
  }
  return b > 0 ? b : 0;
}

int overhead_t::wire_kbps(int encoded_kbps, int fps) const {
  const double k = encoded_kbps;
  double w = factor * k + frame_bits * std::max(fps, 1) / 1000.0;
  if (w < k) {
    w = k;
  } else if (w > 3.0 * k) {
    w = 3.0 * k;
  }
  return round_kbps(w);
}

int overhead_t::encoded_kbps(int wire_kbps, int fps) const {
  const double k = wire_kbps;
  double e = (k - frame_bits * std::max(fps, 1) / 1000.0) / std::max(factor, 1.0);
  if (e < k / 3.0) {
    e = k / 3.0;
  } else if (e > k) {
    e = k;
  }
  return static_cast<int>(std::trunc(e));
}

overhead_t default_overhead(kind_e kind) {
  if (kind == kind_e::player || kind == kind_e::farrowick) {
    return {1.25, 22976.0};
  }
  return {1.0, 0.0};
}

bool settings_t::limits(path_e path) const {
  return remote_limit && path != path_e::lan;
}

int settings_t::ceiling(path_e path) const {
  return limits(path) ? remote_ceiling_kbps : lan_ceiling_kbps;
}

band_t band(int height, int fps, int codec, double aspect) {
  double e = std::max(height, 1);
  if (aspect > 0) {
    e *= std::sqrt(aspect / (16.0 / 9.0));
  }
  double low = 0;
  double high = 0;
  const auto& first = LADDER.front();
  const auto& last = LADDER.back();
  if (e <= first.height) {
    const double s = e * e / (static_cast<double>(first.height) * first.height);
    low = first.low_kbps * s;
    high = first.high_kbps * s;
  } else if (e >= last.height) {
    const double s = e * e / (static_cast<double>(last.height) * last.height);
    low = last.low_kbps * s;
    high = last.high_kbps * s;
  } else {
    std::size_t i = 1;
    while (LADDER[i].height < e) {
      ++i;
    }
    const auto& row = LADDER[i];
    const auto& prev = LADDER[i - 1];
    const double hp = prev.height;
    const double hr = row.height;
    const double t = (e * e - hp * hp) / (hr * hr - hp * hp);
    low = prev.low_kbps + (row.low_kbps - prev.low_kbps) * t;
    high = prev.high_kbps + (row.high_kbps - prev.high_kbps) * t;
  }
  const double factor = CODEC_FACTOR[static_cast<std::size_t>(std::clamp(codec, 0, 2))] *
                        std::pow(std::max(fps, 1) / 60.0, fps_exponent);
  return {round_kbps(low * factor), round_kbps(high * factor)};
}

pick_t pick(const want_t& want, int kbps) {
  const auto c = candidates(want);
  if (auto p = search(want, c, [kbps](int) { return kbps; })) {
    return *p;
  }
  return {c.heights.back(), c.fps.back(), std::max(kbps, 0), false};
}

pick_t pick(const want_t& want, int wire_kbps, const overhead_t& overhead, int cap_kbps) {
  const auto c = candidates(want);
  const auto budget_of = [&](int fps) {
    return std::min(cap_kbps, overhead.encoded_kbps(wire_kbps, fps));
  };
  if (auto p = search(want, c, budget_of)) {
    return *p;
  }
  return {c.heights.back(), c.fps.back(), std::max(0, budget_of(c.fps.back())), false};
}

int advice_kbps(const want_t& want, int wire_kbps, const overhead_t& overhead, int cap_kbps) {
  const auto p = pick(want, wire_kbps, overhead, cap_kbps);
  const int r = std::min(cap_kbps, overhead.encoded_kbps(wire_kbps, std::max(p.fps, 1)));
  if (!p.fits) {
    return r;
  }
  const auto same_rung = [&](int kbps) {
    const auto q = pick(want, kbps);
    return q.fits && q.height == p.height && q.fps == p.fps;
  };
  if (same_rung(r)) {
    return r;
  }
  // The highest bitrate just below some rung's floor at which the client's own pick lands on
  // the engine's rung.
  const auto c = candidates(want);
  std::optional<int> best;
  for (const int h : c.heights) {
    for (const int f : c.fps) {
      const int low = band(h, f, want.codec, want.aspect).low_kbps;
      const int floor =
          quality_floor(want, c, f) ? static_cast<int>(std::ceil(low * 0.85)) : low;
      if (floor < 1 || floor > r) {
        continue;
      }
      if ((!best || floor - 1 > *best) && same_rung(floor - 1)) {
        best = floor - 1;
      }
    }
  }
  return best.value_or(r);
}

int usable_kbps(int capacity_kbps, const settings_t& settings) {
  const auto share = round_kbps(static_cast<double>(capacity_kbps) * settings.share_percent / 100.0);
  const auto kept = static_cast<std::int64_t>(capacity_kbps) - settings.reserve_kbps;
  return static_cast<int>(std::max<std::int64_t>(1000, std::min<std::int64_t>(share, kept)));
}

} // namespace stream_budget
