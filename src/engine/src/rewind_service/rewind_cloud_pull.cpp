// The rewind service's side of a cloud part pull.
#include "rewind_service/rewind_cloud_pull.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <mutex>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "budget/stream_budget_estimator.h"
#include "budget/stream_budget_planner.h"
#include "config/config.h"
#include "core/logging.h"
#include "rewind_service/rewind_cloud.h"
#include "rewind_service/rewind_viewers.h"

namespace rewind_track {
namespace {

using namespace std::chrono_literals;

constexpr auto notify_period = 250ms;
constexpr auto idle_timeout = 600s;
constexpr auto ended_kept = 600s;
constexpr auto listener_period = 250ms;
constexpr int floor_kbps = 1000;

struct outcome_t {
  std::string_view result;
  clip_status_e status;
  std::string_view state;
};

const std::array<outcome_t, 4>& outcomes() {
  static const std::array<outcome_t, 4> table{{
      {"stored", clip_status_e::stored, "stored"},
      {"quota", clip_status_e::over_quota, "failed"},
      {"invalid", clip_status_e::failed, "failed"},
      {"removed", clip_status_e::removed, "removed"},
  }};
  return table;
}

void run_pull_callbacks(callbacks_t& callbacks) {
  for (auto& callback : callbacks) {
    callback();
  }
}

const request_t* part_asking_request(const service_t& s, std::string_view key) {
  for (const auto& [id, request] : s.requests) {
    if (!request.cloud_clip.empty() &&
        cloud_key(request.cloud_clip, static_cast<int>(request.part_index)) == key) {
      return &request;
    }
  }
  return nullptr;
}

} // namespace

std::optional<nlohmann::json> cloud_part_status(std::string_view clip, int part_index) {
  ensure_worker();
  auto& s = service();
  std::lock_guard lock{s.mutex};
  const auto key = cloud_key(clip, part_index);
  if (const auto part = cloud_ready(s, key)) {
    nlohmann::json out = {{"v", 1},
                          {"state", "ready"},
                          {"approved_by", part->approved_by},
                          {"sound", part->sound},
                          {"tier", part->tier},
                          {"start_us", part->start_us},
                          {"end_us", part->end_us},
                          {"duration_ms", part->duration_ms},
                          {"files", part->json}};
    if (!part->requester.empty()) {
      out["requester"] = part->requester;
    }
    return out;
  }
  auto asking = [](std::uint64_t start_us, std::uint64_t end_us, const std::string& account) {
    nlohmann::json out = {{"v", 1},
                          {"state", "asking"},
                          {"start_us", start_us},
                          {"end_us", end_us},
                          {"duration_ms", end_us > start_us ? (end_us - start_us) / 1000 : 0}};
    if (!account.empty()) {
      out["requester"] = account;
    }
    return out;
  };
  if (const auto* request = part_asking_request(s, key)) {
    return asking(request->start_us, request->end_us, request->account);
  }
  // Allowed, its files still being made: not ready yet, so still asked for.
  if (const auto building = s.cloud_building.find(key); building != s.cloud_building.end()) {
    return asking(building->second.start_us, building->second.end_us, building->second.account);
  }
  if (const auto ended = s.cloud_ended.find(key); ended != s.cloud_ended.end()) {
    nlohmann::json out = {{"v", 1}, {"state", ended->second.state}};
    if (!ended->second.reason.empty()) {
      out["reason"] = ended->second.reason;
    }
    return out;
  }
  return std::nullopt;
}

std::shared_ptr<const cloud_file_t> cloud_part_file(std::string_view clip, int part_index,
                                                    std::string_view name) {
  ensure_worker();
  auto& s = service();
  std::lock_guard lock{s.mutex};
  const auto part = cloud_ready(s, cloud_key(clip, part_index));
  if (!part) {
    return nullptr;
  }
  const auto file = part->files.find(name);
  if (file == part->files.end()) {
    return nullptr;
  }
  part->last_activity = steady_now(s);
  return file->second;
}

void cloud_part_sent(std::string_view clip, int part_index, std::string_view name,
                     std::uint64_t bytes) {
  ensure_worker();
  auto& s = service();
  callbacks_t callbacks;
  {
    std::lock_guard lock{s.mutex};
    const auto part = cloud_ready(s, cloud_key(clip, part_index));
    if (!part) {
      return;
    }
    auto& sent = part->sent[std::string{name}];
    sent = std::max(sent, bytes);
    const auto now = steady_now(s);
    part->last_activity = now;
    const auto [done_kib, total_kib] = cloud_progress(*part);
    if (done_kib >= total_kib || now - part->last_notify >= notify_period) {
      part->last_notify = now;
      cloud_status_to(s, *part, clip_status_e::part_ready, done_kib, total_kib, callbacks);
    }
  }
  run_pull_callbacks(callbacks);
}

bool cloud_part_done(std::string_view clip, int part_index, std::string_view result) {
  const auto& table = outcomes();
  const auto outcome = std::find_if(table.begin(), table.end(),
                                    [&](const outcome_t& row) { return row.result == result; });
  if (outcome == table.end()) {
    return false;
  }
  ensure_worker();
  auto& s = service();
  callbacks_t callbacks;
  {
    std::lock_guard lock{s.mutex};
    const auto key = cloud_key(clip, part_index);
    if (const auto part = cloud_ready(s, key)) {
      const auto [sent_kib, total_kib] = cloud_progress(*part);
      cloud_status_to(s, *part, outcome->status,
                      outcome->status == clip_status_e::stored ? total_kib : sent_kib, total_kib,
                      callbacks);
      TF_LOG(info) << "Rewind: cloud clip part " << key << ": " << result;
      s.cloud_parts.erase(key);
      cloud_end(s, key, outcome->state, result);
    } else if (const auto* request = part_asking_request(s, key);
               request && outcome->status == clip_status_e::removed) {
      const std::string id = request->id; // end_request erases the record it names
      end_request(s, id, clip_status_e::removed, callbacks);
    } else {
      return false;
    }
  }
  run_pull_callbacks(callbacks);
  return true;
}

void set_cloud_listener(std::function<void()> listener) {
  ensure_worker();
  auto& s = service();
  std::lock_guard lock{s.mutex};
  s.cloud_listener = std::move(listener);
}

bool cloud_clips_available() {
  ensure_worker();
  auto& s = service();
  std::lock_guard lock{s.mutex};
  return s.cloud_possible;
}

int cloud_transfer_kbps(bool limit_on, std::optional<int> capacity_kbps, bool viewers_attached) {
  if (!limit_on || !capacity_kbps) {
    return floor_kbps;
  }
  // In 64 bits, so a huge measured capacity cannot overflow the share.
  const std::int64_t capacity = *capacity_kbps;
  const std::int64_t rate = viewers_attached ? capacity * 60 / 400 : capacity * 60 / 100;
  if (rate <= floor_kbps) {
    return floor_kbps;
  }
  return static_cast<int>(std::min<std::int64_t>(rate, std::numeric_limits<int>::max()));
}

int cloud_transfer_kbps() {
  // The budget's lock is never held together with the rewind lock.
  const bool limit_on = config::stream.stream_remote_limit;
  std::optional<int> capacity;
  if (limit_on) {
    capacity = stream_budget::host().capacity_kbps(stream_budget::unix_now());
  }
  ensure_worker();
  auto& s = service();
  bool viewers = false;
  {
    std::lock_guard lock{s.mutex};
    viewers = !s.viewers.empty();
  }
  return cloud_transfer_kbps(limit_on, capacity, viewers);
}

std::uint64_t cloud_response_bytes(int kbps) {
  const auto rate = static_cast<std::uint64_t>(std::max(kbps, 0));
  return rate < 1678 ? 4'194'304u : rate * 2500;
}

void cloud_tick(service_t& s, callbacks_t& callbacks) {
  const auto now = steady_now(s);
  for (auto it = s.cloud_parts.begin(); it != s.cloud_parts.end();) {
    const auto& [key, part] = *it;
    if (now - part->last_activity < idle_timeout) {
      ++it;
      continue;
    }
    TF_LOG(warning) << "Rewind: the cloud did not finish pulling clip part " << key << "; dropped";
    cloud_status_to(s, *part, clip_status_e::failed, 0, 0, callbacks);
    const std::string ended_key = key;
    it = s.cloud_parts.erase(it);
    cloud_end(s, ended_key, "failed", "host_timeout");
  }
  std::erase_if(s.cloud_ended,
                [&](const auto& entry) { return now - entry.second.time >= ended_kept; });
  if (s.cloud_listener && (s.cloud_changed || now - s.listener_at >= listener_period)) {
    s.cloud_changed = false;
    s.listener_at = now;
    callbacks.push_back(s.cloud_listener);
  }
}

} // namespace rewind_track
