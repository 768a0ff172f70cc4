#pragma once
// Cloud clip parts inside the rewind service: their keys, files in locked memory, the memory
// cap, their building from a frozen request and the record of how they ended.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "rewind_service/rewind_cloud_records.h"
#include "rewind_service/rewind_service_state.h"

namespace rewind_track {

// The files of all ready parts together, with those about to be made, stay within this.
inline constexpr std::uint64_t cloud_memory_cap = 256'000'000;
inline constexpr int cloud_parts_per_clip = 5;

// The clip id, "/" and the part index.
std::string cloud_key(std::string_view clip, int part);
// A copy of bytes in locked memory, with its SHA-256; empty when no memory could be locked.
std::shared_ptr<const cloud_file_t> locked_file(std::span<const std::uint8_t> bytes,
                                                std::string_view type);
// Locked bytes made into a file with their SHA-256, without another copy.
std::shared_ptr<const cloud_file_t> locked_file_of(secure_buffer_t bytes, std::string_view type);
// (sent KiB, total KiB) of the part's files.
std::pair<std::uint32_t, std::uint32_t> cloud_progress(const cloud_part_t& part);
const char* tier_name(std::uint8_t tier);

// Under the service mutex.
// A ready part with this key; nullptr when there is none.
std::shared_ptr<cloud_part_t> cloud_ready(const service_t& s, std::string_view key);
// A pending request has this key.
bool cloud_asking(const service_t& s, std::string_view key);
// The page-rounded size of the files of all ready parts.
std::uint64_t cloud_bytes(const service_t& s);
// Turns a frozen request into a ready part; false when it failed, which the requesting
// viewer is told and the ended record keeps. The request is taken over. Its files are made by
// a callback queued here, which takes the mutex again to store the part (or to record the
// failure); until then the key counts as shared.
bool build_cloud_part(service_t& s, request_t& request, std::string_view approved_by,
                      bool with_sound, callbacks_t& callbacks);
void cloud_end(service_t& s, std::string_view key, std::string_view state, std::string_view reason);
// Queues a clip status about the part to its requesting viewer, if attached.
void cloud_status_to(service_t& s, const cloud_part_t& part, clip_status_e status, std::uint32_t a,
                     std::uint32_t b, callbacks_t& callbacks);
// A part with this clip id and index exists already.
bool cloud_part_exists(const service_t& s, std::string_view clip, std::uint32_t index);
// Freezes the small rendition beside the main one.
void freeze_low(service_t& s, request_t& request, std::uint64_t floor_us);
// The recording tier the cloud would get now: 0 standard, 1 high, 2 max.
std::uint8_t tier_now(const service_t& s);

} // namespace rewind_track
