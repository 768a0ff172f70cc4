#pragma once
// What clip requests need of cloud clip parts. Parts are not made yet: a part that would be
// built fails at once, so its viewer hears of it.

#include <cstdint>
#include <string>
#include <string_view>

#include "rewind/service/rewind_service_state.h"

namespace rewind_track {

// Under the service mutex.
void build_cloud_part(service_t& s, request_t& request, std::string_view approved_by,
                      bool with_sound, callbacks_t& callbacks);
void cloud_end(service_t& s, std::string_view key, std::string_view state, std::string_view reason);
// A part with this clip id and index exists already.
bool cloud_part_exists(const service_t& s, std::string_view clip, std::uint32_t index);
// Freezes the small rendition beside the main one.
void freeze_low(service_t& s, request_t& request, std::uint64_t floor_us);
// The recording tier the cloud would get now: 0 standard, 1 high, 2 max.
std::uint8_t tier_now(const service_t& s);

} // namespace rewind_track
