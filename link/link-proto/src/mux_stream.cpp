#include "mux_state.h"

#include <algorithm>

namespace link_proto::mux {
namespace detail {

stream_shared_t::~stream_shared_t()
{
  std::optional<stream_entry_t> taken;
  {
    std::lock_guard lock(mux->table_mutex);
    const auto it = mux->table.find(id);
    if (it != mux->table.end() && it->second.serial == serial) {
      taken = std::move(it->second);
      mux->table.erase(it);
    }
  }
  if (!taken) {
    return;
  }
  taken->send_window->close();
  const bool completed = fin_sent.load() && remote_ended.load();
  if (!completed && !reset_sent.load()) {
    queue_reset(*mux, id, reset_code_e::cancel);
  }
  taken->events->close();
}

} // namespace detail

std::string stream_error_t::text() const
{
  switch (kind) {
  case stream_error_e::reset:
    return "stream reset by peer (" + std::string(reset_code_name(code)) + ")";
  case stream_error_e::connection_lost:
    return "tunnel connection lost";
  case stream_error_e::refused:
    return "too many concurrent streams";
  case stream_error_e::protocol:
    return "peer broke the stream protocol";
  case stream_error_e::head_too_large:
    return "head too large to encode";
  }
  return "unknown stream error";
}

stream_sender_t::stream_sender_t(std::shared_ptr<detail::stream_shared_t> shared,
                                 std::shared_ptr<detail::send_window_t> window)
    : m_shared(std::move(shared)), m_window(std::move(window))
{
}

std::uint32_t stream_sender_t::id() const
{
  return m_shared ? m_shared->id : 0;
}

stream_status_t stream_sender_t::send(std::vector<std::uint8_t> bytes)
{
  if (bytes.empty()) {
    return std::nullopt;
  }
  if (!m_shared) {
    return stream_error_t{stream_error_e::connection_lost};
  }
  auto& mux = *m_shared->mux;
  // One shared buffer: each chunk is a range of it, not a copy.
  const auto buffer = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  bool paced = false;
  for (std::size_t offset = 0; offset < buffer->size();) {
    const std::size_t length = std::min(MAX_DATA, buffer->size() - offset);
    // Encoded here, before the wait for window, rather than by the writer: the copy into the
    // frame overlaps the wait, and the writer only writes. A chunk of 1 to MAX_DATA bytes
    // always encodes.
    detail::outgoing_t frame{data_t{m_shared->id, bytes_t(buffer, offset, length)}, {}};
    frame.encoded = std::move(encode_frame(frame.frame).get());
    bool waited = false;
    if (!m_window->acquire(length, &waited)) {
      if (mux.closed.load()) {
        return stream_error_t{stream_error_e::connection_lost};
      }
      return stream_error_t{stream_error_e::reset, reset_code_e::cancel};
    }
    // Once the peer's credit paces this send, the writer idles between grants: this thread
    // then writes its own frames while nothing else is queued or being written, instead of
    // waking the writer for each. Until then frames only queue, so that a send with window
    // never waits for the connection.
    paced = paced || waited;
    const auto direct =
        paced ? detail::write_if_idle(mux, frame) : detail::direct_write_e::busy;
    if (direct == detail::direct_write_e::failed ||
        (direct == detail::direct_write_e::busy && !mux.outbox.push_frame(std::move(frame)))) {
      return stream_error_t{stream_error_e::connection_lost};
    }
    offset += length;
  }
  return std::nullopt;
}

stream_status_t stream_sender_t::finish()
{
  if (!m_shared) {
    return stream_error_t{stream_error_e::connection_lost};
  }
  if (m_shared->fin_sent.exchange(true)) {
    return std::nullopt;
  }
  if (!m_shared->mux->outbox.push_frame(end_t{m_shared->id})) {
    return stream_error_t{stream_error_e::connection_lost};
  }
  return std::nullopt;
}

stream_status_t stream_sender_t::send_head(std::uint16_t status, header_list_t headers)
{
  if (!m_shared) {
    return stream_error_t{stream_error_e::connection_lost};
  }
  if (!m_shared->mux->outbox.push_frame(head_t{m_shared->id, status, std::move(headers)})) {
    return stream_error_t{stream_error_e::connection_lost};
  }
  return std::nullopt;
}

void stream_sender_t::reset(reset_code_e code)
{
  if (m_shared && !m_shared->reset_sent.exchange(true)) {
    detail::reset_stream(*m_shared->mux, m_shared->id, code, m_shared->serial);
  }
}

stream_receiver_t::stream_receiver_t(std::shared_ptr<detail::stream_shared_t> shared,
                                     std::shared_ptr<detail::event_queue_t> events)
    : m_shared(std::move(shared)), m_events(std::move(events))
{
}

stream_receiver_t& stream_receiver_t::operator=(stream_receiver_t&& other) noexcept
{
  if (this != &other) {
    drop_events();
    m_shared = std::move(other.m_shared);
    m_events = std::move(other.m_events);
  }
  return *this;
}

stream_receiver_t::~stream_receiver_t()
{
  drop_events();
}

void stream_receiver_t::drop_events()
{
  if (m_events) {
    m_events->drop_receiver();
    m_events.reset();
  }
  m_shared.reset();
}

std::uint32_t stream_receiver_t::id() const
{
  return m_shared ? m_shared->id : 0;
}

recv_result_t stream_receiver_t::recv()
{
  if (!m_shared) {
    return stream_error_t{stream_error_e::connection_lost};
  }
  auto& shared = *m_shared;
  if (shared.remote_ended.load()) {
    return stream_end_t{};
  }
  auto event = m_events->pop();
  if (!event) {
    return stream_error_t{stream_error_e::connection_lost};
  }
  if (auto* chunk = std::get_if<bytes_t>(&*event)) {
    auto& mux = *shared.mux;
    bool live = false;
    {
      std::lock_guard lock(mux.table_mutex);
      const auto it = mux.table.find(shared.id);
      if (it != mux.table.end() && it->second.serial == shared.serial) {
        it->second.recv_window += chunk->size();
        live = true;
      }
    }
    if (live) {
      detail::send_control(mux, credit_t{shared.id, static_cast<std::uint32_t>(chunk->size())});
    }
    return std::move(*chunk);
  }
  if (std::holds_alternative<detail::event_end_t>(*event)) {
    shared.remote_ended.store(true);
    return stream_end_t{};
  }
  if (const auto* code = std::get_if<reset_code_e>(&*event)) {
    shared.reset_sent.store(true);
    return stream_error_t{stream_error_e::reset, *code};
  }
  // A Head: only the opening side's peer may send one, and not as the body.
  shared.reset_sent.store(true);
  detail::reset_stream(*shared.mux, shared.id, reset_code_e::protocol, shared.serial);
  return stream_error_t{stream_error_e::protocol};
}

} // namespace link_proto::mux
