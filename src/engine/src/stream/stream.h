#pragma once
// The streaming session as the rest of the engine sees it: the stream parameters a player
// agreed in ANNOUNCE, and the operations on a live session (start, stop, teardown, live
// permission and pause changes, stream facts). The session record itself and the broadcast
// context hold Boost.Asio endpoints and live in stream_session.h, which only the stream
// modules include.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "audio/audio.h"
#include "video/video.h"

namespace rtsp_stream {
struct launch_session_t;
} // namespace rtsp_stream

namespace stream {

// Streams to encrypt (encryption_flags_enabled) and what DESCRIBE offers.
inline constexpr std::uint32_t encryption_control = 0x01;
inline constexpr std::uint32_t encryption_video = 0x02;
inline constexpr std::uint32_t encryption_audio = 0x04;

// The agreed stream parameters, copied whole into the session.
struct config_t {
  audio::config_t audio;
  video::config_t video{};
  int packetsize = 0;
  int min_required_fec_packets = 0;
  int fw_feature_flags = 0;
  int control_protocol_type = 0;
  int audio_qos_type = 0;
  int video_qos_type = 0;
  std::uint32_t encryption_flags_enabled = 0;
};

// Player feature bit: the player uses session ids (connect data, v2 pings).
inline constexpr int fw_feature_session_ids = 0x2;

struct session_t;

// Session states.
enum session_state_e : int {
  stopped = 0,
  stopping = 1,
  starting = 2,
  running = 3,
};

namespace session {

// Stream facts of one live session, for the guest list and the budget.
struct stream_info_t {
  int width = 0;
  int height = 0;
  int fps = 0;
  int video_format = 0;
  int bitrate_kbps = 0;
  bool paused = false;
  std::string goal;
  struct {
    int height = 0;
    int fps = 0;
    int kbps = 0;
  } target;
  std::string limit;
  std::optional<double> loss_percent;
  std::optional<double> encode_time;
  std::optional<int> sent_kbps;
};

// A stopped session made from the agreed configuration and the consumed launch session.
std::shared_ptr<session_t> alloc(config_t& config, rtsp_stream::launch_session_t& launch);
// Joins the broadcast and starts the media threads; 0, or -1 when the broadcast cannot be
// had (the session then stays stopped).
int start(session_t& session, const std::string& peer_address);
// Asks a running session to end; does nothing otherwise.
void stop(session_t& session);
// Tears a stopped session down: waits for its threads (under a 10-second watchdog) and undoes
// its side effects.
void join(session_t& session);
int state(session_t& session);
const std::string& client_cert(session_t& session);
void set_permissions(session_t& session, std::uint32_t bits);
void set_app_paused(session_t& session, bool paused);
stream_info_t stream_info(session_t& session);

// Sessions that started and are not yet joined (process-wide).
std::uint32_t running_count();

} // namespace session

// Ms of transport service wait: short while a player draws the cursor or takes part in an
// active coach, so their messages flow with little delay.
int control_interval(bool cursor_drawn_by_player, bool coach_active);
// Whether the streams still have a reason to exist.
bool streams_anchored(bool lease_present, int running_app, bool hosting_on);

} // namespace stream
