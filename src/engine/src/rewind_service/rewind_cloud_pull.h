#pragma once
// How the cloud pulls a ready part through the browser viewer server: its status, its files,
// the sent reports, the final result, the listener that wakes waiting status requests, and
// the pace and size of each response.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "rewind_service/rewind_cloud_records.h"
#include "rewind_service/rewind_service_state.h"

namespace rewind_track {

// Each starts the service worker if needed and takes the service mutex itself.
std::optional<nlohmann::json> cloud_part_status(std::string_view clip, int part_index);
// Empty when the part is not ready or has no such file; a found file keeps the part alive.
std::shared_ptr<const cloud_file_t> cloud_part_file(std::string_view clip, int part_index,
                                                    std::string_view name);
void cloud_part_sent(std::string_view clip, int part_index, std::string_view name,
                     std::uint64_t bytes);
// result: "stored", "quota", "invalid" or "removed"; false for anything else or no match.
bool cloud_part_done(std::string_view clip, int part_index, std::string_view result);
// An empty function removes the listener.
void set_cloud_listener(std::function<void()> listener);
bool cloud_clips_available();
int cloud_transfer_kbps();

// Pure.
int cloud_transfer_kbps(bool limit_on, std::optional<int> capacity_kbps, bool viewers_attached);
std::uint64_t cloud_response_bytes(int kbps);

// Under the service mutex, on each worker tick: drops parts the cloud left alone, forgets
// old ended records and queues the listener.
void cloud_tick(service_t& s, callbacks_t& callbacks);

} // namespace rewind_track
