#pragma once
// What the reader, the writer and every stream share: the stream table, the writer's queues,
// the accept queue and the closed flag.

#include "link_proto/mux.h"
#include "mux_queues.h"
#include "mux_window.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace link_proto::mux::detail {

struct stream_entry_t {
  std::shared_ptr<event_queue_t> events;
  std::shared_ptr<send_window_t> send_window;
  std::uint64_t recv_window = INITIAL_WINDOW;
  // Tells this stream from a later one that reuses its id.
  std::uint64_t serial = 0;
};

// The reader's two halves: the receiving thread dispatches each message as it comes, with no
// hand-over to another thread, and the ticker keeps the ping timer and the idle check. They
// share the time of the last binary message and stop together, once.
struct reader_shared_t {
  std::atomic<mux_clock_t::time_point::rep> last_activity{0};
  std::atomic<bool> stopped{false};
  bool ticker_stop = false; // under wake_mutex: the multiplexer is being destroyed
};

struct mux_state_t {
  mux_state_t(std::shared_ptr<message_transport_t> transport_, mux_config_t config_, log_fn_t log_,
              std::shared_ptr<mux_clock_t> clock_);

  const mux_config_t config;
  const log_fn_t log_fn;
  const std::shared_ptr<mux_clock_t> clock;
  const std::shared_ptr<message_transport_t> transport;

  std::mutex table_mutex;
  std::unordered_map<std::uint32_t, stream_entry_t> table;
  std::uint64_t next_serial = 0;
  std::uint32_t next_id = 0; // opening side

  outbox_t outbox{FRAME_QUEUE};
  accept_queue_t<incoming_stream_t> accepts{ACCEPT_QUEUE};

  std::atomic<bool> closed{false};
  // The ticker's wake-up: close_all, the multiplexer's end, or the clock.
  std::mutex wake_mutex;
  std::condition_variable wake;
  reader_shared_t reader;

  mutable std::mutex meta_mutex;
  bytes_t latest_meta;

  // The reader and the writer; the last of them to stop lets go of the connection.
  std::atomic<int> running_tasks{2};

  void log(log_level_e level, std::string_view message,
           std::initializer_list<log_field_t> fields = {}) const;
};

// One stream's state, shared by its two halves; the last one to let go releases the stream.
struct stream_shared_t {
  stream_shared_t(std::shared_ptr<mux_state_t> mux_, std::uint32_t id_, std::uint64_t serial_)
      : mux(std::move(mux_)), id(id_), serial(serial_)
  {
  }
  ~stream_shared_t();
  stream_shared_t(const stream_shared_t&) = delete;
  stream_shared_t& operator=(const stream_shared_t&) = delete;

  const std::shared_ptr<mux_state_t> mux;
  const std::uint32_t id;
  const std::uint64_t serial;
  std::atomic<bool> fin_sent{false};
  std::atomic<bool> remote_ended{false};
  std::atomic<bool> reset_sent{false};
};

void close_all(mux_state_t& mux);
// `serial`, when given, limits the local removal to that stream and not a later one with its id.
void reset_stream(mux_state_t& mux, std::uint32_t id, reset_code_e code,
                  std::optional<std::uint64_t> serial = std::nullopt);
void queue_reset(mux_state_t& mux, std::uint32_t id, reset_code_e code);
// A new table entry; the caller holds table_mutex.
stream_entry_t& insert_stream(mux_state_t& mux, std::uint32_t id);

std::string format_duration(std::chrono::nanoseconds duration);

void run_reader(const std::shared_ptr<mux_state_t>& mux);
void run_ticker(const std::shared_ptr<mux_state_t>& mux);
void run_writer(const std::shared_ptr<mux_state_t>& mux);
// Sends one frame while holding the connection's write, encoding it unless that was done
// ahead; false when the connection failed, which closes the multiplexer.
bool write_outgoing(mux_state_t& mux, outgoing_t frame);
enum class direct_write_e { written, failed, busy };
// Writes the frame on the calling thread when nothing is queued or being written, where the
// writer would have sent it next; busy leaves the frame with the caller.
direct_write_e write_if_idle(mux_state_t& mux, outgoing_t& frame);
// Credit: written by the calling thread when the writer is idle and nothing is queued, else
// queued for the writer; false once the tunnel is gone.
bool send_control(mux_state_t& mux, mux_frame_t frame);
// Called by the reader and the writer as they end.
void task_stopped(mux_state_t& mux);

} // namespace link_proto::mux::detail
