#pragma once
// The control stream of one connection: the GameStream control channel over the reliable-UDP
// transport (TCP to port 47995 for hosts below major 5), the threads that receive the host's
// messages and send the player's, and the record they share with the video receiver and the
// input transport.
//
// Threads: "ControlRecv" services the transport and sorts what arrives; "CtrlAsyncCb" hands
// the host's requests to the listener; "LossStats" sends loss statistics or pings and FEC
// reports; "ReqIdrFrame" and "InvRefFrames" ask for key frames and invalidate lost reference
// frames; "TfTiming" sends the engine's clock probes.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gs_session/config.h"
#include "gs_session/control_messages.h"
#include "gs_session/control_table.h"
#include "gs_session/listener.h"
#include "gs_session/platform.h"
#include "gs_session/sync.h"
#include "gs_session/tallowfen.h"
#include "gs_video/feedback.h"
#include "gs_video/lbq.h"

namespace gs_session::control {

struct ControlSettings {
  config::VersionQuad version;
  platform::SocketAddr remote;
  std::optional<platform::SocketAddr> local; // the reliable-UDP host binds to it
  std::uint16_t control_port = 0;
  std::uint32_t connect_data = 0;
  std::array<std::uint8_t, 16> key{}; // the launch's remote input key: never logged
  std::uint32_t encryption_features = 0; // bit 0: the 12-byte nonce of the envelope
  bool reference_frame_invalidation = false;
  // The clock of the waits around a DISCONNECT (the host's, and our own at the stop); none:
  // the steady clock. Tests move a virtual one.
  std::function<std::chrono::steady_clock::time_point()> now;
};

// Connection-status bookkeeping of the video feedback.
struct FrameStats {
  std::uint32_t last_good_frame = 0;
  std::uint32_t last_seen_frame = 0;
  std::uint32_t interval_good = 0;
  std::uint32_t interval_total = 0;
  std::int32_t previous_loss = 0;
  listener::ConnectionStatus status = listener::ConnectionStatus::Okay;
  std::uint64_t interval_start_ms = 0;
  std::uint64_t first_frame_ms = 0;
};

// A request for InvRefFrames: kind 0 acknowledges the long-term reference frame `first`;
// kind 1 invalidates the frames from `first` to `second`.
struct RefFrameControl {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  std::uint8_t kind = 0;
};

// The host's requests waiting for CtrlAsyncCb (at most 30).
class CallbackQueue {
public:
  static constexpr std::size_t capacity = 30;
  // 0 queued; 1 shut down or draining; 2 full. The request is lost unless 0.
  int push(AsyncCallback request);
  // The oldest request, or the newest of a run that supersedes it; none once shut down, or
  // drained and empty.
  std::optional<AsyncCallback> take();
  // Ends the consumer at once.
  void shut_down();
  // Lets the consumer deliver what is queued, then end.
  void drain();

private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<AsyncCallback> queue_;
  bool shut_down_ = false;
  bool draining_ = false;
};

enum class ThreadKind : std::size_t {
  ControlRecv = 0,
  LossStats = 1,
  ReqIdrFrame = 2,
  CtrlAsyncCb = 3,
  InvRefFrames = 4,
  TfTiming = 5,
};

// A message as a send path was asked to send it: for the seam tests install.
struct OutgoingMessage {
  enum class Path { Enet, Tcp, TcpWithReply };
  Path path = Path::Enet;
  std::uint16_t type = 0;
  std::vector<std::uint8_t> payload;
  std::uint8_t channel = 0;
  std::uint32_t flags = 0;
  bool more_data = false;
};

struct EnetCtl;
struct TcpConnection;

// What the control stream's threads, the video receiver, the input transport and the
// application share.
class Shared {
public:
  Shared(const ControlSettings& settings, std::shared_ptr<listener::Callbacks> callbacks,
         std::shared_ptr<tallowfen::TallowfenSession> session);
  ~Shared();
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  const ControlSettings& settings() const { return settings_; }
  const MessageTable& table() const { return table_; }
  listener::Callbacks& callbacks() const { return *callbacks_; }
  tallowfen::TallowfenSession& session() const { return *session_; }
  // The fourth version component is negative (the engine's family).
  bool extended() const { return settings_.version.extended(); }
  std::int32_t major() const { return settings_.version.major(); }

  // One line to the listener; the line end is added.
  void log(std::string_view line) const;
  // A termination to the listener, at most once per connection (see Callbacks).
  void report_termination(std::int32_t code) const;

  // Send paths. Each returns false on failure, with the operating system's error number (or
  // -1) in last_error().
  bool send_message_tcp(std::uint16_t type, std::span<const std::uint8_t> payload);
  bool send_message_enet(std::uint16_t type, std::span<const std::uint8_t> payload,
                         std::uint8_t channel, std::uint32_t flags, bool more_data);
  bool send_message_and_discard_reply(std::uint16_t type, std::span<const std::uint8_t> payload,
                                      std::uint8_t channel);
  // 0 sent; -1 the extension channel is not available; -2 the send failed.
  int tf_send_control_message(std::uint16_t type, std::span<const std::uint8_t> payload,
                              bool reliable);
  static int last_error();

  // Round-trip time and its variance in milliseconds while the reliable-UDP peer is connected.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> estimated_rtt_info();
  bool is_control_data_in_transit();
  // Transmits what is queued on the reliable-UDP host now (nothing over TCP).
  void flush_input_on_control_stream();
  std::optional<kp_types::color::HdrMetadata> hdr_metadata();

