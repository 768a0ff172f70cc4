// The rewind status, the settings the host changes, and the memory clips hold.
#include "rewind_service/rewind_status.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "guest/link_addresses.h"
#include "guest_links/link_supervisor.h"
#include "rewind/rewind_choose.h"
#include "rewind_service/rewind_cloud.h"
#include "rewind_service/rewind_keep.h"
#include "rewind_service/rewind_recorder.h"
#include "rewind_service/rewind_viewers.h"
#include "video/video_status.h"

namespace rewind_track {
namespace {

using json = nlohmann::json;

constexpr std::int64_t request_life_ms = 120'000;
constexpr std::int64_t cloud_request_life_ms = 300'000;
constexpr std::size_t clip_dir_max_bytes = 1024;
constexpr std::size_t program_name_max_bytes = 260;

double round_tenth(double value) {
  return std::round(value * 10.0) / 10.0;
}

double mb(std::uint64_t bytes) {
  return static_cast<double>(bytes) / 1'000'000.0;
}

// The source the plans are made for, as the recorder's choice sees it.
source_t current_source() {
  source_t captured;
  if (const auto display = video::captured_display()) {
    captured.width = static_cast<std::int32_t>(display->width);
    captured.height = static_cast<std::int32_t>(display->height);
    captured.fps = static_cast<std::int32_t>(display->fps);
  }
  return captured_source(captured);
}

json qualities_json(const service_t& s, const source_t& source, double limit_mb) {
  auto out = json::array();
  std::vector<plan_t> earlier;
  const int seconds = std::max(s.settings.seconds, 0);
  for (const auto& quality : qualities()) {
    const auto plan = plan_for(quality, source, s.hardware);
    const double need = estimate_mb(plan, seconds) + clip_mb(plan, s.settings.clip_max_seconds);
    const bool available = std::find(earlier.begin(), earlier.end(), plan) == earlier.end();
    earlier.push_back(plan);
    out.push_back({{"id", quality.id},
                   {"label", quality.label},
                   {"available", available},
                   {"height", plan.main.height},
                   {"fps", plan.main.fps},
                   {"kbps", plan.main.kbps},
                   {"mb_per_min", round_tenth(second_mb(plan) * 60.0)},
                   {"need_mb", round_tenth(need)},
                   {"fits", need <= limit_mb}});
  }
  return out;
}

json rewinding_json(const service_t& s, std::optional<std::uint64_t> newest_end) {
  auto out = json::array();
  for (const auto& [id, viewer] : s.viewers) {
    if (viewer.mode == mode_e::live) {
      continue;
    }
    std::uint64_t behind_ms = 0;
    if (newest_end && viewer.position_us < *newest_end) {
      behind_ms = (*newest_end - viewer.position_us) / 1000;
    }
    out.push_back({{"guest", viewer.info.guest_id},
                   {"name", viewer.info.name},
                   {"mode", viewer.mode == mode_e::paused ? "paused" : "playing"},
                   {"behind_ms", behind_ms}});
  }
  return out;
}

json cloud_json(const request_t& request, const std::optional<std::string>& origin) {
  if (request.cloud_clip.empty()) {
    return nullptr;
  }
  static constexpr const char* audiences[] = {"link", "friends", "private"};
  json out = {{"clip", request.cloud_clip},
              {"part", request.part_index},
              {"audience", request.audience < 3 ? audiences[request.audience] : "private"},
              {"expire_days", request.expire_days == 0 ? 30 : request.expire_days},
              {"account", request.account},
              {"url", nullptr}};
  if (origin) {
    out["url"] = *origin + "/c/" + request.cloud_clip;
  }
  return out;
}

json requests_json(const service_t& s, std::uint64_t now, steady_time_t steady,
                   const std::optional<std::string>& origin) {
  auto out = json::array();
  const auto unix_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  for (const auto& [id, request] : s.requests) {
    std::uint64_t start = request.start_us;
    if (!request.chunks.empty() && request.chunks.front()) {
      start = std::max(start, request.chunks.front()->start_us);
    }
    const std::uint64_t duration_ms = request.end_us > start ? (request.end_us - start) / 1000 : 0;
    std::int64_t end_unix_ms = unix_ms;
    if (request.end_us < now) {
      end_unix_ms -= static_cast<std::int64_t>((now - request.end_us) / 1000);
    }
    const auto age_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(steady - request.created).count();
    const std::int64_t life = request.cloud_clip.empty() ? request_life_ms : cloud_request_life_ms;
    out.push_back({{"id", id},
                   {"guest", request.guest_id},
                   {"name", request.name},
                   {"duration_ms", duration_ms},
                   {"end_unix_ms", end_unix_ms},
                   {"expires_in_ms", std::max<std::int64_t>(0, life - age_ms)},
                   {"cloud", cloud_json(request, origin)}});
  }
  return out;
}

// The link server's origin the cloud's clip pages live at, read once per document.
std::optional<std::string> cloud_origin() {
  return link_client::server_origin(link_client::status().public_url);
}

// A JSON integer as a signed number; nothing for fractions, non-numbers and huge values.
std::optional<std::int64_t> whole_number(const json& value) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) {
    return value.get<std::int64_t>();
  }
  return std::nullopt;
}

