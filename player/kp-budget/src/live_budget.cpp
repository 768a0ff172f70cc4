#include "kp_budget/live_budget.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>

#include <nlohmann/json.hpp>

#include "gs_session/tallowfen.h"
#include "kp_app/session.h"
#include "kp_budget/lan.h"

namespace kestrove_player::live_budget {
namespace {

using budget::min_positive;

constexpr std::uint32_t source_value = 4294967295u; // "the source's own" in the preferences
constexpr std::int32_t i32_max = std::numeric_limits<std::int32_t>::max();
constexpr std::uint64_t relaunch_settle_ms = 20000;
constexpr std::uint64_t hold_down_ms = 10000;
constexpr std::uint64_t hold_up_ms = 30000;
constexpr std::uint64_t decoder_warm_up_ms = 5000;
constexpr std::uint32_t overloads_to_act = 3;

std::int32_t to_i32(std::uint64_t v) { return v > static_cast<std::uint64_t>(i32_max) ? i32_max : static_cast<std::int32_t>(v); }

std::int32_t even(double x) {
  const double f = std::floor(x);
  const std::int32_t v = f >= i32_max ? i32_max - 1 : f <= 2 ? 2 : static_cast<std::int32_t>(f);
  return std::max(v & ~1, 2);
}

std::int32_t round_i32_clamped(double x) {
  const double r = std::round(x);
  return r >= i32_max ? i32_max : r <= -2147483648.0 ? std::numeric_limits<std::int32_t>::min() : static_cast<std::int32_t>(r);
}

// The stream preferences as the budget reads them.
struct Prefs {
  std::uint32_t requested_fps = 0;
  std::uint32_t requested_bitrate_kbps = 0;
  std::uint32_t max_height = 0;
  bool data_saver = false;
  bool native_quality = false;
  bool view_auto = false;
  std::uint8_t view = 2; // 0 fit, 1 fill, 2 auto

  static Prefs from(const session::StreamPrefs& p) {
    return {p.requested_fps, p.requested_bitrate_kbps, p.max_height, p.data_saver, p.native_quality, p.view_auto,
            static_cast<std::uint8_t>(p.view)};
  }

  // Data saver turns the preferences into caps of 30 fps, 4000 kbps and 1080 lines.
  std::int32_t fps_cap() const {
    if (requested_fps == 0 || requested_fps == source_value) return data_saver ? 30 : 0;
    return data_saver ? to_i32(std::min<std::uint32_t>(requested_fps, 30)) : to_i32(requested_fps);
  }
  std::int32_t bitrate_cap() const {
    if (requested_bitrate_kbps == 0) return data_saver ? 4000 : 0;
    return data_saver ? to_i32(std::min<std::uint32_t>(requested_bitrate_kbps, 4000)) : to_i32(requested_bitrate_kbps);
  }
  std::int32_t height_cap() const {
    if (max_height == 0 || max_height >= 2147483648u) return data_saver ? 1080 : 0;
    return data_saver ? to_i32(std::min<std::uint32_t>(max_height, 1080)) : to_i32(max_height);
  }
};

budget::HostBudget host_budget_of(const gs_session::tallowfen::Budget& b, bool& goal_valid) {
  budget::HostBudget h;
  h.max_kbps = to_i32(b.max_kbps);
  h.height = b.height;
  h.fps = b.fps;
  h.upload_kbps = to_i32(b.upload_kbps);
  h.reserved_kbps = to_i32(b.reserved_kbps);
  h.limit = b.limit >= 10 ? std::uint8_t{budget::none} : b.limit;
  h.path = b.path >= 4 ? std::uint8_t{budget::internet} : b.path;
  goal_valid = b.goal >= 1 && b.goal <= 3;
  h.goal = goal_valid ? b.goal : std::uint8_t{budget::balanced};
  h.present = true;
  return h;
}

// The largest standard height below h; none at 360 and below.
std::optional<std::int32_t> lower_standard_height(std::int32_t h) {
  for (const std::int32_t standard : {2160, 1440, 1080, 720, 540, 360})
    if (h > standard) return standard;
  return std::nullopt;
}

} // namespace

BudgetOptions BudgetOptions::from(const options::Options& o) {
  BudgetOptions b;
  b.codec = o.codec;
  b.bitrate_kbps = o.bitrate_kbps;
  b.fps = o.fps;
  b.width = o.width;
  b.height = o.height;
  b.tier = o.tier;
  b.goal = static_cast<std::uint8_t>(static_cast<std::uint8_t>(o.goal) + 1);
  b.goal_given = o.goal_given;
  b.auto_tuning = o.auto_tuning;
  b.data_saver = o.data_saver;
  b.remote = !budget::lan_address(o.host);
  return b;
}

std::string BudgetState::debug_text() const {
  const auto flag = [](bool b) { return b ? "true" : "false"; };
  return "BudgetState { cap_kbps: " + std::to_string(cap_kbps) + ", connection_kbps: " + std::to_string(connection_kbps) +
         ", fps_cap: " + std::to_string(fps_cap) + ", stream_height: " + std::to_string(stream_height) +
         ", stream_fps: " + std::to_string(stream_fps) + ", pending_reconnect: " + flag(pending_reconnect) +
         ", connection_limit_kbps: " + std::to_string(connection_limit_kbps) +
         ", decoder_max_height: " + std::to_string(decoder_max_height) +
         ", decoder_max_fps: " + std::to_string(decoder_max_fps) + " }";
}

std::int32_t codec_index_of_format(std::uint32_t video_format) {
  if (video_format & 0xF000) return budget::av1;
  if (video_format & 0x0F00) return budget::hevc;
  return budget::h264;
}

nlohmann::json budget_event(const WindowOutcome& outcome) {
  nlohmann::json fields = budget::budget_json(outcome.report);
  fields["reconnect"] = outcome.reconnect;
  return fields;
}

struct LiveBudget::Impl {
  BudgetOptions options;
  Prefs prefs;

