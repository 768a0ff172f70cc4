#pragma once
// The PulseAudio side of the sound stand-ins (Core Audio taps, AVFoundation microphones):
// the server's sources and a capture stream that hands fixed-size chunks of interleaved
// 32-bit floats to a callback on its own thread. The server is the one libpulse finds
// (PULSE_SERVER, then the user's runtime folder); it is never spawned.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace macsim::pulse {

struct source_info_t {
  std::string name;        // the server's name of the source
  std::string description; // shown to people
  std::string bus;         // "usb", "pci", ... empty when unknown
  bool monitor = false;    // the monitor of a sink
  std::uint32_t channels = 0;
  // The active port reports nothing plugged in (a headset jack left empty).
  bool port_unavailable = false;
};

// Every source of the server, in its order; nothing when no server answers.
std::optional<std::vector<source_info_t>> list_sources();

// The server's default source, by name; nothing when no server answers or none is set.
std::optional<std::string> default_source();

// Stands for the default sink's monitor.
inline constexpr const char* default_monitor = "@DEFAULT_MONITOR@";

class capture_t {
public:
  // samples is null for a chunk of silence (no server, or a gap in the stream).
  using chunk_fn_t = std::function<void(const float* samples, std::uint32_t frames)>;

  // Records `source` as rate/channels float chunks of chunk_frames frames. Without a server:
  // nothing, or with silent_fallback a timer that delivers silent chunks in real time (one
  // warning on standard error).
  static std::unique_ptr<capture_t> open(const std::string& source, std::uint32_t rate,
                                         std::uint32_t channels, std::uint32_t chunk_frames,
                                         chunk_fn_t on_chunk, bool silent_fallback);
  virtual ~capture_t() = default; // once it returns the callback never runs again
  virtual bool silent() const = 0;
};

} // namespace macsim::pulse