bool one_of(const json& value, std::initializer_list<std::string_view> words) {
  if (!value.is_string()) {
    return false;
  }
  const auto& text = value.get_ref<const std::string&>();
  return std::find(words.begin(), words.end(), text) != words.end();
}

bool program_name(const json& entry) {
  if (!entry.is_string()) {
    return false;
  }
  const auto& name = entry.get_ref<const std::string&>();
  return !name.empty() && name.size() <= program_name_max_bytes &&
         name.find_first_of(",[]\n") == std::string::npos;
}

const char* switch_word(bool on) {
  return on ? "enabled" : "disabled";
}

using option_t = std::pair<std::string, std::string>;

// Checks the present keys in their fixed order into next; the first refusal sets error.
bool check_changes(const json& changes, settings_t& next, std::vector<option_t>& options,
                   std::string& error) {
  auto refuse = [&](std::string text) {
    error = std::move(text);
    return false;
  };
  if (const auto it = changes.find("seconds"); it != changes.end()) {
    const auto seconds = whole_number(*it);
    if (!seconds || (*seconds != 0 && *seconds != 30 && *seconds != 60 && *seconds != 120)) {
      return refuse("seconds must be 0, 30, 60 or 120");
    }
    next.seconds = static_cast<std::int32_t>(*seconds);
    options.emplace_back("rewind_seconds", std::to_string(*seconds));
  }
  auto word = [&](std::string_view key, std::initializer_list<std::string_view> words,
                  std::string& field) {
    const auto it = changes.find(key);
    if (it == changes.end()) {
      return true;
    }
    if (!one_of(*it, words)) {
      return refuse(std::string{key} + " has an unknown value");
    }
    field = it->get<std::string>();
    options.emplace_back("rewind_" + std::string{key}, field);
    return true;
  };
  if (!word("before_join", {"none", "friends", "everyone"}, next.before_join) ||
      !word("clips", {"ask", "friends", "off"}, next.clips)) {
    return false;
  }
  if (const auto it = changes.find("quality"); it != changes.end()) {
    const quality_t* quality =
        it->is_string() ? find_quality(it->get_ref<const std::string&>()) : nullptr;
    if (!quality) {
      return refuse("quality has an unknown value");
    }
    next.quality = std::string{quality->id};
    options.emplace_back("rewind_quality", next.quality);
  }
  if (const auto it = changes.find("max_mb"); it != changes.end()) {
    const auto max_mb = whole_number(*it);
    if (!max_mb || (*max_mb != 0 && (*max_mb < 64 || *max_mb > 65536))) {
      return refuse("max_mb must be 0 (automatic) or 64-65536");
    }
    next.max_mb = static_cast<std::int32_t>(*max_mb);
    options.emplace_back("rewind_max_mb", std::to_string(*max_mb));
  }
  if (const auto it = changes.find("save_local"); it != changes.end()) {
    if (!it->is_boolean()) {
      return refuse("save_local must be true or false");
    }
    next.save_local = it->get<bool>();
    options.emplace_back("rewind_save_local", switch_word(next.save_local));
  }
  if (const auto it = changes.find("clip_dir"); it != changes.end()) {
    if (!it->is_string()) {
      return refuse("clip_dir must be a folder");
    }
    const auto& dir = it->get_ref<const std::string&>();
    if (dir.size() > clip_dir_max_bytes || dir.find_first_of("\r\n") != std::string::npos) {
      return refuse("clip_dir must be a folder");
    }
    if (!dir.empty() && !std::filesystem::path{dir}.has_root_directory()) {
      return refuse("clip_dir must be a full path (or empty for the default folder)");
    }
    next.clip_dir = dir;
    options.emplace_back("rewind_clip_dir", dir);
  }
  if (const auto it = changes.find("private_apps"); it != changes.end()) {
    if (!it->is_array()) {
      return refuse("private_apps must be a list");
    }
    if (!std::all_of(it->begin(), it->end(), program_name)) {
      return refuse("private_apps entries must be program names");
    }
    next.private_apps.clear();
    std::string text = "[";
    for (const auto& entry : *it) {
      if (!next.private_apps.empty()) {
        text += ',';
      }
      next.private_apps.push_back(entry.get<std::string>());
      text += next.private_apps.back();
    }
    text += ']';
    options.emplace_back("rewind_private_apps", std::move(text));
  }
  if (const auto it = changes.find("notice_seen"); it != changes.end()) {
    if (!it->is_boolean()) {
      return refuse("notice_seen must be true or false");
    }
    next.notice_seen = it->get<bool>();
    options.emplace_back("rewind_notice_seen", switch_word(next.notice_seen));
  }
  return true;
}

