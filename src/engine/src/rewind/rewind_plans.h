#pragma once
// Recording qualities, the plans they turn into for a captured source, what a plan costs in
// locked memory, how much the system lets the engine lock, and the rewind settings.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace config {
struct rewind_t;
}

namespace rewind_track {

// One row of the fixed quality table.
struct quality_t {
  std::string_view id;    // the name in settings and messages
  std::string_view label; // the name shown to the host
  std::uint32_t height = 0;
  bool high_fps = false;      // may record above 60 fps when the source does
  bool near_lossless = false; // keeps the source's width; bitrate from the pixel rate
};

// What is captured; 0 or less means unknown.
struct source_t {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t fps = 0;
};

// One rendition to record; a height of 0 means it is not recorded.
struct rendition_plan_t {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t fps = 0;
  std::int32_t kbps = 0;
  std::int32_t keyframe_interval = 0;
  bool operator==(const rendition_plan_t&) const = default;
};

struct plan_t {
  rendition_plan_t main; // rendition 0
  rendition_plan_t low;  // rendition 1
  bool operator==(const plan_t&) const = default;
};

struct settings_t {
  std::int32_t seconds = 60; // 0 turns rewind off
  std::string before_join = "friends";
  std::string clips = "ask";
  std::vector<std::string> private_apps;
  std::string quality = "standard";
  std::int32_t max_mb = 0; // 0: automatic
  std::int32_t clip_max_seconds = 60;
  bool save_local = false;
  std::string clip_dir;
  bool notice_seen = false;
  bool operator==(const settings_t&) const = default;
};

// The five rows, plainest first; the settings step down through them in this order.
std::span<const quality_t> qualities();
// "auto" and "sharp" are aliases; otherwise the id must match exactly. Null when unknown.
const quality_t* find_quality(std::string_view name);

plan_t plan_for(const quality_t& quality, const source_t& source, bool hardware);

// Memory budgets count MB of 1 000 000 bytes. The ring's buffers grow in whole pages, so the
// page size counts; it is the system's unless given.
double estimate_mb(const plan_t& plan, int seconds);
double estimate_mb(const plan_t& plan, int seconds, std::size_t page_bytes);
double second_mb(const plan_t& plan);
double second_mb(const plan_t& plan, std::size_t page_bytes);
// A frozen clip keeps only the main rendition.
double clip_mb(const plan_t& plan, int seconds);

// What the system lets the engine lock, from the figures system_limit_bytes reads. Pure, so
// the rule can be checked on any figures.
struct system_figures_t {
  std::uint64_t physical_pages = 0; // 0: unknown
  std::uint64_t page_bytes = 0;
  // The soft RLIMIT_MEMLOCK; empty when it is unlimited or the process may lock past it.
  std::optional<std::uint64_t> lock_limit_bytes;
};
std::uint64_t limit_bytes(const system_figures_t& figures);
// Computed once per process (after raising the soft lock limit to the hard one), then cached.
// A process holding CAP_IPC_LOCK is bound by the quarter of memory alone.
std::uint64_t system_limit_bytes();

settings_t settings_from_config(const config::rewind_t& config, bool hardware);

} // namespace rewind_track
