#pragma once
// Internals of the streaming session shared by the stream modules (session, broadcast,
// pings, media threads, control server) and the control message handlers. This header
// brings in Boost.Asio; code outside the stream modules includes stream.h instead.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>

#include "coach/coach.h"
#include "coach_service/cursor_sender.h"
#include "core/crypto.h"
#include "budget/frame_timing.h"
#include "input/input.h"
#include "audio/mic_hub.h"
#include "net/network.h"
#include "platform/common.h"
#include "platform/input_interface.h"
#include "rewind/rewind_track.h"
#include "stream/stream.h"
#include "budget/stream_budget.h"
#include "core/thread_safe.h"
#include "core/utility.h"
#include "video/video_capture.h"

struct _ENetPeer;
typedef struct _ENetPeer ENetPeer;

namespace stream {

namespace asio = boost::asio;
using udp = asio::ip::udp;

enum class socket_e : int { video = 0, audio = 1 };

// A ping datagram as the receive thread hands it to a waiting session.
using ping_message_t = std::pair<udp::endpoint, std::string>;
using ping_queue_t = std::shared_ptr<safe::queue_t<ping_message_t>>;
// v1 routes by the player's address, v2 by its 16-character ping payload.
using route_key_t = std::variant<asio::ip::address, std::string>;
// A queue adds the route; null removes it.
using registration_t = std::tuple<socket_e, route_key_t, ping_queue_t>;
using registration_queue_t = std::shared_ptr<safe::queue_t<registration_t>>;

// Handles one control message: (session, payload).
using control_handler_t = std::function<void(session_t*, std::string_view)>;

// The engine's end of every player's control channel. Only the control thread touches
// the transport host.
struct control_server_t {
  // Matches a transport peer to its session (by connect data or address); null when none.
  session_t* get_session(ENetPeer* peer, std::uint32_t connect_data);
  // Dispatches one message.
  void call(std::uint16_t type, session_t* session, std::string_view payload, bool reinjected);
  // Services the transport once, waiting at most timeout_ms.
  void iterate(std::uint32_t timeout_ms);

  std::unordered_map<std::uint16_t, control_handler_t> handlers;
  std::mutex sessions_mutex;
  std::vector<session_t*> sessions;
  // False once the control thread has ended: nobody would retire a session added later.
  bool accepting = true;
  std::mutex peers_mutex;
  std::map<ENetPeer*, session_t*> peer_sessions;
  net::host_t host;
};

// Installs the control message handlers.
void map_control_handlers(control_server_t& server);
void controlBroadcastThread(control_server_t* server);

// Everything every player talks to: the control host and the two media sockets, with the
// threads that serve them. Exists only while a stream needs it.
struct broadcast_ctx_t {
  broadcast_ctx_t();
  ~broadcast_ctx_t();
  broadcast_ctx_t(const broadcast_ctx_t&) = delete;
  broadcast_ctx_t& operator=(const broadcast_ctx_t&) = delete;

  registration_queue_t registrations;
  // The process-wide packet queues, held from before the senders start until they are
  // joined: a sender the scheduler starts late drains the queue the end stopped, not a new
  // one nobody will ever stop.
  video::packet_queue_t video_packets;
  audio::packet_queue_t audio_packets;
  std::jthread recv_thread;
  std::jthread video_thread;
  std::jthread audio_thread;
  std::jthread control_thread;
  asio::io_context io;
  udp::socket video_socket{io};
  udp::socket audio_socket{io};
  control_server_t control_server;
};

int start_broadcast(broadcast_ctx_t& ctx);
void end_broadcast(broadcast_ctx_t& ctx);
using broadcast_ref_t = safe::shared_t<broadcast_ctx_t>::ptr_t;
// A reference on the process-wide broadcast; empty when it cannot be started.
broadcast_ref_t broadcast_ref();

void recvThread(broadcast_ctx_t& ctx);
// Datagrams on the media ports too short to be a ping (empty ones included), since start.
std::uint64_t runt_datagram_count();
// 0 after storing the sender of the first accepted ping into peer, -1 after the time-out.
int recv_ping(session_t* session, broadcast_ref_t ref, socket_e type, std::string_view expected,
              udp::endpoint& peer);

// The media senders of the broadcast: RTP with FEC from the packet queue handed to them,
// until it is stopped.
void videoBroadcastThread(udp::socket& sock, video::packet_queue_t packets);
void audioBroadcastThread(udp::socket& sock, audio::packet_queue_t packets);

void videoThread(session_t* session);
void audioThread(session_t* session);

// The permission bit of a stream's owner, the right to launch; guests lack it.
inline constexpr std::uint32_t perm_owner = 0x1;

// The live stream of one player.
struct session_t {
  struct rewind_link_t {
    std::mutex mutex;
    session_t* session = nullptr;
  };