// The process-wide record follows what the host set; the clip length is not the host's here.
void commit_to_config(const settings_t& settings) {
  auto record = config::rewind_snapshot();
  record.rewind_seconds = settings.seconds;
  record.rewind_before_join = settings.before_join;
  record.rewind_clips = settings.clips;
  record.rewind_private_apps = settings.private_apps;
  record.rewind_quality = settings.quality;
  record.rewind_max_mb = settings.max_mb;
  record.rewind_save_local = settings.save_local;
  record.rewind_clip_dir = settings.clip_dir;
  record.rewind_notice_seen = settings.notice_seen;
  config::set_rewind(std::move(record));
}

} // namespace

std::uint64_t clip_bytes(const service_t& s) {
  std::uint64_t total = 0;
  for (const auto& clip : s.clips) {
    // A saved clip whose memory was released keeps only its record.
    if (!clip || clip->mp4.size == 0) {
      continue;
    }
    const std::uint64_t lists = (clip->layout.video.capacity() + clip->layout.audio.capacity()) *
                                sizeof(rewind_mp4::sample_ref_t);
    total += clip->mp4.capacity + clip->keyframe_bytes.capacity + lists / 32 * 32;
  }
  return total + cloud_bytes(s);
}

nlohmann::json status_json() {
  // The link status has a lock of its own; it is read before the service's.
  const auto origin = cloud_origin();
  auto& s = service();
  std::lock_guard lg{s.mutex};
  load_settings(s);
  const auto now = now_us(s);
  const auto steady = steady_now(s);
  const auto choice = choose(s);
  const auto code = s.settings.seconds < 1 ? reason_e::off : held_back(s, choice);
  // Short of memory the recorder still runs and the ring keeps what fits: that is recording,
  // and "memory" says why it keeps less.
  const bool recording = (code == reason_e::none || code == reason_e::memory) && s.recording;

  const auto& chunks = s.ring.chunks[0];
  std::optional<std::uint64_t> newest_end;
  std::uint64_t oldest_ms = 0;
  if (!chunks.empty()) {
    newest_end = chunks.back()->end_us;
    const auto oldest_start = chunks.front()->start_us;
    oldest_ms = *newest_end > oldest_start ? (*newest_end - oldest_start) / 1000 : 0;
  }
  const auto keep = keeping(s, choice);
  const auto source = current_source();
  const auto& settings = s.settings;
  std::string reason{to_string(code)};
  if (!recording && code == reason_e::none) {
    // Not recording with nothing paused: say what holds it back.
    reason = idle_reason(s, choice);
    if (reason.empty()) {
      reason = "idle";
    }
  }

  json out = json::object();
  out["enabled"] = settings.seconds > 0;
  out["seconds"] = settings.seconds;
  out["supported"] = true;
  out["recording"] = recording;
  out["reason"] = reason;
  out["oldest_ms"] = oldest_ms;
  out["memory_mb"] = round_tenth(mb(s.ring.bytes()));
  out["clips_mb"] = round_tenth(mb(clip_bytes(s)));
  out["estimate_mb"] = round_tenth(choice.cost_mb);
  out["budget_mb"] = round_tenth(choice.budget_mb);
  out["limit_mb"] = round_tenth(choice.limit_mb);
  out["system_mb"] = round_tenth(choice.system_mb);
  out["max_mb"] = settings.max_mb;
  out["hardware"] = s.hardware;
  out["notice"] = settings.seconds > 0 && !settings.notice_seen;
  out["before_join"] = settings.before_join;
  out["clips"] = settings.clips;
  out["private_apps"] = settings.private_apps;
  out["quality"] = choice.wanted.id;
  out["effective_quality"] = choice.effective.id;
  out["quality_notice"] = keeping_notice(s, choice, keep);
  out["qualities"] = qualities_json(s, source, choice.limit_mb);
  out["save_local"] = settings.save_local;
  out["clip_dir"] = settings.clip_dir;
  out["last_error"] = s.last_clip_error;
  out["rewinding"] = rewinding_json(s, newest_end);
  out["requests"] = requests_json(s, now, steady, origin);
  return out;
}

