#pragma once
// The multiplexer's queues: the writer's outbox (control frames before stream frames), each
// stream's event queue, and the bounded queue of accepted streams.

#include "link_proto/frame.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace link_proto::mux::detail {

// What the reader hands to a stream.
struct event_head_t {
  std::uint16_t status = 0;
  header_list_t headers;
};
struct event_end_t {};
using stream_event_t = std::variant<event_head_t, bytes_t, event_end_t, reset_code_e>;

// Unbounded, one sending end (the stream's table entry) and one receiving end.
class event_queue_t {
public:
  // False when either end has let go; the event is then dropped.
  bool push(stream_event_t event);
  // The sending end lets go: the receiver takes what is queued, then sees the end.
  void close();
  // The receiving end lets go: what is queued and what comes later is dropped.
  void drop_receiver();
  // Waits for the next event; std::nullopt once closed and drained.
  std::optional<stream_event_t> pop();

private:
  std::mutex m_mutex;
  std::condition_variable m_ready;
  std::deque<stream_event_t> m_events;
  bool m_closed = false;
  bool m_receiver_gone = false;
};

// What the writer sends: a frame it encodes, or a Data frame its sender encoded already, so that
// the copy of the payload is made on the sending thread while it waits for window.
struct outgoing_t {
  mux_frame_t frame;
  std::vector<std::uint8_t> encoded; // the frame's wire bytes, when not empty
};

// The writer's two queues behind one lock, so that it can wait for either and take control
// frames (Credit, Ping, Pong) first: they must not wait behind queued data. It also holds the
// connection's one write at a time: the writer's, or a frame written straight by the thread
// that made it while nothing was queued or being written.
class outbox_t {
public:
  explicit outbox_t(std::size_t frame_capacity) : m_capacity(frame_capacity) {}
  // Stream frames: waits for room; false once the writer has gone.
  bool push_frame(outgoing_t frame);
  bool push_frame(mux_frame_t frame) { return push_frame(outgoing_t{std::move(frame), {}}); }
  // Never waits: in at once when there is room, else kept aside and moved in as soon as the
  // writer makes room (as a task waiting for room would), dropped once the writer has gone.
  void push_frame_later(mux_frame_t frame);
  // Unbounded, so the reader never waits; false once the writer has gone.
  bool push_control(mux_frame_t frame);
  // The writer's next frame, with the connection's write; std::nullopt once stopped.
  std::optional<outgoing_t> next_for_writer();
  // True when nothing is queued or being written: the caller then has the connection's write,
  // its frame going out exactly where the writer would have sent it, until write_done().
  bool claim_idle_write();
  // Gives the write back; the writer takes what was queued meanwhile.
  void write_done();
  // The tunnel is over: the writer stops at its next turn, queued frames are dropped and
  // every push fails.
  void close();

private:
  bool writable() const { return !m_writing && (!m_control.empty() || !m_frames.empty()); }

  std::mutex m_mutex;
  std::condition_variable m_ready;
  std::condition_variable m_room;
  std::size_t m_capacity;
  std::deque<mux_frame_t> m_control;
  std::deque<outgoing_t> m_frames;
  std::deque<mux_frame_t> m_waiting;
  bool m_writing = false;
  bool m_closed = false;
};

// Bounded, filled without waiting; the consumer waits and sees the end after what is queued.
template <typename T> class accept_queue_t {
public:
  explicit accept_queue_t(std::size_t capacity) : m_capacity(capacity) {}

  // Takes the item only when it goes in; a full or closed queue leaves it with the caller.
  bool try_push(T& item)
  {
    {
      std::lock_guard lock(m_mutex);
      if (m_closed || m_items.size() >= m_capacity) {
        return false;
      }
      m_items.push_back(std::move(item));
    }
    m_ready.notify_one();
    return true;
  }

  std::optional<T> pop()
  {
    std::unique_lock lock(m_mutex);
    m_ready.wait(lock, [&] { return m_closed || !m_items.empty(); });
    if (m_items.empty()) {
      return std::nullopt;
    }
    T item = std::move(m_items.front());
    m_items.pop_front();
    return item;
  }

  void close()
  {
    {
      std::lock_guard lock(m_mutex);
      m_closed = true;
    }
    m_ready.notify_all();
  }

  // Whatever the consumer never took; released outside the lock, since releasing a stream
  // queues its Reset.
  std::deque<T> drain()
  {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_items, {});
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_ready;
  std::size_t m_capacity;
  std::deque<T> m_items;
  bool m_closed = false;
};

} // namespace link_proto::mux::detail
