#include "mux_state.h"

namespace link_proto::mux::detail {

// Receives for the reader, one message when asked, so that the reader can wait for a message,
// a tick or the end at once while the transport's receive blocks.
void run_pump(const std::shared_ptr<mux_state_t>& mux)
{
  for (;;) {
    {
      std::unique_lock lock(mux->wake_mutex);
      mux->wake.wait(lock, [&] { return mux->pump.wanted || mux->pump.stop; });
      if (mux->pump.stop) {
        return;
      }
      mux->pump.wanted = false;
    }
    receive_result_t result = mux->transport->receive();
    const bool more = result.status == receive_result_t::status_e::message;
    {
      std::lock_guard lock(mux->wake_mutex);
      mux->pump.result = std::move(result);
    }
    mux->wake.notify_all();
    if (!more) {
      return;
    }
  }
}

} // namespace link_proto::mux::detail
