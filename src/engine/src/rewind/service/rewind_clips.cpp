// Clips in memory: taking, answering, completing, keeping and describing clips.
#include "rewind/service/rewind_clips.h"

#include <nlohmann/json.hpp>

namespace rewind_track {

std::optional<nlohmann::json> take_clip(int, std::string& error) {
  error = "Nothing recorded yet";
  return std::nullopt;
}
bool answer_clip(std::string_view, bool, bool, bool) { return false; }
std::optional<secure_buffer_t> clip_preview(std::string_view) { return std::nullopt; }
void freeze(service_t&, request_t&, std::uint64_t) {}
void complete_request(service_t&, request_t&, callbacks_t&) {}
std::shared_ptr<clip_t> keep_clip(service_t&, std::span<const std::uint8_t>,
                                  const std::array<std::uint8_t, 16>&, const request_t&,
                                  std::uint32_t, rewind_mp4::layout_t, std::string&) {
  return nullptr;
}
bool clip_fits(service_t&, std::uint64_t, std::string&) { return false; }
void queue_clip_status(viewer_state_t&, const clip_status_t&, callbacks_t&) {}
nlohmann::json clip_json(const service_t&, const clip_t&) { return nlohmann::json::object(); }
std::string clip_name(const std::string&, const std::string& title,
                      std::chrono::system_clock::time_point) {
  return title;
}
std::vector<std::uint32_t> cuts_ms(const clip_t&) { return {0}; }
std::uint32_t fragment_ms(const std::vector<std::uint32_t>&) { return 1; }
void random_bytes(std::span<std::uint8_t>) {}
std::string to_hex(std::span<const std::uint8_t>) { return {}; }
void wipe(std::vector<std::uint8_t>& bytes) { bytes.clear(); }
std::vector<std::uint8_t> mux_frozen(const request_t&, const std::vector<std::shared_ptr<chunk_t>>&,
                                     bool, std::uint32_t&, std::uint64_t&, rewind_mp4::layout_t*) {
  return {};
}
std::string codecs_of(const chunk_t&, bool) { return "avc1"; }

} // namespace rewind_track
