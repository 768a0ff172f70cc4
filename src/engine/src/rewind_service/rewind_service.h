#pragma once
// The rewind service: the process-wide recorder behind rewind_track.h. The viewer server,
// the local API and the lease call these; each locks the service itself.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace video {
struct capture_options_t;
} // namespace video

namespace rewind_track {

// Why recording is paused.
enum class reason_e : std::uint8_t {
  none = 0,
  off = 1,
  is_private = 2,
  unavailable = 3,
  encoder_busy = 4,
  memory = 5,
  other_source = 6,
};

std::string_view to_string(reason_e reason);

// Installs the service behind rewind_track.h's viewer functions.
void install_service();

void set_gate(reason_e reason, std::uint64_t now_us);
void source_changed(std::string_view source_key);
// Starts or stops the host's own recording; false with error set when it cannot start.
bool set_own_recording(bool on, std::string& error);
bool revoke_own_recording();
nlohmann::ordered_json own_recording_json();
// Encoder sessions the recording holds now (0 to 2).
unsigned sessions();
// Asks the recording to give one encoder session to a live viewer.
bool yield_session();
std::optional<std::uint32_t> current_epoch();
void clear();
void set_capture_options(std::function<void(video::capture_options_t&)> fill);
void set_session_counter(std::function<std::size_t()> count);
// Stops every recorder and the worker and empties the ring.
void shutdown();
bool platform_supported();

} // namespace rewind_track
