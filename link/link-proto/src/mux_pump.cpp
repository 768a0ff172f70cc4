#include "mux_state.h"

namespace link_proto::mux::detail {

// Receives for the reader, ahead of it, so that the reader can wait for a message, a tick or
// the end at once while the transport's receive blocks (see pump_slot_t for how far ahead).
void run_pump(const std::shared_ptr<mux_state_t>& mux)
{
  auto& pump = mux->pump;
  for (;;) {
    {
      std::unique_lock lock(mux->wake_mutex);
      mux->pump_wake.wait(lock, [&] { return pump.results.size() < pump_slot_t::ahead || pump.stop; });
      if (pump.stop) {
        return;
      }
    }
    receive_result_t result = mux->transport->receive();
    const bool more = result.status == receive_result_t::status_e::message;
    bool handed = false;
    {
      std::unique_lock lock(mux->wake_mutex);
      const bool was_empty = pump.results.empty();
      pump.results.push_back(std::move(result));
      if (was_empty) {
        handed = pump.reader_waiting;
        mux->wake.notify_one();
      }
      if (handed && more) {
        mux->pump_wake.wait(lock, [&] { return pump.results.empty() || pump.stop; });
      }
    }
    if (!more) {
      return;
    }
  }
}

} // namespace link_proto::mux::detail
