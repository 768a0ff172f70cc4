#include "mux_queues.h"

namespace link_proto::mux::detail {

bool event_queue_t::push(stream_event_t event)
{
  {
    std::lock_guard lock(m_mutex);
    if (m_closed || m_receiver_gone) {
      return false;
    }
    m_events.push_back(std::move(event));
  }
  m_ready.notify_one();
  return true;
}

void event_queue_t::close()
{
  {
    std::lock_guard lock(m_mutex);
    m_closed = true;
  }
  m_ready.notify_all();
}

void event_queue_t::drop_receiver()
{
  std::deque<stream_event_t> dropped;
  std::lock_guard lock(m_mutex);
  m_receiver_gone = true;
  dropped.swap(m_events);
}

std::optional<stream_event_t> event_queue_t::pop()
{
  std::unique_lock lock(m_mutex);
  m_ready.wait(lock, [&] { return m_closed || !m_events.empty(); });
  if (m_events.empty()) {
    return std::nullopt;
  }
  stream_event_t event = std::move(m_events.front());
  m_events.pop_front();
  return event;
}

bool outbox_t::push_frame(outgoing_t frame)
{
  bool wake = false;
  {
    std::unique_lock lock(m_mutex);
    m_room.wait(lock, [&] { return m_closed || m_frames.size() < m_capacity; });
    if (m_closed) {
      return false;
    }
    m_frames.push_back(std::move(frame));
    // While a write is under way its end hands over to the writer.
    wake = !m_writing;
  }
  if (wake) {
    m_ready.notify_one();
  }
  return true;
}

void outbox_t::push_frame_later(mux_frame_t frame)
{
  bool wake = false;
  {
    std::lock_guard lock(m_mutex);
    if (m_closed) {
      return;
    }
    if (m_frames.size() >= m_capacity) {
      m_waiting.push_back(std::move(frame));
      return;
    }
    m_frames.push_back(outgoing_t{std::move(frame), {}});
    wake = !m_writing;
  }
  if (wake) {
    m_ready.notify_one();
  }
}

bool outbox_t::push_control(mux_frame_t frame)
{
  bool wake = false;
  {
    std::lock_guard lock(m_mutex);
    if (m_closed) {
      return false;
    }
    m_control.push_back(std::move(frame));
    wake = !m_writing;
  }
  if (wake) {
    m_ready.notify_one();
  }
  return true;
}

std::optional<outgoing_t> outbox_t::next_for_writer()
{
  std::unique_lock lock(m_mutex);
  m_ready.wait(lock, [&] { return m_closed || writable(); });
  if (m_closed) {
    return std::nullopt;
  }
  m_writing = true;
  if (!m_control.empty()) {
    outgoing_t frame{std::move(m_control.front()), {}};
    m_control.pop_front();
    return frame;
  }
  outgoing_t frame = std::move(m_frames.front());
  m_frames.pop_front();
  if (!m_waiting.empty()) {
    // The room just made goes to a Reset that was kept aside.
    m_frames.push_back(outgoing_t{std::move(m_waiting.front()), {}});
    m_waiting.pop_front();
  } else {
    lock.unlock();
    m_room.notify_one();
  }
  return frame;
}

bool outbox_t::claim_idle_write()
{
  std::lock_guard lock(m_mutex);
  if (m_closed || m_writing || !m_control.empty() || !m_frames.empty()) {
    return false;
  }
  m_writing = true;
  return true;
}

void outbox_t::write_done()
{
  bool wake = false;
  {
    std::lock_guard lock(m_mutex);
    m_writing = false;
    wake = !m_control.empty() || !m_frames.empty();
  }
  if (wake) {
    m_ready.notify_one();
  }
}

void outbox_t::close()
{
  std::deque<mux_frame_t> control, waiting;
  std::deque<outgoing_t> frames;
  {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    control.swap(m_control);
    frames.swap(m_frames);
    waiting.swap(m_waiting);
  }
  m_ready.notify_all();
  m_room.notify_all();
}

} // namespace link_proto::mux::detail