  // Video feedback.
  void request_idr_frame();
  void frame_loss(std::uint32_t first, std::uint32_t last);
  void received_complete_frame(std::uint32_t frame, bool acknowledge);
  void saw_frame(std::uint32_t frame);
  void frame_fec_status(const gs_video::wire::FrameFecStatus& status);
  std::uint64_t host_to_local_us(std::uint64_t host_us);
  bool hdr_mode() const { return hdr_mode_.load(); }

  FrameStats frame_stats() const;
  bool stopping() const { return stopping_.load(); }

  // Seams for tests: a clock for the connection status (milliseconds), and a send path that
  // replaces the transport (true: sent).
  std::function<std::uint64_t()> now_ms;
  std::function<bool(const OutgoingMessage&)> send_override;

  // Internal to the control stream's threads.
  std::mutex enet_mutex;
  std::unique_ptr<EnetCtl> enet; // empty before the connect and after the stop
  std::mutex tcp_mutex;
  std::shared_ptr<TcpConnection> tcp_connection;
  std::shared_ptr<TcpConnection> tcp();
  std::uint32_t sequence = 0; // the envelope's, under enet_mutex
  mutable std::mutex frame_stats_mutex;
  FrameStats frame_stats_;
  gs_video::lbq::Lbq<RefFrameControl> ref_frame_queue{20};
  gs_video::lbq::Lbq<gs_video::wire::FrameFecStatus> fec_status_queue{8};
  CallbackQueue callback_queue;
  sync::Event idr_event;
  std::atomic<bool> hdr_mode_{false};
  std::mutex hdr_mutex;
  kp_types::color::HdrMetadata hdr_metadata_;
  std::array<std::atomic<bool>, 6> stop_flags{};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> disconnect_pending{false};
  std::atomic<bool> intercept_installed{false};

  std::atomic<bool>& stop_flag(ThreadKind kind) {
    return stop_flags[static_cast<std::size_t>(kind)];
  }

private:
  bool send_override_or(OutgoingMessage message, bool& handled);

  ControlSettings settings_;
  MessageTable table_;
  std::shared_ptr<listener::Callbacks> callbacks_;
  std::shared_ptr<tallowfen::TallowfenSession> session_;
};

// The shared record as others hold it; the video receiver's feedback.
class ControlHandle final : public gs_video::feedback::VideoFeedback {
public:
  explicit ControlHandle(std::shared_ptr<Shared> shared) : shared_{std::move(shared)} {}

  std::optional<std::pair<std::uint32_t, std::uint32_t>> estimated_rtt_info() {
    return shared_->estimated_rtt_info();
  }
  bool is_control_data_in_transit() { return shared_->is_control_data_in_transit(); }
  void flush_input_on_control_stream() { shared_->flush_input_on_control_stream(); }
  int tf_send_control_message(std::uint16_t type, std::span<const std::uint8_t> payload,
                              bool reliable) {
    return shared_->tf_send_control_message(type, payload, reliable);
  }

  void request_idr_frame() override { shared_->request_idr_frame(); }
  void frame_loss(std::uint32_t first, std::uint32_t last) override {
    shared_->frame_loss(first, last);
  }
  void received_complete_frame(std::uint32_t frame, bool acknowledge) override {
    shared_->received_complete_frame(frame, acknowledge);
  }
  void saw_frame(std::uint32_t frame) override { shared_->saw_frame(frame); }
  void frame_fec_status(const gs_video::wire::FrameFecStatus& status) override {
    shared_->frame_fec_status(status);
  }
  std::uint64_t host_to_local_us(std::uint64_t host_us) override {
    return shared_->host_to_local_us(host_us);
  }
  bool hdr_mode() override { return shared_->hdr_mode(); }
  std::optional<kp_types::color::HdrMetadata> hdr_metadata() override {
    return shared_->hdr_metadata();
  }

  const std::shared_ptr<Shared>& shared() const { return shared_; }

private:
  std::shared_ptr<Shared> shared_;
};

class ControlStream {
public:
  // Chooses the message table and clears the extension session. Cannot fail.
  static ControlStream initialize(const ControlSettings& settings,
                                  std::shared_ptr<listener::Callbacks> callbacks,
                                  std::shared_ptr<tallowfen::TallowfenSession> session);

  ControlStream(ControlStream&&) noexcept = default;
  ControlStream& operator=(ControlStream&&) noexcept = default;
  ~ControlStream();

  // 0 once the channel runs, else an error number; nothing is left running on failure.
  std::int32_t start();
  // Stops the threads and the transport, the peer disconnected gracefully; safe after a
  // failed start.
  void stop();
  void abort_start();

  const std::shared_ptr<Shared>& shared() const { return shared_; }
  ControlHandle handle() const { return ControlHandle{shared_}; }

private:
  explicit ControlStream(std::shared_ptr<Shared> shared) : shared_{std::move(shared)} {}
  std::int32_t start_tcp();
  std::int32_t start_enet();
  // Appends a started thread; the error number when it could not be created.
  std::optional<std::int32_t> spawn(ThreadKind kind, std::function<void()> body);
  void join(ThreadKind kind);

  std::shared_ptr<Shared> shared_;
  std::vector<std::pair<ThreadKind, std::thread>> threads_;
  std::thread timing_thread_;
};

} // namespace gs_session::control
