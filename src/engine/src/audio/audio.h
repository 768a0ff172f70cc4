#pragma once
// Host sound for the engine's consumers (a player's session, a browser viewer, the rewind
// recorder): the six Opus multistream layouts, the encode thread, the capture loop that
// pulls fixed-size blocks from a platform source, and the process-wide audio context that
// holds the shared audio control and the host's sinks.

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/macos/audio_control.h"
#include "core/thread_safe.h"
#include "core/utility.h"

namespace stream {
struct session_t;
} // namespace stream

namespace audio {

struct config_t {
  enum flags_e : int {
    HIGH_QUALITY,           // the high-bitrate row of the channel count
    HOST_AUDIO,             // the host keeps playing its own sound
    CUSTOM_SURROUND_PARAMS, // layout from custom_params (bitrate still from the row)
    CONTINUOUS_AUDIO,       // the client asked for continuous audio
    OWN_AUDIO_CONTROL,      // an audio control of its own, not the shared context
    MAX_FLAGS
  };

  int packet_duration = 0; // ms of sound per Opus packet
  int channels = 0;        // 2, 6 or 8 pick a row; anything else is stereo
  int channel_mask = 0;    // carried only
  struct {
    int channel_count = 0;
    int streams = 0;
    int coupled_streams = 0;
    std::array<std::uint8_t, 8> mapping{};
  } custom_params;
  std::bitset<MAX_FLAGS> flags;
};

struct stream_layout_t {
  int sample_rate;
  int channel_count;
  int streams;
  int coupled_streams;
  const std::uint8_t* mapping;
  int bitrate; // bits per second, all streams together
};

extern const std::array<stream_layout_t, 6> stream_configs;

// The row for a channel count: 2 → 0/1, 6 → 2/3, 8 → 4/5 (high quality second); else 0.
int map_stream(int channels, bool high_quality);

// The layout one capture encodes with.
struct layout_t {
  int channel_count;
  int streams;
  int coupled_streams;
  std::array<std::uint8_t, 8> mapping;
  int bitrate;
};
layout_t choose_layout(const config_t& config);

// Why a client's audio parameters cannot be used (a packet duration Opus cannot frame, a
// custom layout Opus would refuse or that overruns its mapping); nothing when they can.
std::optional<std::string> check_config(const config_t& config);

using packet_t = std::pair<stream::session_t*, util::buffer_t<std::uint8_t>>;
using packet_queue_t = safe::mail_raw_t::queue_t<packet_t>;
using sample_queue_t = std::shared_ptr<safe::queue_t<std::vector<float>>>;
using block_consumer_t = std::function<void(std::vector<float>&&)>;

// Thread body: encodes every block popped from samples and raises (session, packet) into
// packets, until the sample queue stops.
void encodeThread(sample_queue_t samples, config_t config, stream::session_t* session,
                  packet_queue_t packets);

// A player's capture: packets go to the process-wide "audio_packets" queue. Returns once
// capture has ended and the session's shutdown event has been raised.
void capture(safe::mail_t mail, config_t config, stream::session_t* session);
// The same into a queue of the caller's own (browser viewers pass session null).
void capture(safe::mail_t mail, config_t config, stream::session_t* session,
             packet_queue_t packets);
// Raw float blocks to a callback on the capture thread; no encoder.
void capture_pcm(safe::mail_t mail, config_t config,
                 std::function<void(std::vector<float>&&)> callback);
// The capture loop itself.
void capture_samples(safe::mail_t mail, const config_t& config,
                     const std::function<block_consumer_t()>& source_ready,
                     const std::function<void()>& on_stop);

struct audio_ctx_t {
  std::unique_ptr<std::atomic_bool> sink_claimed;
  std::unique_ptr<platf::audio_control_t> control;
  bool sink_changed = false;
  platf::sink_t sink;
};

// A counted reference to the process-wide context; the first starts it, the last stops it.
safe::shared_t<audio_ctx_t>::ptr_t get_audio_ctx_ref();
int start_audio_control(audio_ctx_t& ctx);
void stop_audio_control(audio_ctx_t& ctx);
bool is_audio_ctx_sink_available(const audio_ctx_t& ctx);

// Where audio controls come from: platf::audio_control() unless replaced (other back ends,
// tests). An empty function restores the platform's.
using control_factory_t = std::function<std::unique_ptr<platf::audio_control_t>()>;
void set_audio_control_factory(control_factory_t factory);

} // namespace audio
