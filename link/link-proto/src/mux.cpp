#include "mux_state.h"

#include <stdexcept>
#include <utility>

namespace link_proto::mux {
namespace detail {

mux_state_t::mux_state_t(std::shared_ptr<message_transport_t> transport_, mux_config_t config_,
                         log_fn_t log_, std::shared_ptr<mux_clock_t> clock_)
    : config(config_), log_fn(std::move(log_)), clock(std::move(clock_)),
      transport(std::move(transport_)), next_id(config_.first_stream_id)
{
}

void mux_state_t::log(log_level_e level, std::string_view message,
                      std::initializer_list<log_field_t> fields) const
{
  if (log_fn) {
    log_fn("link_proto::mux", level, message, std::span<const log_field_t>(fields.begin(), fields.size()));
  }
}

stream_entry_t& insert_stream(mux_state_t& mux, std::uint32_t id)
{
  stream_entry_t entry;
  entry.events = std::make_shared<event_queue_t>();
  entry.send_window = std::make_shared<send_window_t>(INITIAL_WINDOW);
  entry.serial = ++mux.next_serial;
  return mux.table.insert_or_assign(id, std::move(entry)).first->second;
}

void close_all(mux_state_t& mux)
{
  mux.closed.store(true);
  {
    std::lock_guard lock(mux.wake_mutex);
  }
  mux.wake.notify_all();
  // Whatever is still queued would be dropped by the writer; refusing new frames now lets
  // finish and send fail at once instead of queueing into a dead tunnel.
  mux.outbox.close();
  std::unordered_map<std::uint32_t, stream_entry_t> taken;
  {
    std::lock_guard lock(mux.table_mutex);
    taken.swap(mux.table);
  }
  for (auto& [id, entry] : taken) {
    entry.send_window->close();
    entry.events->close();
  }
}

void reset_stream(mux_state_t& mux, std::uint32_t id, reset_code_e code,
                  std::optional<std::uint64_t> serial)
{
  std::optional<stream_entry_t> taken;
  {
    std::lock_guard lock(mux.table_mutex);
    const auto it = mux.table.find(id);
    if (it != mux.table.end() && (!serial || it->second.serial == *serial)) {
      taken = std::move(it->second);
      mux.table.erase(it);
    }
  }
  if (taken) {
    taken->send_window->close();
    taken->events->push(code);
    taken->events->close();
  }
  queue_reset(mux, id, code);
}

void queue_reset(mux_state_t& mux, std::uint32_t id, reset_code_e code)
{
  mux.outbox.push_frame_later(reset_t{id, code});
}

void task_stopped(mux_state_t& mux)
{
  if (mux.running_tasks.fetch_sub(1) == 1) {
    mux.transport->shutdown();
  }
}

} // namespace detail

mux_t::mux_t(std::shared_ptr<message_transport_t> transport, mux_config_t config, log_fn_t log,
             std::shared_ptr<mux_clock_t> clock)
    : m_state(std::make_shared<detail::mux_state_t>(std::move(transport), config, std::move(log),
                                                    std::move(clock)))
{
  if (!m_state->transport || !m_state->clock) {
    throw std::invalid_argument("a multiplexer needs a transport and a clock");
  }
  m_state->reader.last_activity.store(m_state->clock->now().time_since_epoch().count());
  try {
    m_writer = std::thread([state = m_state] { detail::run_writer(state); });
    m_ticker = std::thread([state = m_state] { detail::run_ticker(state); });
    m_reader = std::thread([state = m_state] { detail::run_reader(state); });
  } catch (...) {
    // Stops and joins the threads that did start before the failure goes on.
    stop();
    throw;
  }
}

mux_t::~mux_t()
{
  stop();
}

void mux_t::stop()
{
  detail::close_all(*m_state);
  {
    std::lock_guard lock(m_state->wake_mutex);
    m_state->reader.ticker_stop = true;
  }
  m_state->wake.notify_all();
  // Given up for good: a write or read still blocked on the connection must return.
  m_state->transport->shutdown();
  for (auto* thread : {&m_reader, &m_writer, &m_ticker}) {
    if (thread->joinable()) {
      thread->join();
    }
  }
  // Streams nobody took hold the multiplexer; releasing them here breaks that cycle.
  auto unclaimed = m_state->accepts.drain();
}

std::optional<incoming_stream_t> mux_t::accept()
{
  return m_state->accepts.pop();
}

std::variant<opened_stream_t, stream_error_t> mux_t::open(const open_t& request)
{
  auto& state = *m_state;
  if (state.config.accepts_streams) {
    return stream_error_t{stream_error_e::refused};
  }
  if (state.closed.load()) {
    return stream_error_t{stream_error_e::connection_lost};
  }
  std::uint32_t id = 0;
  std::shared_ptr<detail::event_queue_t> events;
  std::shared_ptr<detail::send_window_t> window;
  std::uint64_t serial = 0;
  {
    std::lock_guard lock(state.table_mutex);
    if (state.table.size() >= state.config.max_streams) {
      return stream_error_t{stream_error_e::refused};
    }
    id = state.next_id;
    while (id == 0 || state.table.contains(id)) {
      ++id;
    }
    state.next_id = id + 1;
    auto& entry = detail::insert_stream(state, id);
    events = entry.events;
    window = entry.send_window;
    serial = entry.serial;
  }
  auto shared = std::make_shared<detail::stream_shared_t>(m_state, id, serial);
  opened_stream_t opened{stream_sender_t(shared, std::move(window)),
                         stream_receiver_t(shared, std::move(events))};
  open_t frame = request;
  frame.stream = id;
  if (!state.outbox.push_frame(std::move(frame))) {
    return stream_error_t{stream_error_e::connection_lost};
  }
  return opened;
}

void mux_t::close_all()
{
  detail::close_all(*m_state);
}

void mux_t::reset_stream(std::uint32_t id, reset_code_e code)
{
  detail::reset_stream(*m_state, id, code);
}

void mux_t::queue_reset(std::uint32_t id, reset_code_e code)
{
  detail::queue_reset(*m_state, id, code);
}

bool mux_t::closed() const
{
  return m_state->closed.load();
}

bool mux_t::send_meta(bytes_t payload)
{
  return m_state->outbox.push_frame(meta_t{std::move(payload)});
}

bytes_t mux_t::latest_meta() const
{
  std::lock_guard lock(m_state->meta_mutex);
  return m_state->latest_meta;
}

} // namespace link_proto::mux
