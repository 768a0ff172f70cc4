#include "mux_state.h"

namespace link_proto::mux::detail {

// Receives for the reader, one message ahead of it, so that the reader can wait for a message,
// a tick or the end at once while the transport's receive blocks. The next receive starts only
// once the reader has taken the message before it.
void run_pump(const std::shared_ptr<mux_state_t>& mux)
{
  for (;;) {
    {
      std::unique_lock lock(mux->wake_mutex);
      mux->pump_wake.wait(lock, [&] { return !mux->pump.result || mux->pump.stop; });
      if (mux->pump.stop) {
        return;
      }
    }
    receive_result_t result = mux->transport->receive();
    const bool more = result.status == receive_result_t::status_e::message;
    {
      std::lock_guard lock(mux->wake_mutex);
      mux->pump.result = std::move(result);
    }
    mux->wake.notify_one();
    if (!more) {
      return;
    }
  }
}

} // namespace link_proto::mux::detail