  struct self_off_t {
    std::uint8_t gamepad = 0;
    std::uint8_t keyboard_mouse = 0;
  };

  struct media_counters_t {
    std::atomic<std::uint64_t> sent_bytes{0};
    std::atomic<std::uint64_t> encoded_bytes{0};
    std::atomic<std::uint32_t> keyframe_requests{0};
    std::atomic<std::uint64_t> sent_data_shards{0};
    std::atomic<std::int32_t> loss_permille{-1};
    std::atomic<std::int32_t> encode_time_us{-1};
    std::atomic<std::int32_t> sent_kbps{-1};
    std::atomic<std::uint64_t> lost_packets{0};
  };

  struct budget_t {
    std::string key;
    std::string peer_address;
    std::uint32_t budget_kind = 2;
    std::uint8_t budget_goal = 0;
    struct {
      std::uint32_t bitrate_limit_kbps = 0;
      std::uint32_t fps_cap = 0;
    } player_prefs;
    std::chrono::steady_clock::time_point start;
    // Tick bookkeeping (control thread only).
    std::chrono::steady_clock::time_point last_tick;
    std::atomic<bool> has_sample{false};
    std::uint64_t prev_sent_bytes = 0;
    std::uint64_t prev_encoded_bytes = 0;
    std::uint32_t prev_keyframe_requests = 0;
    std::uint64_t prev_data_shards = 0;
    std::uint64_t prev_lost_packets = 0;
    std::optional<int> lowest_rtt;
    std::array<std::uint8_t, stream_budget::budget_message_size> last_message{};
    std::chrono::steady_clock::time_point last_message_at;
    bool message_sent = false;
    // Guards plan and goal_name, which status readers use too.
    std::mutex mutex;
    std::optional<stream_budget::plan_t> plan;
    std::string goal_name;

    budget_t() = default;
    budget_t(const budget_t&) = delete;
    budget_t& operator=(const budget_t&) = delete;
    // Leaves the plan with the session.
    ~budget_t() {
      if (!key.empty()) {
        stream_budget::host().remove(key, stream_budget::unix_now());
      }
    }
  };

  config_t config;
  safe::mail_t mail;
  std::jthread audio_thread;
  std::jthread video_thread;
  std::atomic<std::chrono::steady_clock::time_point> ping_deadline{};
  broadcast_ref_t broadcast_ref;
  asio::ip::address local_address;

  struct {
    std::string ping_payload;
    std::uint32_t sequence = 0;
    udp::endpoint peer{asio::ip::address_v4::any(), 0};
    std::optional<crypto::cipher::gcm_t> cipher;
    std::uint64_t iv_counter = 0;
    safe::mail_raw_t::event_t<bool> idr_events;
    safe::mail_raw_t::event_t<std::pair<std::int64_t, std::int64_t>> invalidate_ref_frames_events;
    std::unique_ptr<platf::deinit_t> qos;
  } video;

  struct {
    crypto::cipher::cbc_t cipher;
    std::string ping_payload;
    std::uint16_t sequence = 0;
    std::uint32_t key_id = 0;
    std::uint32_t timestamp = 0;
    udp::endpoint peer{asio::ip::address_v4::any(), 0};
    std::vector<std::uint8_t> shards;
    std::array<std::uint8_t*, 6> shard_pointers{};
    std::array<std::uint8_t, 24> fec_header{};
    std::unique_ptr<platf::deinit_t> qos;
  } audio;

