#pragma once
// The stream multiplexer: many concurrent streams over one tunnel connection, each with its own
// send window and credit, keepalive pings and an idle time-out. A reader, its ping timer and a
// writer run on threads of their own per multiplexer; stream operations block their caller's
// thread, which writes a receiver's Credit, and a sender's Data once credit paces it, onto the
// connection itself while the writer is idle and nothing is queued.

#include "link_proto/frame.h"
#include "link_proto/log.h"
#include "link_proto/transport.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace link_proto::mux {

inline constexpr std::size_t FRAME_QUEUE = 64;
inline constexpr std::size_t ACCEPT_QUEUE = 64;
inline constexpr std::uint64_t INITIAL_WINDOW = 262144;
inline constexpr std::uint64_t MAX_WINDOW = 16777216;

struct mux_config_t {
  std::uint64_t max_streams = 256;
  std::chrono::nanoseconds ping_interval = std::chrono::seconds(15);
  std::chrono::nanoseconds idle_timeout = std::chrono::seconds(45);
  // The opening side's first own stream id; the accepting side never reads it.
  std::uint32_t first_stream_id = 1;
  // False makes this the opening side, where a peer's Open breaks the protocol.
  bool accepts_streams = true;
};

// The reader's time: the steady clock, or one a test moves by hand.
class mux_clock_t {
public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~mux_clock_t() = default;
  virtual time_point now() = 0;
  // Waits on `wake`, whose mutex `lock` holds, until `deadline` has come on this clock or `wake`
  // is notified; it may return early, so the caller checks its conditions again.
  virtual void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                          time_point deadline) = 0;
};
std::shared_ptr<mux_clock_t> steady_mux_clock();

enum class stream_error_e { reset, connection_lost, refused, protocol, head_too_large };

struct stream_error_t {
  stream_error_e kind = stream_error_e::connection_lost;
  reset_code_e code = reset_code_e::cancel; // for reset
  // "stream reset by peer (Cancel)", "tunnel connection lost", ...
  std::string text() const;
  bool operator==(const stream_error_t&) const = default;
};

// std::nullopt when the operation succeeded.
using stream_status_t = std::optional<stream_error_t>;

struct stream_end_t {
  bool operator==(const stream_end_t&) const = default;
};
// The next chunk, the end of the stream, or why there is neither.
using recv_result_t = std::variant<bytes_t, stream_end_t, stream_error_t>;

namespace detail {
struct mux_state_t;
struct stream_shared_t;
class send_window_t;
class event_queue_t;
} // namespace detail

// The sending half of a stream.
class stream_sender_t {
public:
  stream_sender_t() = default;
  stream_sender_t(std::shared_ptr<detail::stream_shared_t> shared,
                  std::shared_ptr<detail::send_window_t> window);
  std::uint32_t id() const;
  // Data frames of at most MAX_DATA bytes, each after the window grants it; an empty buffer
  // sends nothing.
  stream_status_t send(std::vector<std::uint8_t> bytes);
  // End, at most once; later calls succeed without sending.
  stream_status_t finish();
  stream_status_t send_head(std::uint16_t status, header_list_t headers);
  // A local reset, at most once per stream.
  void reset(reset_code_e code);
  explicit operator bool() const { return m_shared != nullptr; }

private:
  std::shared_ptr<detail::stream_shared_t> m_shared;
  std::shared_ptr<detail::send_window_t> m_window;
};

// The receiving half of a stream.
class stream_receiver_t {
public:
  stream_receiver_t() = default;
  stream_receiver_t(std::shared_ptr<detail::stream_shared_t> shared,
                    std::shared_ptr<detail::event_queue_t> events);
  stream_receiver_t(stream_receiver_t&&) noexcept = default;
  stream_receiver_t& operator=(stream_receiver_t&& other) noexcept;
  ~stream_receiver_t();
  std::uint32_t id() const;
  // Each chunk taken gives the peer as much window back.
  recv_result_t recv();
  explicit operator bool() const { return m_shared != nullptr; }

private:
  void drop_events();
  std::shared_ptr<detail::stream_shared_t> m_shared;
  std::shared_ptr<detail::event_queue_t> m_events;
};

struct incoming_stream_t {
  bool upgrade = false;
  std::string method;
  std::string path;
  header_list_t headers;
  stream_sender_t sender;
  stream_receiver_t receiver;
};

struct opened_stream_t {
  stream_sender_t sender;
  stream_receiver_t receiver;
};

// One per tunnel connection. The log function is called from its reader and writer threads.
// Destroying it closes everything and joins its threads; stream halves may outlive it and then
// fail with ConnectionLost.
class mux_t {
public:
  mux_t(std::shared_ptr<message_transport_t> transport, mux_config_t config, log_fn_t log,
        std::shared_ptr<mux_clock_t> clock = steady_mux_clock());
  ~mux_t();
  mux_t(const mux_t&) = delete;
  mux_t& operator=(const mux_t&) = delete;

  // The next stream the peer opened; std::nullopt once the tunnel is lost and the queue drained.
  std::optional<incoming_stream_t> accept();
  // Opening side only: a new stream with the next own id. Refused at max_streams.
  std::variant<opened_stream_t, stream_error_t> open(const open_t& request);

  // Ends the tunnel: every stream fails, no Reset is sent. Idempotent.
  void close_all();
  // Takes the stream out, fails its window, tells its receiver, and queues a Reset either way.
  void reset_stream(std::uint32_t id, reset_code_e code);
  // Queues a Reset frame without ever waiting.
  void queue_reset(std::uint32_t id, reset_code_e code);

  bool closed() const;
  // Queues a Meta frame behind the stream frames, waiting while the frame queue is full;
  // false once the tunnel is closed.
  bool send_meta(bytes_t payload);
  // The payload of the last Meta frame received.
  bytes_t latest_meta() const;

private:
  void stop();

  std::shared_ptr<detail::mux_state_t> m_state;
  std::thread m_reader;
  std::thread m_ticker;
  std::thread m_writer;
};

} // namespace link_proto::mux