  budget::Plan plan;
  // The plan input fixed at launch.
  double aspect = 0;
  std::int32_t launch_codec = 0;
  budget::Lanes source_lanes, screen_lanes, request_lanes;

  std::int32_t source_width = 0, source_height = 0, source_fps = 0;
  bool seeded = false;

  std::int32_t chosen_width = 0, chosen_height = 0;
  double screen_aspect = 0;
  bool fill = false;
  bool view_auto = false;

  budget::HostBudget host;
  bool host_goal_valid = false;

  std::int32_t stream_codec = -1;
  std::int32_t stream_fps = 0, stream_kbps = 0;         // accepted by the host
  std::int32_t planned_height = 0, planned_fps = 0;     // planned at launch

  std::int32_t cap_kbps = 0, connection_kbps = 0, fps_cap = 0;

  std::int32_t decoder_max_height = 0, decoder_max_fps = 0;
  std::uint32_t overload_count = 0;
  std::uint64_t stream_start_ms = 0;

  std::uint64_t launch_ms = 0;
  std::int32_t direction = 0;
  std::uint64_t direction_ms = 0;
  bool pending_reconnect = false;

  budget::ConnectionTracker connection;

  bool goal_from_host() const { return host_goal_valid && !options.goal_given; }
  std::uint8_t goal() const { return goal_from_host() ? host.goal : options.goal; }
  bool source_known() const { return source_width > 0 && source_height > 0; }

  bool replan() {
    budget::PlanInput in;
    in.aspect = aspect;
    in.codec = stream_codec >= 0 ? stream_codec : launch_codec;
    in.source = source_lanes;
    in.screen = screen_lanes;
    in.request = request_lanes;
    in.height_cap = prefs.height_cap();
    in.fps_cap = prefs.fps_cap();
    in.bitrate_cap = min_positive(options.bitrate_kbps, prefs.bitrate_cap());
    in.has_bitrate_cap = prefs.requested_bitrate_kbps != 0 || options.bitrate_kbps > 0;
    in.connection_kbps = connection.limit_kbps();
    in.height_limit = decoder_max_height;
    in.fps_limit = decoder_max_fps;
    in.host = host;
    in.goal = goal();
    in.auto_tuning = options.auto_tuning;
    in.remote = options.remote;
    plan = budget::plan(in);

    const std::int32_t old_cap = cap_kbps, old_connection = connection_kbps, old_fps_cap = fps_cap;
    const std::int32_t limit = connection.limit_kbps();
    if (options.auto_tuning && host.present) {
      cap_kbps = host.max_kbps > 0 ? 0 : std::max(plan.plays_kbps, 0);
      connection_kbps = limit;
    } else if (options.auto_tuning) {
      cap_kbps = min_positive(limit, plan.plays_kbps);
      connection_kbps = 0;
    } else {
      cap_kbps = plan.launch_kbps;
      connection_kbps = 0;
    }
    fps_cap = options.auto_tuning && planned_fps > 0 && plan.plays_fps < planned_fps ? plan.plays_fps : 0;
    return cap_kbps != old_cap || connection_kbps != old_connection || fps_cap != old_fps_cap;
  }