  struct {
    crypto::cipher::gcm_t cipher;
    crypto::aes_t iv;
    crypto::aes_t incoming_iv;
    crypto::aes_t outgoing_iv;
    std::uint32_t connect_data = 0;
    std::string expected_peer_address;
    ENetPeer* peer = nullptr;
    std::uint32_t send_sequence = 0;
    platf::feedback_queue_t feedback_queue;
    safe::mail_raw_t::event_t<std::unique_ptr<video::hdr_info_raw_t>> hdr_queue;
  } control;

  std::uint32_t launch_session_id = 0;
  std::string client_cert;
  std::string input_identity;
  std::shared_ptr<input::input_t> input;
  std::chrono::steady_clock::time_point last_input_report{};
  std::mutex state_mutex;
  self_off_t self_off;
  std::optional<std::uint16_t> sent_rights;
  std::uint32_t permissions = 0;
  std::atomic<bool> app_paused{false};
  bool await_idr_after_pause = false;
  std::uint64_t caps_words = 0;
  std::uint32_t agreed_caps = 0;
  std::string client_name;
  std::string view_mode;
  // The player's view of the captured frame, when the launch asked for a view mode.
  std::shared_ptr<platf::view_region_t> view_region;
  // Pause flag and frame-rate and bitrate limits shared with the encoder.
  std::shared_ptr<video::stream_controls_t> stream_controls;
  // Present when the cursor channel was agreed and the hub has a cursor source; ended in the
  // reverse order, the subscription first.
  std::shared_ptr<cursor_channel::link_t> cursor_link;
  std::unique_ptr<cursor_channel::sender_t> cursor_sender;
  std::unique_ptr<cursor_channel::hub_t::subscription_t> cursor_subscription;
  // The open microphone hub source and the time of the next acknowledgement.
  mic_input::session_mic_t mic;

  struct {
    std::mutex mutex;
    std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> messages;
  } outbox;

  media_counters_t media_counters;
  // Touched only by the video broadcast thread.
  frame_timing::stats_t frame_stats;
  budget_t budget;
  // What the player's last valid cursor mode said; read by the control thread.
  bool cursor_drawn_by_player = false;
  coach::member_t coach_member;
  bool coach_joined = false;
  std::string coach_key;
  bool has_cloud_id = false;
  std::shared_ptr<rewind_link_t> rewind_link;
  std::string rewind_viewer_id;
  std::uint64_t rewind_joined_at = 0;
  safe::mail_raw_t::event_t<bool> shutdown_event;
  safe::event_t<bool> control_end;
  std::atomic<int> state{session_state_e::stopped};

  ~session_t();
};

namespace session {
// The player's input rights, sent when they change; the caller holds state_mutex.
void apply_input_locked(session_t& session);
void set_self_off(session_t& session, const session_t::self_off_t& self_off);
// Queues an extension message for the control thread; false (and dropped with a warning) when
// the payload is too large. Any thread.
bool queue_tallowfen_message(session_t& session, std::uint16_t type,
                             std::vector<std::uint8_t> payload);
// The cursor channel: the link and sender at alloc, the hub subscription at start, all three
// dropped at the end (subscription, sender, link). The player's 0x5642 and 0x5643 are ignored
// without a sender or when malformed.
void make_cursor_sender(session_t& session);
void subscribe_cursor(session_t& session);
void end_cursor(session_t& session);
void cursor_mode(session_t& session, std::span<const std::uint8_t> payload);
void cursor_shape_request(session_t& session, std::span<const std::uint8_t> payload);
// Rewind and coach membership.
void join_rewind(session_t& session);
void leave_rewind(session_t& session);
void join_coach(session_t& session);
coach::identity_t coach_identity(const session_t& session, std::uint32_t permissions);
rewind_track::viewer_info_t rewind_info(const session_t& session, std::uint32_t permissions);
} // namespace session

// Moves a running session to stopping and raises its shutdown; waits out the starting state.
void stop_session(session_t& session);

} // namespace stream
