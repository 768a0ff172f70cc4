#pragma once
// The platform's sound interfaces: an audio control that knows the host's sinks and opens
// sources, and a source that fills blocks of interleaved float samples. On macOS a source
// is either the whole system's output (a process tap) or one microphone by name, chosen by
// the `audio_sink` setting.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platf {

namespace speaker {
// Identity maps: channel i is coded as input channel i.
inline constexpr std::uint8_t map_stereo[] = {0, 1};
inline constexpr std::uint8_t map_surround51[] = {0, 1, 2, 3, 4, 5};
inline constexpr std::uint8_t map_surround71[] = {0, 1, 2, 3, 4, 5, 6, 7};
} // namespace speaker

enum class capture_status_e : int {
  ok = 0,      // the block is filled
  reinit = 1,  // recreate the source
  timeout = 2, // no data in time; the block holds nothing useful
  error = -1,
};

class mic_t {
public:
  virtual capture_status_e sample(std::vector<float>& block) = 0;
  virtual ~mic_t() = default;
};

struct sink_t {
  std::string default_sink; // empty when the host has none
  struct null_t {
    std::string stereo;
    std::string surround51;
    std::string surround71;
  };
  std::optional<null_t> null_sinks;
};

class audio_control_t {
public:
  // Makes sink the host's default; 0 on success.
  virtual int set_sink(const std::string& sink) = 0;
  // Empty on failure.
  virtual std::unique_ptr<mic_t> microphone(const std::uint8_t* mapping, int channels,
                                            std::uint32_t sample_rate, std::uint32_t frame_size,
                                            bool continuous, bool host_audio) = 0;
  virtual bool is_sink_available(const std::string& sink) = 0;
  virtual std::optional<sink_t> sink_info() = 0;
  virtual ~audio_control_t() = default;
};

// The platform's audio control; never empty on macOS.
std::unique_ptr<audio_control_t> audio_control();

// Sets up a system-wide tap (48 kHz, 512-frame cycles, 2 channels) once and tears it down;
// creating the tap is what makes the system ask for system-audio recording. True when the
// set-up succeeded.
bool request_system_audio_permission();

} // namespace platf
