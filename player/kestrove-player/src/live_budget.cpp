#include "live_budget.h"

#include <algorithm>
#include <cmath>

namespace kestrove_player::live {

namespace {

constexpr std::uint32_t k_source = control::source_value;

bool is_limit(std::uint32_t v) { return v != 0 && v != k_source; }

std::int32_t even(double v) { return std::max<std::int32_t>(2, static_cast<std::int32_t>(std::lround(v / 2.0)) * 2); }

} // namespace

std::int64_t min_positive(std::int64_t a, std::int64_t b) {
  if (a > 0 && b > 0) return std::min(a, b);
  if (a > 0) return a;
  if (b > 0) return b;
  return 0;
}

std::uint32_t saver_fps(std::uint32_t requested, bool data_saver) {
  if (!is_limit(requested)) return data_saver ? 30 : 0;
  if (requested >= 30 && data_saver) return 30;
  return requested;
}

std::uint32_t saver_kbps(std::uint32_t requested, bool data_saver) {
  if (requested == 0) return data_saver ? 4000 : 0;
  if (requested >= 4000 && data_saver) return 4000;
  return requested;
}

session::Applied applied_rates(const session::StreamPrefs& prefs, const BudgetCaps& caps) {
  const auto fps_limit = min_positive(saver_fps(prefs.requested_fps, prefs.data_saver), caps.fps_cap);
  const auto kbps_limit = min_positive(saver_kbps(prefs.requested_bitrate_kbps, prefs.data_saver), caps.cap_kbps);
  const auto fps = min_positive(fps_limit, caps.stream_fps);
  const auto kbps = min_positive(min_positive(caps.stream_kbps, kbps_limit), caps.connection_kbps);
  return {static_cast<std::uint32_t>(fps), static_cast<std::uint32_t>(std::max<std::int64_t>(kbps, 0))};
}

std::array<std::uint8_t, 13> prefs_payload(const session::StreamPrefs& prefs, const BudgetCaps& caps,
                                           std::uint8_t launch_goal) {
  std::array<std::uint8_t, 13> p{};
  const auto fps = std::min<std::int64_t>(65535, min_positive(saver_fps(prefs.requested_fps, prefs.data_saver), caps.fps_cap));
  const auto kbps = static_cast<std::uint32_t>(
      min_positive(saver_kbps(prefs.requested_bitrate_kbps, prefs.data_saver), caps.cap_kbps));
  const auto conn = static_cast<std::uint32_t>(std::max(caps.connection_kbps, 0));
  p[0] = 1;
  p[1] = prefs.data_saver ? 1 : 0;
  p[2] = static_cast<std::uint8_t>(fps & 0xFF);
  p[3] = static_cast<std::uint8_t>(fps >> 8);
  for (int i = 0; i < 4; ++i) {
    p[4 + i] = static_cast<std::uint8_t>(kbps >> (8 * i));
    p[9 + i] = static_cast<std::uint8_t>(conn >> (8 * i));
  }
  p[8] = launch_goal > 3 ? 0 : launch_goal;
  return p;
}

void SimpleBudget::record_host_facts(const HostFacts& facts, bool again) {
  if (facts_recorded_ && !again) return;
  facts_recorded_ = true;
  facts_ = facts;
}

LaunchPlan SimpleBudget::plan_launch(const options::Options& options, const session::StreamPrefs& prefs,
                                     std::uint32_t width, std::uint32_t height, double) {
  prefs_ = prefs;
  LaunchPlan plan;
  std::int32_t h = options.height > 0 ? options.height : options.tier;
  if (h <= 0) h = facts_.display_height > 0 ? facts_.display_height : 720;
  if (is_limit(prefs.max_height) && static_cast<std::int64_t>(prefs.max_height) < h)
    h = static_cast<std::int32_t>(prefs.max_height);
  double aspect = 16.0 / 9.0;
  if (options.width > 0 && options.height > 0) aspect = double(options.width) / options.height;
  else if (facts_.display_width > 0 && facts_.display_height > 0) aspect = double(facts_.display_width) / facts_.display_height;
  plan.height = even(h);
  plan.width = even(plan.height * aspect);

  plan.fps = options.fps > 0 ? options.fps : facts_.display_fps > 0 ? facts_.display_fps : 60;
  plan.bitrate_kbps = options.bitrate_kbps > 0 ? options.bitrate_kbps : 20000;
  if (prefs.native_quality) {
    if (is_limit(prefs.requested_fps)) plan.fps = static_cast<std::int32_t>(prefs.requested_fps);
    if (prefs.requested_bitrate_kbps != 0) plan.bitrate_kbps = static_cast<std::int32_t>(prefs.requested_bitrate_kbps);
  }

  plan.fill = prefs.view == options::View::fill;
  plan.view_auto = prefs.view == options::View::automatic || prefs.view_auto;
  plan.view_mode = plan.fill ? 1 : 0;
  if (plan.fill && width > 0 && height > 0) {
    // The middle of the host picture with the window's shape.
    const double picture = double(plan.width) / plan.height;
    const double window = double(width) / height;
    if (window > picture) {
      const float h_part = static_cast<float>(picture / window);
      plan.crop = {0.f, (1.f - h_part) / 2.f, 1.f, h_part};
    } else {
      const float w_part = static_cast<float>(window / picture);
      plan.crop = {(1.f - w_part) / 2.f, 0.f, w_part, 1.f};
    }
  }
  return plan;
}

void SimpleBudget::stream_started(std::uint32_t fps, std::uint32_t kbps, std::uint8_t, std::uint64_t) {
  caps_.stream_fps = fps;
  caps_.stream_kbps = kbps;
}

std::uint8_t SimpleBudget::effective_goal() const {
  if (!goal_given_ && facts_.host_goal_present) return facts_.host_goal;
  return player_goal_;
}

} // namespace kestrove_player::live
