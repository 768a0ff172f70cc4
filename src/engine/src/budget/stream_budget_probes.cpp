// The planner's side of an upload probe: how far a stream should probe, and what the probe's
// outcome teaches the estimator. The probe itself runs in the viewer server.
#include <algorithm>
#include <limits>

#include "budget/stream_budget_planner.h"
#include "budget/stream_budget_probe.h"
#include "core/logging.h"

namespace stream_budget {

namespace {

constexpr std::int64_t measured_recent_s = 604800; // seven days
// A probe step that congests on a path with more in flight than this says nothing of the upload.
constexpr std::int64_t max_rate_round_trip = 319999;
constexpr double wire_factor = 1.093;

int held_int(std::int64_t value) {
  return static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(),
                                                   std::numeric_limits<int>::max()));
}

// How old a time is, without wrapping for times far off in either direction.
std::int64_t age_s(std::int64_t now, std::int64_t at) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(now, at, &out)) {
    return now < at ? std::numeric_limits<std::int64_t>::min()
                    : std::numeric_limits<std::int64_t>::max();
  }
  return out;
}

} // namespace

int host_t::others_sent_locked(std::string_view id) const {
  std::int64_t sum = 0;
  for (const auto& [other, s] : sessions_) {
    if (other != id && s.facts.path != path_e::lan) {
      sum += std::max(s.last.sent_kbps, 0);
    }
  }
  return held_int(sum);
}

int host_t::others_sent_kbps(std::string_view id) {
  std::lock_guard lg{mutex_};
  return others_sent_locked(id);
}

void host_t::probe_clean(int kbps, std::int64_t unix) {
  std::lock_guard lg{mutex_};
  if (!settings_.remote_limit) {
    return;
  }
  if (kbps > 0) {
    estimator_.clean(kbps, unix, source_e::probe);
  }
  replan(unix);
  save_locked(false);
}

void host_t::probe_congested(std::string_view id, const probe_congestion_t& pc, steady_time_t now,
                             std::int64_t unix) {
  std::lock_guard lg{mutex_};
  const auto it = sessions_.find(id);
  if (it == sessions_.end() || !settings_.remote_limit) {
    return;
  }
  auto& s = it->second;
  const bool remote = s.facts.path != path_e::lan;
  const int others = others_sent_locked(id);
  const int carried = probe::carried_kbps(pc.rate_kbps, pc.delivered_kbps, pc.start_kbps);
  if (carried > 0) {
    const bool own_path = !remote || (others >= 1 && !probe_.others_congested);
    s.slot = slot_t{carried, now, own_path};
  }
  if (pc.clean_rate_kbps > 0) {
    const double x = pc.clean_delivered_kbps > 0 && pc.clean_delivered_kbps < pc.clean_rate_kbps
                         ? pc.clean_delivered_kbps
                         : pc.clean_rate_kbps;
    const int clean =
        round_kbps(x * wire_factor + static_cast<double>(pc.start_kbps) * x / pc.clean_rate_kbps);
    const auto total = static_cast<std::int64_t>(others) + std::min(carried, clean);
    if (total > 0) {
      estimator_.clean(held_int(total), unix, source_e::probe);
    }
  }
  if (remote && others == 0 && pc.rate_kbps > 0 &&
      static_cast<std::int64_t>(pc.rate_kbps) * pc.round_trip <= max_rate_round_trip) {
    estimator_.congested(carried, unix);
    last_action_ = now;
    TF_LOG(info) << "Stream budget: the only remote stream's path probe congested at " << carried
                 << " kbps; upload capacity is now "
                 << estimator_.capacity_kbps(unix).value_or(carried) << " kbps";
  }
  replan(unix);
  save_locked(false);
}

int host_t::probe_goal_kbps(std::string_view id, std::int64_t unix) {
  std::lock_guard lg{mutex_};
  const auto it = sessions_.find(id);
  if (it == sessions_.end() || it->second.facts.path == path_e::lan || !settings_.remote_limit) {
    return 0;
  }
  const std::int64_t others = others_sent_locked(id);
  const std::int64_t need = demand_of(it->second).wire_kbps + others;
  const auto& m = estimator_.memory();
  const auto lower = estimator_.lower_kbps(unix);
  int known = 0;
  if (m.measured_kbps && age_s(unix, m.measured_at) <= measured_recent_s) {
    known = usable_kbps(std::max(*m.measured_kbps, lower.value_or(0)), settings_);
  } else if (lower && m.lower_source == source_e::probe) {
    known = usable_kbps(*lower, settings_);
  }
  if (need <= known) {
    return 0;
  }
  const double share = settings_.share_percent / 100.0;
  const std::int64_t prove = std::min<std::int64_t>(
      std::max<std::int64_t>(round_kbps(need / share), need + settings_.reserve_kbps),
      round_kbps(settings_.remote_ceiling_kbps / share));
  return held_int(std::max<std::int64_t>(prove - others, 0));
}

} // namespace stream_budget
