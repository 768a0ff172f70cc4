#include "mux_state.h"

#include <algorithm>

namespace link_proto::mux::detail {
namespace {

using time_point_t = mux_clock_t::time_point;

enum class turn_e { go_on, stop };

// A late tick delays the following ones; within this it counts as on time.
constexpr auto late_tolerance = std::chrono::milliseconds(5);

// What the reader does as it stops, whichever of its two threads stops it first: the
// multiplexer closes, and the accept queue's consumer sees the end after what is queued.
void stop_reader(mux_state_t& mux)
{
  if (mux.reader.stopped.exchange(true)) {
    return;
  }
  close_all(mux);
  mux.accepts.close();
  task_stopped(mux);
}

time_point_t last_activity(const mux_state_t& mux)
{
  return time_point_t(time_point_t::duration(mux.reader.last_activity.load()));
}

// Receives and dispatches on one thread, so that a message reaches its stream without waiting
// for another thread to wake.
class reader_t {
public:
  explicit reader_t(const std::shared_ptr<mux_state_t>& mux) : m_mux(mux), m_state(*mux) {}

  void run()
  {
    while (!m_state.closed.load()) {
      const receive_result_t result = m_state.transport->receive();
      if (m_state.closed.load() || on_message(result) == turn_e::stop) {
        break;
      }
    }
    stop_reader(m_state);
  }

private:
  turn_e on_message(const receive_result_t& result)
  {
    switch (result.status) {
    case receive_result_t::status_e::ended:
      return turn_e::stop;
    case receive_result_t::status_e::failed:
      return read_failed(result.error);
    case receive_result_t::status_e::message:
      break;
    }
    switch (result.message.kind) {
    case message_kind_e::text:
      return read_failed("invalid data: text message on the tunnel");
    case message_kind_e::close:
      return read_failed("connection aborted: the peer closed the tunnel");
    case message_kind_e::ping:
    case message_kind_e::pong:
      return turn_e::go_on;
    case message_kind_e::binary:
      break;
    }
    m_state.reader.last_activity.store(m_state.clock->now().time_since_epoch().count());
    auto data = result.message.data ? result.message.data
                                    : std::make_shared<const std::vector<std::uint8_t>>();
    auto decoded = decode_frame(std::move(data));
    if (!decoded.ok()) {
      m_state.log(log_level_e::warn, "malformed tunnel frame; closing the connection",
                  {{"error", decoded.error().text()}});
      return turn_e::stop;
    }
    return std::visit([this](auto& frame) { return dispatch(frame); }, decoded.get());
  }

  turn_e read_failed(const std::string& error)
  {
    m_state.log(log_level_e::debug, "tunnel read failed", {{"error", error}});
    return turn_e::stop;
  }

  turn_e dispatch(open_t& open) { return accept(open); }

  turn_e dispatch(head_t& head)
  {
    if (m_state.config.accepts_streams) {
      return turn_e::stop;
    }
    std::lock_guard lock(m_state.table_mutex);
    const auto it = m_state.table.find(head.stream);
    if (it != m_state.table.end()) {
      it->second.events->push(event_head_t{head.status, std::move(head.headers)});
    }
    return turn_e::go_on;
  }

  turn_e dispatch(data_t& data)
  {
    std::shared_ptr<event_queue_t> events;
    {
      std::lock_guard lock(m_state.table_mutex);
      const auto it = m_state.table.find(data.stream);
      if (it == m_state.table.end()) {
        return turn_e::go_on;
      }
      auto& entry = it->second;
      if (data.payload.size() <= entry.recv_window) {
        entry.recv_window -= data.payload.size();
        events = entry.events;
      }
    }
    if (events) {
      // Outside the table's lock: the receiver this wakes takes that lock next, to give the
      // window back. Only this thread puts Data and End on the queue, so they keep their order.
      events->push(std::move(data.payload));
      return turn_e::go_on;
    }
    m_state.log(log_level_e::warn, "peer overran its send window",
                {{"stream", std::to_string(data.stream)}});
    reset_stream(m_state, data.stream, reset_code_e::protocol);
    return turn_e::go_on;
  }

  turn_e dispatch(end_t& end)
  {
    std::lock_guard lock(m_state.table_mutex);
    const auto it = m_state.table.find(end.stream);
    if (it != m_state.table.end()) {
      it->second.events->push(event_end_t{});
    }
    return turn_e::go_on;
  }

  turn_e dispatch(reset_t& reset)
  {
    std::optional<stream_entry_t> taken;
    {
      std::lock_guard lock(m_state.table_mutex);
      const auto it = m_state.table.find(reset.stream);
      if (it != m_state.table.end()) {
        taken = std::move(it->second);
        m_state.table.erase(it);
      }
    }
    if (taken) {
      taken->send_window->close();
      taken->events->push(reset.code);
      taken->events->close();
    }
    return turn_e::go_on;
  }

