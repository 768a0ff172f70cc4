// What a new stream would get, as the server information advertises it. A stand-in until the
// readout lands: a new stream is allowed its path's ceiling and every picture "fits".
#include <algorithm>

#include "budget/stream_budget_planner.h"

namespace stream_budget {

int host_t::allowance_for_new(path_e path, int kbps, kind_e, int, std::int64_t) {
  std::lock_guard lg{mutex_};
  return std::max(0, std::min(settings_.ceiling(path), kbps));
}

verdict_t host_t::readout(goal_e, path_e path, int height, int fps, int, kind_e, std::int64_t) {
  std::lock_guard lg{mutex_};
  const int ceiling =
      path == path_e::lan ? settings_.lan_ceiling_kbps : settings_.remote_ceiling_kbps;
  const rung_t rung{height, fps, std::max(ceiling, 0)};
  return {"fits", rung, rung, limit_e::none};
}

} // namespace stream_budget
