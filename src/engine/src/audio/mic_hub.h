#pragma once
// The microphone hub: where the microphones of players and browser viewers meet on the host.
// Each sender opens a source and feeds it Opus packets; the hub keeps a jitter buffer and a
// transit tracker per source, answers acknowledgement requests and reports its status. A
// renderer, made by a factory when the first source opens and released when the last one
// closes, plays the sources through the playout mixer (mic_mixer.h).

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/mic_jitter_buffer.h"
#include "audio/mic_messages.h"
#include "platform/common.h"

namespace mic_input {

class hub_t;
class player_t;

// Monotonic clock in microseconds.
std::uint64_t now_us();

// Smoothed playout latency in microseconds; 0 before the first sample.
struct meters_t {
  std::uint32_t latency = 0;
  void push_latency(std::uint64_t us);
};

struct status_t {
  bool enabled = false;
  bool supported = false;
  bool rendering = false;
  std::string device;
  std::string record_device;
  std::vector<std::string> speaking;
  std::uint32_t senders = 0;
  std::string problem;
};

using renderer_factory_t = std::function<std::unique_ptr<platf::deinit_t>(hub_t&)>;

class hub_t {
public:
  explicit hub_t(mic_jitter::config_t settings);
  ~hub_t();
  hub_t(const hub_t&) = delete;
  hub_t& operator=(const hub_t&) = delete;

  std::uint64_t open(std::string name);
  void close(std::uint64_t id);
  bool audio(std::uint64_t id, std::uint16_t seq, std::uint64_t capture_us, bytes_view_t payload,
             std::uint64_t now);
  void set_muted(std::uint64_t id, bool muted, std::uint64_t now);
  void touch(std::uint64_t id, std::uint64_t now);
  ack_t ack(std::uint64_t id, std::uint64_t now);
  std::vector<std::uint64_t> expire(std::uint64_t now);
  status_t status();
  void set_device(std::string device, std::string record_device, std::string problem);
  void set_renderer_factory(renderer_factory_t factory);
  bool renderer_running();
  std::uint64_t glitches();

  // A copy of one source's jitter statistics (for diagnostics and tests).
  std::optional<mic_jitter::stats_t> source_stats(std::uint64_t id);

  static constexpr std::uint64_t EXPIRE_US = 15000000;
  static constexpr std::uint64_t SPEAKING_US = 1000000;

private:
  friend class player_t;

  struct source_t {
    std::string name;
    bool muted = false;
    std::uint64_t last_seen = 0;
    std::uint64_t last_audio = 0;
    bool has_audio = false;
    std::optional<std::uint16_t> last_seq;
    mic_jitter::buffer_t buffer;
    mic_jitter::transit_t transit;
    meters_t latency;
    std::deque<std::uint64_t> lost_history;
  };

  std::mutex mutex_;
  mic_jitter::config_t settings_;
  std::map<std::uint64_t, source_t> sources_;
  std::uint64_t next_id_ = 1;
  std::uint64_t glitches_ = 0;
  std::string device_;
  std::string record_device_;
  std::string problem_;
  renderer_factory_t renderer_factory_;
  std::unique_ptr<platf::deinit_t> renderer_;
};

// The process-wide hub (standard jitter settings, the platform's renderer factory).
hub_t& hub();

// A streaming session's microphone: its open hub source and the time of its next notice
// (acknowledgement or refusal).
struct session_mic_t {
  std::optional<std::uint64_t> source;
  std::uint64_t next_notice_us = 0;
};

// What the session knows of the sender when a microphone message arrives.
struct session_sender_t {
  std::string_view client_name;
  bool owner = false;     // the owner's own connection
  std::uint32_t caps = 0; // negotiated capability word
  bool owner_mic = false; // the owner_mic setting
};

inline constexpr std::uint32_t MIC_CAPABILITY = 0x8;

// Handles the payload of a 0x5610 (is_audio) or 0x5611 message of one streaming session.
// Returns the acknowledgement to queue as a 0x5612 message, when one is due.
std::optional<std::vector<std::uint8_t>> handle_session_message(hub_t& hub, session_mic_t& mic,
                                                                const session_sender_t& sender,
                                                                bytes_view_t payload, bool is_audio,
                                                                std::uint64_t now);
// Closes a session's source when it ends.
void end_session(hub_t& hub, session_mic_t& mic);

// A browser viewer's microphone, guarded by the viewer's microphone mutex.
struct viewer_mic_t {
  std::optional<std::uint32_t> ssrc;
  rtp_clock_t clock;
  std::optional<std::uint64_t> source;
  bool closed = false;
};

// One packet from a viewer's audio track. Kept only when it parses as RTP with the track's
// Opus payload type, the viewer's microphone is open and owner_mic is on.
bool handle_viewer_rtp(hub_t& hub, viewer_mic_t& mic, std::string_view viewer_name,
                       bytes_view_t packet, std::uint8_t opus_payload_type, bool owner_mic,
                       std::uint64_t now);
// Marks a viewer's microphone closed and closes its source.
void end_viewer(hub_t& hub, viewer_mic_t& mic);

} // namespace mic_input

namespace platf {
// Whether this host can render a virtual microphone that other apps record from.
bool virtual_mic_supported();
// The platform's renderer start; here it records why there is none and returns nothing.
std::unique_ptr<deinit_t> start_virtual_mic(mic_input::hub_t& hub);
} // namespace platf
