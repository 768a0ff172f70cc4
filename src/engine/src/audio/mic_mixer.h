#pragma once
// The playout mixer: pulls playout units from every hub source's jitter buffer, decodes them
// with one Opus decoder per source (48 kHz mono), rebuilds or conceals missing frames, mixes
// in 10 ms chunks at 48 kHz and converts to the device rate by linear interpolation. It
// measures each source's latency from arrival to device hand-over and counts starvation.
// Also: the choice of the playback device and its recording twin, and a renderer that plays
// the mix to one of the host's outputs.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audio/mic_hub.h"

struct OpusDecoder;

namespace mic_input {

class resampler_t {
public:
  resampler_t(std::uint32_t in_rate, std::uint32_t out_rate);
  std::size_t input_needed(std::size_t n) const;
  std::size_t process(std::deque<float>& in, std::size_t n, std::vector<float>& out);
  double ratio() const { return ratio_; }
  double position() const { return position_; }

private:
  double ratio_;
  double position_ = 0.0;
};

class player_t {
public:
  player_t(hub_t& hub, std::uint32_t device_rate);
  ~player_t();
  player_t(const player_t&) = delete;
  player_t& operator=(const player_t&) = delete;

  void render(std::size_t frames, std::vector<float>& out, std::uint64_t now);
  void produce_chunk(std::uint64_t now);
  void handed_to_device(std::uint64_t now, std::size_t device_backlog, std::uint32_t unused);

  struct decoder_deleter_t {
    void operator()(OpusDecoder* decoder) const;
  };
  struct lane_t {
    std::unique_ptr<OpusDecoder, decoder_deleter_t> decoder;
    std::deque<float> pcm;
    std::optional<std::pair<bool, std::uint32_t>> note; // (silent, samples) not yet reported
  };

  std::size_t decode(lane_t& lane, bytes_view_t payload, std::size_t max_samples, bool fec,
                     std::uint64_t& failures);

  std::size_t lanes() const { return lanes_.size(); }
  std::uint64_t consumed() const { return consumed_; }
  std::uint64_t handovers() const { return handovers_; }
  std::uint64_t decode_failures() const { return decode_failures_; }

  static constexpr std::size_t CHUNK = 480;
  static constexpr std::size_t SCRATCH = 5760;

private:
  struct delivery_t {
    std::uint64_t position;
    std::uint64_t source;
    std::uint64_t arrival;
  };

  hub_t& hub_;
  std::map<std::uint64_t, lane_t> lanes_;
  std::deque<float> mixed_;
  std::uint64_t consumed_ = 0;
  std::deque<delivery_t> deliveries_;
  resampler_t resampler_;
  std::vector<float> scratch_;
  std::uint64_t handovers_ = 0;
  std::uint64_t decode_failures_ = 0;
};

// One audio endpoint as the platform lists it.
struct endpoint_t {
  std::string name;
  std::string pairing_key; // shared by a playback endpoint and its recording twin
  std::string id;          // the platform's own name for it
  std::uint32_t rate = 0;  // native sample rate, 0 when unknown
};

// The playback endpoint to render into, with the reason code of the rule that chose it.
std::optional<std::pair<std::size_t, int>> select_device(const std::vector<endpoint_t>& endpoints,
                                                         std::string_view wanted);
// The recording endpoint that apps use to hear what is played into `playback`.
std::optional<std::size_t> capture_twin(const endpoint_t& playback,
                                        const std::vector<endpoint_t>& recording);

// A renderer factory that plays the hub's mix to one of the host's outputs: the output whose
// name contains `wanted` (the mic_device setting), else a built-in virtual microphone name,
// else the default output. It publishes the device names, or the problem, with set_device.
renderer_factory_t output_renderer_factory(std::string wanted);

} // namespace mic_input