  turn_e dispatch(credit_t& credit)
  {
    {
      std::lock_guard lock(m_state.table_mutex);
      const auto it = m_state.table.find(credit.stream);
      if (it == m_state.table.end()) {
        return turn_e::go_on;
      }
      if (it->second.send_window->add_within(credit.credit, MAX_WINDOW)) {
        return turn_e::go_on;
      }
    }
    m_state.log(log_level_e::warn, "peer granted impossible credit",
                {{"stream", std::to_string(credit.stream)}});
    reset_stream(m_state, credit.stream, reset_code_e::protocol);
    return turn_e::go_on;
  }

  turn_e dispatch(ping_t& ping)
  {
    m_state.outbox.push_control(pong_t{ping.value});
    return turn_e::go_on;
  }

  turn_e dispatch(pong_t&) { return turn_e::go_on; }

  turn_e dispatch(meta_t& meta)
  {
    std::lock_guard lock(m_state.meta_mutex);
    m_state.latest_meta = std::move(meta.payload);
    return turn_e::go_on;
  }

  turn_e accept(open_t& open)
  {
    if (!m_state.config.accepts_streams) {
      m_state.log(log_level_e::warn, "peer tried to open a stream on the opener side");
      return turn_e::stop;
    }
    std::shared_ptr<event_queue_t> events;
    std::shared_ptr<send_window_t> window;
    std::uint64_t serial = 0;
    {
      std::unique_lock lock(m_state.table_mutex);
      if (m_state.table.contains(open.stream)) {
        lock.unlock();
        m_state.log(log_level_e::warn, "peer reused a live stream id",
                    {{"stream", std::to_string(open.stream)}});
        return turn_e::stop;
      }
      if (m_state.table.size() >= m_state.config.max_streams) {
        lock.unlock();
        queue_reset(m_state, open.stream, reset_code_e::refused);
        return turn_e::go_on;
      }
      auto& entry = insert_stream(m_state, open.stream);
      events = entry.events;
      window = entry.send_window;
      serial = entry.serial;
    }
    auto shared = std::make_shared<stream_shared_t>(m_mux, open.stream, serial);
    incoming_stream_t incoming{open.upgrade,
                               std::move(open.method),
                               std::move(open.path),
                               std::move(open.headers),
                               stream_sender_t(shared, std::move(window)),
                               stream_receiver_t(shared, std::move(events))};
    if (!m_state.accepts.try_push(incoming)) {
      // Refused: the halves in `incoming` are released when it goes.
      if (!shared->reset_sent.exchange(true)) {
        reset_stream(m_state, open.stream, reset_code_e::refused, serial);
      }
    }
    return turn_e::go_on;
  }

  std::shared_ptr<mux_state_t> m_mux;
  mux_state_t& m_state;
};

// The reader's timer: the first tick at once, then one every ping_interval, each checking for
// idleness and otherwise sending a Ping.
class ticker_t {
public:
  explicit ticker_t(mux_state_t& mux) : m_state(mux) {}

  void run()
  {
    m_next_tick = m_state.clock->now();
    std::unique_lock lock(m_state.wake_mutex);
    while (!m_state.closed.load() && !m_state.reader.ticker_stop) {
      if (m_state.clock->now() < m_next_tick) {
        m_state.clock->wait_until(lock, m_state.wake, m_next_tick);
        continue;
      }
      lock.unlock();
      const turn_e turn = on_tick();
      lock.lock();
      if (turn == turn_e::stop) {
        break;
      }
    }
    lock.unlock();
    stop_reader(m_state);
  }

private:
  turn_e on_tick()
  {
    const auto now = m_state.clock->now();
    m_next_tick = now > m_next_tick + late_tolerance ? now + m_state.config.ping_interval
                                                     : m_next_tick + m_state.config.ping_interval;
    const auto idle = std::max(now - last_activity(m_state), time_point_t::duration::zero());
    if (idle >= m_state.config.idle_timeout) {
      const std::string message =
          "tunnel idle for " + format_duration(m_state.config.idle_timeout) + "; closing";
      m_state.log(log_level_e::info, message);
      return turn_e::stop;
    }
    ++m_ping_counter;
    m_state.outbox.push_control(ping_t{m_ping_counter});
    return turn_e::go_on;
  }

  mux_state_t& m_state;
  time_point_t m_next_tick;
  std::uint64_t m_ping_counter = 0;
};

} // namespace

void run_reader(const std::shared_ptr<mux_state_t>& mux)
{
  reader_t(mux).run();
}

void run_ticker(const std::shared_ptr<mux_state_t>& mux)
{
  ticker_t(*mux).run();
}

} // namespace link_proto::mux::detail
