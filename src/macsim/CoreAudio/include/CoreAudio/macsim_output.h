#pragma once
// The PulseAudio side of sound output: the server's sinks (the host's outputs) and a
// playback stream that asks a callback, on its own thread, for interleaved 32-bit float
// samples whenever the server wants more, then reports how much was still queued.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace macsim::pulse {

struct sink_info_t {
  std::string name;           // the server's name of the sink
  std::string description;    // shown to people
  std::string monitor_source; // the source that hears this sink
  std::uint32_t rate = 0;     // native sample rate
  bool is_default = false;    // the server's default sink
};

// Every sink of the server, in its order; nothing when no server answers.
std::optional<std::vector<sink_info_t>> list_sinks();

class playback_t {
public:
  // Writes `frames` frames of interleaved samples to `out`.
  using fill_fn_t = std::function<void(float* out, std::uint32_t frames)>;
  // After each write: the frames the device still held before it (0 after it ran dry).
  using handed_fn_t = std::function<void(std::size_t backlog_frames)>;

  // Plays into `sink` (empty: the default sink), asking for about period_frames at a time.
  // `positions` names each channel's speaker (the server's position numbers); empty: the
  // server's default order. Nothing when no server answers or the stream cannot be set up.
  static std::unique_ptr<playback_t> open(const std::string& sink, std::uint32_t rate,
                                          std::uint32_t channels, std::uint32_t period_frames,
                                          fill_fn_t fill, handed_fn_t handed,
                                          const std::vector<int>& positions = {});
  virtual ~playback_t() = default; // once it returns the callbacks never run again
};

} // namespace macsim::pulse
