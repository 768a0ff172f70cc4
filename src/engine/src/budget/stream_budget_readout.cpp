// What a new stream would get: its share of the budget next to the streams already held to
// it, and whether a picture would play at a goal and path, as the server information
// advertises it.
#include <algorithm>

#include "budget/stream_budget_planner.h"

namespace stream_budget {

overhead_t host_t::overhead_of(kind_e kind) const {
  const auto learned = learned_overhead_.find(kind);
  return learned != learned_overhead_.end() ? learned->second : default_overhead(kind);
}

int host_t::new_share(path_e path, int kbps, const overhead_t& overhead, int fps,
                      std::int64_t unix) {
  std::vector<int> demands;
  for (const auto& [id, s] : sessions_) {
    if (settings_.limits(s.facts.path)) {
      demands.push_back(demand_of(s).wire_kbps);
    }
  }
  demands.push_back(std::max(1, overhead.wire_kbps(std::min(settings_.ceiling(path), kbps), fps)));
  return split(estimator_.budget_kbps(unix), demands).back();
}

int host_t::allowance_for_new(path_e path, int kbps, kind_e kind, int fps, std::int64_t unix) {
  std::lock_guard lg{mutex_};
  int allowance = std::min(settings_.ceiling(path), kbps);
  if (settings_.limits(path)) {
    const auto overhead = overhead_of(kind);
    const int share = new_share(path, allowance, overhead, fps, unix);
    if (share < overhead.wire_kbps(allowance, fps)) {
      allowance = overhead.encoded_kbps(share, fps);
    }
  }
  return allowance;
}

verdict_t host_t::readout(goal_e goal, path_e path, int height, int fps, int codec, kind_e kind,
                          std::int64_t unix) {
  std::lock_guard lg{mutex_};
  const auto b = band(height, fps, codec, 0.0);
  const int ceiling = settings_.ceiling(path);
  int most = std::min(ceiling, b.high_kbps);
  const want_t want{height, fps, codec, goal, 0.0};
  const auto overhead = overhead_of(kind);
  pick_t p;
  bool held = false;
  if (settings_.limits(path)) {
    const int share = new_share(path, most, overhead, fps, unix);
    if (share < overhead.wire_kbps(most, fps)) {
      p = pick(want, share, overhead, most);
      most = std::min(most, overhead.encoded_kbps(share, std::max(p.fps, 1)));
      held = true;
    }
  }
  if (!held) {
    p = pick(want, most);
  }
  verdict_t v;
  v.target = {height, fps, b.high_kbps};
  v.plays = {p.height, p.fps, p.kbps};
  if (p.height == height && p.fps == fps) {
    v.verdict = "fits";
    v.reason = limit_e::none;
    return v;
  }
  v.verdict = p.fits && p.height >= std::min(height, 720) ? "lowered" : "not_viable";
  v.reason = most >= ceiling ? limit_e::ceiling : limit_e::pc_upload;
  return v;
}

} // namespace stream_budget
