// Cloud clip parts are not made yet: a request that would build one fails at once, so the
// viewer is told rather than left waiting.
#include "rewind/service/rewind_cloud.h"

#include <algorithm>

#include "core/logging.h"
#include "rewind/service/rewind_clips.h"

namespace rewind_track {

void build_cloud_part(service_t& s, request_t& request, std::string_view, bool,
                      callbacks_t& callbacks) {
  TF_LOG(info) << "Rewind: cloud clip parts cannot be made on this computer yet";
  if (auto it = s.viewers.find(request.viewer); it != s.viewers.end()) {
    clip_status_t status;
    status.status = static_cast<std::uint8_t>(clip_status_e::failed);
    status.tag = request.tag;
    std::copy_n(request.cloud_clip.begin(), std::min<std::size_t>(16, request.cloud_clip.size()),
                status.id.begin());
    queue_clip_status(it->second, status, callbacks);
  }
}

void cloud_end(service_t&, std::string_view, std::string_view, std::string_view) {}

bool cloud_part_exists(const service_t&, std::string_view, std::uint32_t) {
  return false;
}

void freeze_low(service_t&, request_t&, std::uint64_t) {}

std::uint8_t tier_now(const service_t&) {
  return 0;
}

} // namespace rewind_track
