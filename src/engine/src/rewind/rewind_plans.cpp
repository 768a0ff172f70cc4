#include "rewind/rewind_plans.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "config/config.h"
#include "rewind/rewind_locked.h"

namespace rewind_track {
namespace {

constexpr std::array<quality_t, 5> quality_table{{
    {"standard", "Standard \u00b7 1080p60", 1080, false, false},
    {"1440p60", "1440p60", 1440, false, false},
    {"2160p60", "4K60", 2160, false, false},
    {"high_fps", "High frame rate", 1440, true, false},
    {"max", "Max \u00b7 near-lossless", 2160, true, true},
}};

// The H.264 level's macroblock rate (level 5.1 and up) caps the frame rate of large pictures.
constexpr std::int64_t macroblocks_per_second = 2'073'600;
constexpr std::int32_t max_fps = 240;
constexpr std::int32_t max_near_lossless_kbps = 200'000;

constexpr plan_t software_plan{{1280, 720, 30, 4000, 30}, {}};
constexpr rendition_plan_t low_rendition{960, 540, 30, 1200, 15};

std::int32_t ceil_div(std::int32_t value, std::int32_t by) {
  return (value + by - 1) / by;
}

// A fallback rate the level allows for a picture of m macroblocks.
std::int32_t fps_for_macroblocks(std::int64_t m) {
  if (m < 12'568) {
    return 165;
  }
  if (m < 14'401) {
    return 144;
  }
  if (m < 17'281) {
    return 120;
  }
  if (m < 23'041) {
    return 90;
  }
  if (m <= 34'560) {
    return 60;
  }
  return 30;
}

std::int32_t bitrate_kbps(const quality_t& quality, std::int32_t w, std::int32_t h,
                          std::int64_t source_w, std::int32_t source_h, std::int32_t fps) {
  if (quality.near_lossless) {
    const double scale =
        std::min({static_cast<double>(w) / source_w, 1.0, static_cast<double>(h) / source_h});
    const double kbps = 0.4 * scale * scale * source_w * source_h * fps / 1000.0;
    return static_cast<std::int32_t>(std::min<long>(std::lround(kbps), max_near_lossless_kbps));
  }
  const std::int32_t base = h <= 1080 ? 8000 : (h <= 1440 ? 14'000 : 24'000);
  if (fps <= 60) {
    return base;
  }
  return static_cast<std::int32_t>(std::lround(base * (1.0 + (fps - 60) * 0.75 / 60.0)));
}

std::uint64_t read_system_limit() {
  system_figures_t figures;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  if (pages > 0) {
    figures.physical_pages = static_cast<std::uint64_t>(pages);
  }
  figures.page_bytes = page_size();
  make_lock_room();
  rlimit limit{};
  if (!may_lock_past_limit() && ::getrlimit(RLIMIT_MEMLOCK, &limit) == 0 &&
      limit.rlim_cur != RLIM_INFINITY) {
    figures.lock_limit_bytes = static_cast<std::uint64_t>(limit.rlim_cur);
  }
  // Linux has no system-wide cap on what a user may lock beside this per-process limit, so
  // there is no second figure to take the smaller of.
  return limit_bytes(figures);
}

} // namespace

std::span<const quality_t> qualities() {
  return quality_table;
}

const quality_t* find_quality(std::string_view name) {
  if (name == "auto") {
    name = "standard";
  } else if (name == "sharp") {
    name = "2160p60";
  }
  const auto found = std::ranges::find(quality_table, name, &quality_t::id);
  return found == quality_table.end() ? nullptr : &*found;
}

plan_t plan_for(const quality_t& quality, const source_t& source, bool hardware) {
  if (!hardware) {
    return software_plan;
  }
  const std::int32_t source_h = source.height > 0 ? source.height : 1080;
  // 64 bits: a height near the 32-bit limit must not overflow on its way to a 16:9 width.
  const std::int64_t source_w = source.width > 0 ? source.width : std::int64_t{source_h} * 16 / 9;
  const std::int32_t source_fps = source.fps > 0 ? source.fps : 60;
  const auto quality_h = static_cast<std::int32_t>(quality.height);

  const std::int32_t h = std::min(quality_h, source_h);
  const std::int32_t w =
      quality.near_lossless
          ? static_cast<std::int32_t>(std::min<std::int64_t>(quality_h * 16 / 9, source_w))
          : h * 16 / 9;

  const std::int64_t m = std::max<std::int64_t>(1, std::int64_t{ceil_div(w, 16)} * ceil_div(h, 16));
  const auto level_fps =
      static_cast<std::int32_t>(std::min<std::int64_t>(macroblocks_per_second / m, max_fps));
  std::int32_t fps = quality.high_fps && source_fps > 60 ? std::min(source_fps, max_fps) : 60;
  if (fps > level_fps) {
    fps = fps_for_macroblocks(m);
  }
  const std::int32_t kbps = bitrate_kbps(quality, w, h, source_w, source_h, fps);
  return plan_t{{w, h, fps, kbps, fps}, low_rendition};
}

double estimate_mb(const plan_t& plan, int seconds, std::size_t page_bytes) {
  // The ring's buffers grow in whole pages, so each wastes half a page on average.
  const double buffers = plan.low.height > 0 ? 4.0 : 2.0;
  const double pages = static_cast<double>(page_bytes) * buffers * 0.5;
  const double media = ((plan.main.kbps + plan.low.kbps) * 1.5 + 160.0) * 1000.0 * 0.125;
  return (pages + media) * seconds / 1'000'000.0;
}

double estimate_mb(const plan_t& plan, int seconds) {
  return estimate_mb(plan, seconds, page_size());
}

double second_mb(const plan_t& plan, std::size_t page_bytes) {
  return estimate_mb(plan, 1, page_bytes);
}

double second_mb(const plan_t& plan) {
  return second_mb(plan, page_size());
}

double clip_mb(const plan_t& plan, int seconds) {
  return (plan.main.kbps * 1.5 + 160.0) * 1000.0 * 0.125 * seconds * 1.01 / 1'000'000.0;
}

std::uint64_t limit_bytes(const system_figures_t& figures) {
  const std::uint64_t quarter = figures.physical_pages * figures.page_bytes / 4;
  const std::optional<std::uint64_t>& lock = figures.lock_limit_bytes;
  return lock ? std::min(*lock, quarter) : quarter;
}

std::uint64_t system_limit_bytes() {
  static const std::uint64_t limit = read_system_limit();
  return limit;
}

settings_t settings_from_config(const config::rewind_t& config, bool hardware) {
  settings_t settings;
  settings.seconds = config.rewind_seconds >= 0 ? config.rewind_seconds : (hardware ? 60 : 0);
  settings.before_join = config.rewind_before_join;
  settings.clips = config.rewind_clips;
  settings.private_apps = config.rewind_private_apps;
  const quality_t* quality = find_quality(config.rewind_quality);
  settings.quality = std::string{quality ? quality->id : quality_table.front().id};
  settings.max_mb = config.rewind_max_mb;
  settings.clip_max_seconds = config.rewind_clip_max_seconds;
  settings.save_local = config.rewind_save_local;
  settings.clip_dir = config.rewind_clip_dir;
  settings.notice_seen = config.rewind_notice_seen;
  return settings;
}

} // namespace rewind_track