bool apply_settings(const nlohmann::json& changes, std::string& error) {
  if (!changes.is_object()) {
    error = "Expected an object";
    return false;
  }
  auto& s = service();
  callbacks_t callbacks;
  std::vector<option_t> options;
  {
    std::lock_guard lg{s.mutex};
    load_settings(s);
    settings_t next = s.settings;
    if (!check_changes(changes, next, options, error)) {
      return false;
    }
    const int before = s.settings.seconds;
    s.settings = next;
    commit_to_config(next);

    if (before > 0 && next.seconds == 0) {
      new_epoch(s, true, callbacks);
    } else if (next.seconds < before) {
      const auto choice = choose(s);
      s.ring.evict(now_us(s), static_cast<std::uint64_t>(next.seconds) * 1'000'000,
                   static_cast<std::size_t>(std::max(0.0, choice.budget_mb) * 1'000'000.0));
    }

    for (auto& [id, viewer] : s.viewers) {
      const bool impossible = next.seconds < 1 || !viewer.info.may_rewind || viewer.info.gamestream;
      if (impossible && viewer.mode != mode_e::live) {
        set_mode(viewer, mode_e::live, callbacks);
      }
      if (viewer.subscribed) {
        queue_state(s, viewer, false, callbacks);
      }
    }
  }
  for (const auto& [name, value] : options) {
    // A failed write is logged there; the settings stay applied.
    config::persist_config_option(name, value);
  }
  for (auto& callback : callbacks) {
    callback();
  }
  return true;
}

} // namespace rewind_track
