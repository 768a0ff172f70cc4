#pragma once
// One browser's peer connection, answered from its offer: data channels, a video track fed
// with encoded access units, an Opus track fed with packets, the browser's RTCP about our
// video, its microphone's RTP, and what the connection runs over. The WebRTC stack behind it
// stays in the .cpp files.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "viewer_rtc/rtc_feedback.h"
#include "viewer_rtc/rtc_nack.h"
#include "viewer_rtc/rtc_sdp.h"

namespace viewer_rtc {

// Starts the media framework once. Safe to call more than once; every other call here starts
// it too.
void warm_up();

// Makes the DTLS certificate on a thread of its own, once per process. It takes a noticeable
// moment of CPU, so it is made when a browser is on its way (its page is open, a guest joins)
// and not by an engine that no browser ever watches; an offer that comes first makes it itself.
void prepare_certificate();
// Waits for the certificate thread, if one was started. Call before the process ends.
void finish_certificate();

struct ice_server_t {
  std::string host;
  std::uint16_t port = 0;
};

struct turn_server_t {
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  std::string credential;
};

struct settings_t {
  // The ICE agent takes one STUN server: the first is used and the others are logged once.
  std::vector<ice_server_t> stun_servers;
  std::optional<turn_server_t> turn_server; // a UDP relay
  std::string bind_address;                 // empty: every interface
  std::uint16_t port_min = 0;               // 0, 0: any port
  std::uint16_t port_max = 0;
};

enum class state_e { fresh, connecting, connected, disconnected, failed, closed };
std::string_view to_string(state_e state);

class data_channel_t {
 public:
  static constexpr std::size_t max_message_size = 64 * 1024;

  enum class send_e {
    sent_at_once, // nothing was waiting before it
    queued,       // behind messages still buffered
    too_large,    // over max_message_size: refused, never split
    closed,
  };

  struct impl_t;
  explicit data_channel_t(std::shared_ptr<impl_t> impl);
  ~data_channel_t();
  data_channel_t(const data_channel_t&) = delete;
  data_channel_t& operator=(const data_channel_t&) = delete;

  const std::string& label() const;
  bool is_open() const;
  send_e send(std::span<const std::uint8_t> bytes);
  std::uint64_t buffered_amount() const;
  // Messages come on the stack's thread; `binary` tells binary messages from text ones.
  void on_message(std::function<void(std::span<const std::uint8_t> bytes, bool binary)> call);
  void close();

 private:
  std::shared_ptr<impl_t> impl_;
};

struct video_plan_t {
  std::string mid;
  int payload_type = 0;
  bool hevc = false; // else H.264
  std::string fmtp;
  std::optional<int> playout_delay_id;
  int bitrate_kbps = 0; // the viewer's target, which bounds what lost packets may resend
  // Where the browser's reports about the video go, and what its keyframe requests call (on
  // the stack's thread); either may be empty.
  std::shared_ptr<rtcp_stats_t> stats;
  std::function<void()> on_keyframe_request;
};

struct audio_plan_t {
  std::string mid;
  int payload_type = 0;
  bool send_receive = false; // a browser microphone comes in on this section
};

// Callbacks come on the stack's threads, with none of the connection's locks held: they may
// ask it about itself (video_open(), state()) and wait on locks of their own, but must not
// close or destroy it.
struct callbacks_t {
  std::function<void(state_e)> on_state;
  std::function<void(std::shared_ptr<data_channel_t>)> on_channel; // opened by the browser
  // Every RTCP compound from the browser, after the video track's NACKs were answered and its
  // reports given to the plan's stats.
  std::function<void(std::span<const std::uint8_t> rtcp)> on_rtcp;
  std::function<void(std::span<const std::uint8_t> rtp)> on_mic_rtp;
  // Each video access unit once its last packet went to the socket: when its first and its
  // last packet did, after SRTP, by its RTP timestamp (see video_rtp_timestamp). Resends are
  // not told.
  std::function<void(std::uint32_t rtp_timestamp, std::chrono::steady_clock::time_point first,
                     std::chrono::steady_clock::time_point last)>
      on_video_sent;
};

struct candidate_pair_t {
  std::string local_address;
  std::string local_type; // "host", "srflx", "prflx", "relay"
  std::string remote_address;
  std::string remote_type;
  std::uint16_t remote_port = 0;
};

class peer_connection_t {
 public:
  struct impl_t;

  // Fails with a sentence when the offer cannot be read.
  struct made_t {
    std::unique_ptr<peer_connection_t> pc;
    std::vector<offer_section_t> sections;
    std::string error;
  };
  static made_t create(std::string_view offer, const settings_t& settings, callbacks_t callbacks);

  ~peer_connection_t();
  peer_connection_t(const peer_connection_t&) = delete;
  peer_connection_t& operator=(const peer_connection_t&) = delete;

  // Before answer(): the tracks, on sections of the offer.
  bool add_video(const video_plan_t& plan);
  bool add_audio(const audio_plan_t& plan);

  // Sets the offer, answers it and waits for ICE gathering up to `wait`; the answer holds
  // every candidate found by then. Empty with `error` set when the stack refused.
  struct answer_t {
    std::optional<std::string> sdp;
    bool gathered = false; // false: answered with the candidates found in time
    std::string error;
    bool offer_refused = false; // the stack would not take the offer (else it failed itself)
  };
  answer_t answer(std::chrono::milliseconds wait);

  std::uint32_t video_ssrc() const;
  std::uint32_t audio_ssrc() const;

  // One access unit (Annex B) or one Opus packet, stamped in microseconds of one clock.
  bool send_video(std::span<const std::uint8_t> access_unit, std::uint64_t time_us);
  bool send_audio(std::span<const std::uint8_t> opus, std::uint64_t time_us);
  // Answered with a video track that is neither closed nor failed.
  bool video_open() const;
  // The RTP timestamp of the access unit sent with time_us, so that the page can match a
  // frame it shows to what the host sent with it. None before the first access unit, or for a
  // time before it.
  std::optional<std::uint32_t> video_rtp_timestamp(std::uint64_t time_us);
  // The RTP timestamp that time 0 of the caller's clock maps to, so that the page can turn
  // any frame's RTP time into the caller's time; 0 without a video track. Until the first
  // access unit fixes the mapping, the payloader's offset.
  std::uint32_t video_rtp_origin() const;
  // False while a video track waits for the first access unit that fixes that mapping: until
  // then the origin is only the payloader's offset, which the first stamp moves by the
  // pipeline's running time. True without a video track.
  bool video_rtp_fixed() const;
  // The video track's resend history; its bitrate is the owner's to keep current. Null
  // before add_video().
  nack_responder_t* nack();

  std::optional<candidate_pair_t> selected_pair();
  std::optional<double> round_trip_ms();

  state_e state() const;
  void close();

 private:
  explicit peer_connection_t(std::unique_ptr<impl_t> impl);
  std::unique_ptr<impl_t> impl_;
};

} // namespace viewer_rtc
