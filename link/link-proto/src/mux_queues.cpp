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

bool outbox_t::push_frame(mux_frame_t frame)
{
  {
    std::unique_lock lock(m_mutex);
    m_room.wait(lock, [&] { return m_closed || m_frames.size() < m_capacity; });
    if (m_closed) {
      return false;
    }
    m_frames.push_back(std::move(frame));
  }
  m_ready.notify_one();
  return true;
}

void outbox_t::push_frame_later(mux_frame_t frame)
{
  {
    std::lock_guard lock(m_mutex);
    if (m_closed) {
      return;
    }
    if (m_frames.size() < m_capacity) {
      m_frames.push_back(std::move(frame));
    } else {
      m_waiting.push_back(std::move(frame));
      return;
    }
  }
  m_ready.notify_one();
}

bool outbox_t::push_control(mux_frame_t frame)
{
  {
    std::lock_guard lock(m_mutex);
    if (m_closed) {
      return false;
    }
    m_control.push_back(std::move(frame));
  }
  m_ready.notify_one();
  return true;
}

std::optional<mux_frame_t> outbox_t::next_for_writer()
{
  std::unique_lock lock(m_mutex);
  m_ready.wait(lock, [&] { return m_closed || !m_control.empty() || !m_frames.empty(); });
  if (m_closed) {
    return std::nullopt;
  }
  if (!m_control.empty()) {
    mux_frame_t frame = std::move(m_control.front());
    m_control.pop_front();
    return frame;
  }
  mux_frame_t frame = std::move(m_frames.front());
  m_frames.pop_front();
  if (!m_waiting.empty()) {
    // The room just made goes to a Reset that was kept aside.
    m_frames.push_back(std::move(m_waiting.front()));
    m_waiting.pop_front();
  } else {
    lock.unlock();
    m_room.notify_one();
  }
  return frame;
}

void outbox_t::close()
{
  std::deque<mux_frame_t> control, frames, waiting;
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
