#include "kp_budget/connection.h"

#include <algorithm>
#include <cmath>

#include "kp_budget/plan.h"

namespace kestrove_player::budget {
namespace {

constexpr std::uint32_t min_frames = 5;
constexpr std::uint64_t warm_up_ms = 5000;
constexpr std::uint64_t calm_before_raise_ms = 2999;
constexpr std::uint64_t raise_every_ms = 1999;
constexpr std::uint64_t ceiling_hold_ms = 3999;
constexpr std::uint64_t cut_spacing_ms = 4000;
constexpr std::uint64_t best_rate_age_ms = 10000;
constexpr std::uint64_t repeat_cut_ms = 30000;
constexpr std::int32_t floor_kbps = 1000;

std::int32_t round_kbps(double x) {
  const double r = std::round(x);
  return r >= 2147483647.0 ? 2147483647 : r <= 0 ? 0 : static_cast<std::int32_t>(r);
}

} // namespace

bool ConnectionTracker::add(const ConnectionSample& sample, std::int32_t sending_kbps, std::uint64_t now_ms) {
  if (!started_) {
    started_ = true;
    start_ms_ = last_congested_ms_ = last_raise_ms_ = now_ms;
  }
  if (sample.frames_expected < min_frames || now_ms - start_ms_ < warm_up_ms) return false;

  const bool clean = sample.frames_expected * 0.02 >= sample.frames_lost;
  if (clean) {
    congested_in_row_ = 0;
    previous_congested_kbps_ = 0;
    clean_[clean_next_] = {sample.kbps, now_ms};
    clean_next_ = (clean_next_ + 1) % clean_.size();
    if (limit_kbps_ <= 0 || now_ms - last_congested_ms_ <= calm_before_raise_ms) return false;
    if (limit_kbps_ < ceiling_kbps_) {
      if (now_ms - last_raise_ms_ <= raise_every_ms) return false;
      last_raise_ms_ = now_ms;
      const std::int32_t raised = std::max(round_kbps(limit_kbps_ * 1.25), limit_kbps_ + 250);
      limit_kbps_ = std::min(raised, ceiling_kbps_);
      if (raised >= ceiling_kbps_) {
        ceiling_reached_ms_ = now_ms;
        ceiling_reached_ = true;
      }
      return true;
    }
    if (!ceiling_reached_) {
      ceiling_reached_ms_ = now_ms;
      ceiling_reached_ = true;
    }
    if (now_ms - ceiling_reached_ms_ <= ceiling_hold_ms) return false;
    ceiling_kbps_ = 0;
    limit_kbps_ = 0;
    ceiling_reached_ = false;
    return true;
  }

  last_congested_ms_ = now_ms;
  ceiling_reached_ = false;
  ++congested_in_row_;
  const double aside_kbps = previous_congested_kbps_;
  previous_congested_kbps_ = sample.kbps;
  if (congested_in_row_ < 2) return false;
  if (cut_before_ && now_ms - last_cut_ms_ < cut_spacing_ms) return false;

  const bool recent_cut = cut_before_ && now_ms - last_cut_ms_ < repeat_cut_ms;
  congested_in_row_ = 0;
  cut_before_ = true;
  previous_congested_kbps_ = 0;
  last_cut_ms_ = last_raise_ms_ = now_ms;

  double best = 0;
  for (const CleanRate& r : clean_)
    if (r.at_ms != 0 && now_ms - r.at_ms <= best_rate_age_ms) best = std::max(best, r.kbps);

  std::int32_t base = min_positive(limit_kbps_, sending_kbps);
  const double average = (aside_kbps + sample.kbps) / 2.0;
  if (base == 0) base = round_kbps(average);
  const double estimate = average <= best ? average : average * 0.85;
  std::int32_t cut = std::min(round_kbps(std::max(estimate, base * 0.5)), base);
  if (cut <= floor_kbps) cut = floor_kbps;
  ceiling_kbps_ = std::max(cut, recent_cut ? round_kbps(base * 0.9) : base);
  const bool changed = cut != limit_kbps_;
  limit_kbps_ = cut;
  return changed;
}

} // namespace kestrove_player::budget