  // Fits (w, h) into the source's shape, never above the source.
  std::pair<std::int32_t, std::int32_t> fit_to_source(double w, double h) const {
    const double s = std::min({w / source_width, h / source_height, 1.0});
    return {even(s * source_width), even(s * source_height)};
  }

  budget::BudgetReport report() const {
    budget::BudgetReport r;
    r.plan = plan;
    r.view = fill ? budget::ViewName::fill : budget::ViewName::fit;
    r.view_auto = view_auto;
    r.source_aspect = source_known() ? static_cast<double>(source_width) / source_height : 0;
    r.screen_aspect = screen_aspect;
    if (plan.target_height == source_height && source_known() && !fill) {
      r.target_width = source_width;
    } else if (chosen_width > 0 && chosen_height > 0) {
      r.target_width = round_i32_clamped(static_cast<double>(plan.target_height) * chosen_width / chosen_height) & ~1;
    }
    r.plays_width = chosen_width;
    if (plan.plays_height < chosen_height)
      r.plays_width = std::max(2, even(std::trunc(static_cast<double>(chosen_width) * plan.plays_height / chosen_height)));
    r.goal_from_host = goal_from_host();
    r.goal = goal();
    r.connection_kbps = connection.limit_kbps();
    if (prefs.requested_fps != 0) r.requested_fps = prefs.requested_fps == source_value ? source_fps : to_i32(prefs.requested_fps);
    else r.requested_fps = request_lanes.fps;
    r.source_fps = source_fps;
    r.effective_fps = stream_fps == 0 ? plan.plays_fps : min_positive(stream_fps, min_positive(prefs.fps_cap(), fps_cap));
    if (host.present && (host.limit == budget::encoder || host.limit == budget::host))
      r.effective_fps = min_positive(r.effective_fps, host.fps);
    r.host = host;
    return r;
  }
};

LiveBudget::LiveBudget(BudgetOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->prefs.data_saver = options.data_saver;
  impl_->options = std::move(options);
}

LiveBudget::~LiveBudget() = default;

bool LiveBudget::facts_seeded() const { return impl_->seeded; }

void LiveBudget::seed_facts(const HostFacts& facts) {
  Impl& s = *impl_;
  const bool size_known = facts.display_width > 0 && facts.display_height > 0;
  s.source_width = size_known ? facts.display_width : 0;
  s.source_height = size_known ? facts.display_height : 0;
  s.source_fps = std::max(facts.display_fps, 0);
  if (s.seeded) return; // later launches refresh only the display
  if (facts.budget.present) s.host = facts.budget;
  s.host_goal_valid = facts.goal_present && facts.budget.goal >= 1 && facts.budget.goal <= 3;
  if (s.host_goal_valid) s.host.goal = facts.budget.goal;
  s.seeded = true;
}

LaunchPlan LiveBudget::plan_launch(const session::StreamPrefs& stream_prefs, std::int32_t screen_width,
                                   std::int32_t screen_height, double refresh_hz) {
  Impl& s = *impl_;
  s.prefs = Prefs::from(stream_prefs);
  const Prefs& p = s.prefs;
  const BudgetOptions& o = s.options;
  const bool known = s.source_known();

  std::int32_t chosen_fps = o.fps;
  if (p.native_quality) chosen_fps = p.requested_fps == source_value ? s.source_fps : to_i32(p.requested_fps);

  const double source_aspect = known ? static_cast<double>(s.source_width) / s.source_height : 0;
  const double screen_aspect = static_cast<double>(screen_width) / std::max(screen_height, 1);
  bool fill = p.view == 1;
  bool view_auto = p.view_auto;
  if (p.view == 2) {
    fill = source_aspect > 0 && screen_aspect > 0 && source_aspect >= 1.5 * screen_aspect - 1e-9;
    view_auto = true;
  }

  // The requested size.
  std::int32_t req_w = 0, req_h = 0;
  const bool explicit_size = o.width != 0 && o.height != 0 && !p.native_quality;
  if (explicit_size) {
    req_w = o.width;
    req_h = o.height;
  } else {
    std::int64_t h = o.tier;
    if (p.native_quality) h = p.max_height == source_value ? s.source_height : static_cast<std::int64_t>(p.max_height);
    if (h > 0) {
      const double e = known ? std::min<double>(static_cast<double>(h), s.source_height) : static_cast<double>(h);
      const double w = known && !fill ? s.source_width : std::round(screen_width * e / std::max(screen_height, 1));
      if (!fill && known) {
        std::tie(req_w, req_h) = s.fit_to_source(w, e);
      } else {
        req_w = round_i32_clamped(w);
        req_h = round_i32_clamped(e);
      }
    }
  }

  // The screen as the plan sees it, and the crop under fill.
  std::int32_t plan_w = 0, plan_h = 0;
  float crop_x = 0, crop_y = 0, crop_w = 1, crop_h = 1;
  if (!fill) {
    if (known) std::tie(plan_w, plan_h) = s.fit_to_source(screen_width, screen_height);
    else {
      plan_w = even(screen_width);
      plan_h = even(screen_height);
    }
  } else if (known) {
    const double request_aspect =
        req_w > 0 && req_h > 0 ? static_cast<double>(req_w) / req_h : screen_aspect;
    double w_frac = 1, h_frac = 1;
    if (request_aspect > 0 && source_aspect > request_aspect) w_frac = request_aspect * s.source_height / s.source_width;
    else if (request_aspect > 0) h_frac = s.source_width / request_aspect / s.source_height;
    crop_w = static_cast<float>(w_frac);
    crop_h = static_cast<float>(h_frac);
    crop_x = static_cast<float>((1 - w_frac) / 2);
    crop_y = static_cast<float>((1 - h_frac) / 2);
    if (!explicit_size && req_w > 0 && req_h > 0) {
      const double factor = std::min(w_frac * s.source_width / req_w, 1.0);
      req_w = even(req_w * factor);
      req_h = even(req_h * factor);
    }
    // The screen-shaped crop's width in source pixels bounds the planning screen.
    const double screen_crop_w =
        screen_aspect > 0 && source_aspect > screen_aspect ? screen_aspect * s.source_height : s.source_width;
    const double factor = std::min(screen_crop_w / std::max(screen_width, 1), 1.0);
    plan_w = even(screen_width * factor);
    plan_h = even(screen_height * factor);
  } else {
    if (req_w > 0 && req_h > 0) {
      req_w = even(req_w);
      req_h = even(req_h);
    }
    plan_w = even(screen_width);
    plan_h = even(screen_height);
  }

  const bool has_request = req_w > 0 && req_h > 0;
  s.chosen_width = has_request ? req_w : plan_w;
  s.chosen_height = has_request ? req_h : plan_h;
  s.screen_aspect = screen_aspect;
  s.fill = fill;
  s.view_auto = view_auto;
  s.pending_reconnect = false;

  s.launch_codec = o.codec == "av1" ? budget::av1 : o.codec == "hevc" ? budget::hevc : budget::h264;
  s.aspect = s.chosen_height > 0 ? static_cast<double>(s.chosen_width) / s.chosen_height : 0;
  s.source_lanes = {known ? s.source_height : 0, s.source_fps};
  const std::int32_t refresh = round_i32_clamped(refresh_hz);
  s.screen_lanes = {plan_h, refresh < 10 ? 60 : refresh};
  s.request_lanes = {has_request ? req_h : 0, chosen_fps};
  s.planned_fps = 0;
  s.replan();
  s.planned_height = s.plan.plays_height;
  s.planned_fps = s.plan.plays_fps;

  LaunchPlan out;
  out.width = s.chosen_width;
  out.height = s.chosen_height;
  if (s.plan.plays_height < s.chosen_height && s.chosen_height > 0) {
    out.width = even(std::trunc(static_cast<double>(s.plan.plays_height) * s.chosen_width / s.chosen_height));
    out.height = even(s.plan.plays_height);
  }
  out.fps = s.plan.plays_fps;
  out.bitrate_kbps = s.plan.launch_kbps;
  out.crop_x = crop_x;
  out.crop_y = crop_y;
  out.crop_width = crop_w;
  out.crop_height = crop_h;
  out.fill = fill;
  out.view_mode = fill ? 1 : 0;
  out.view_auto = view_auto;
  out.goal = s.goal();
  return out;
}

std::int32_t LiveBudget::stream_started(std::int32_t fps, std::int32_t kbps, std::uint32_t video_format,
                                        std::uint64_t now_ms) {
  Impl& s = *impl_;
  s.stream_fps = fps;
  s.stream_kbps = kbps;
  s.stream_codec = codec_index_of_format(video_format);
  s.launch_ms = s.direction_ms = s.stream_start_ms = now_ms;
  s.direction = 0;
  s.overload_count = 0;
  s.pending_reconnect = false;
  s.replan();
  return effective_bitrate_kbps();
}

void LiveBudget::set_prefs(const session::StreamPrefs& prefs) { impl_->prefs = Prefs::from(prefs); }

bool LiveBudget::replan() { return impl_->replan(); }

WindowOutcome LiveBudget::on_stats_window(const StatsWindow& w, std::uint64_t now_us, std::uint64_t bytes,
                                          std::int32_t codec, std::optional<std::int32_t> rtt_ms,
                                          const gs_session::tallowfen::Budget* host_budget, bool stopping) {
  Impl& s = *impl_;
  WindowOutcome out;
  if (w.window_start_us == 0 || now_us <= w.window_start_us) return out;

  const double seconds = static_cast<double>(now_us - w.window_start_us) / 1e6;
  const budget::ConnectionSample sample{static_cast<double>(bytes) * 8 / 1000 / seconds, w.frames_expected,
                                        w.frames_lost, rtt_ms.value_or(0)};
  const double decode_ms = w.frames_decoded == 0 ? 0.0 : static_cast<double>(w.decode_us_total) / 1000 / w.frames_decoded;

  const std::int32_t f0 = min_positive(s.prefs.fps_cap(), s.fps_cap);
  s.stream_codec = std::clamp(codec, 0, 2);
  if (host_budget != nullptr) s.host = host_budget_of(*host_budget, s.host_goal_valid);

  const std::uint64_t now_ms = now_us / 1000;
  if (s.options.auto_tuning) {
    s.connection.add(sample, min_positive(s.plan.plays_kbps, s.cap_kbps, s.connection_kbps), now_ms);
    const std::int32_t f = min_positive(s.stream_fps, f0);
    if (f > 0 && w.frames_received >= 10 && s.planned_height >= 1 && now_ms - s.stream_start_ms >= decoder_warm_up_ms) {
      const bool overloaded = decode_ms > 0.8 * 1000.0 / f ||
                              static_cast<std::uint64_t>(w.frames_decoded) * 10 < static_cast<std::uint64_t>(w.frames_received) * 9;
      if (!overloaded) {
        s.overload_count = 0;
      } else if (++s.overload_count >= overloads_to_act) {
        s.overload_count = 0;
        if (f > 60) s.decoder_max_fps = 60;
        else if (const auto lower = lower_standard_height(s.planned_height)) s.decoder_max_height = *lower;
      }
    }
  }

  const budget::Plan before = s.plan;
  out.prefs_changed = s.replan();

  if (s.options.auto_tuning && !stopping && !s.pending_reconnect) {
    std::int32_t direction = 0;
    if (s.plan.plays_height < s.planned_height) direction = -1;
    else if (s.plan.plays_height > s.planned_height || s.plan.plays_fps > s.planned_fps) direction = 1;
    if (direction != s.direction) {
      s.direction = direction;
      s.direction_ms = now_ms;
    }
    if (direction != 0) {
      const std::uint64_t hold = direction < 0 ? hold_down_ms : hold_up_ms;
      out.reconnect = now_ms - s.launch_ms >= relaunch_settle_ms && now_ms - s.direction_ms >= hold;
    }
  }

  const budget::Plan& p = s.plan;
  const bool moved = p.target_height != before.target_height || p.target_fps != before.target_fps ||
                     p.ceiling_kbps != before.ceiling_kbps || p.plays_height != before.plays_height ||
                     p.plays_fps != before.plays_fps || p.plays_kbps != before.plays_kbps ||
                     p.viable != before.viable || p.limit != before.limit;
  if (out.reconnect || moved) {
    out.has_event = true;
    out.report = s.report();
  }
  if (out.reconnect) s.pending_reconnect = true;
  return out;
}

budget::BudgetReport LiveBudget::report() const { return impl_->report(); }

std::int32_t LiveBudget::effective_bitrate_kbps() const {
  const Impl& s = *impl_;
  return min_positive(s.stream_kbps, min_positive(s.prefs.bitrate_cap(), s.cap_kbps), s.connection_kbps);
}

PrefsLimits LiveBudget::prefs_limits() const {
  const Impl& s = *impl_;
  PrefsLimits l;
  l.data_saver = s.prefs.data_saver;
  l.max_fps = min_positive(s.prefs.fps_cap(), s.fps_cap);
  l.max_kbps = min_positive(s.prefs.bitrate_cap(), s.cap_kbps);
  l.connection_kbps = s.connection_kbps;
  l.fps = min_positive(l.max_fps, s.stream_fps);
  l.kbps = effective_bitrate_kbps();
  return l;
}

BudgetState LiveBudget::state() const {
  const Impl& s = *impl_;
  return {s.cap_kbps,         s.connection_kbps,           s.fps_cap,
          s.planned_height,   s.planned_fps,               s.pending_reconnect,
          s.connection.limit_kbps(), s.decoder_max_height, s.decoder_max_fps};
}

} // namespace kestrove_player::live_budget
