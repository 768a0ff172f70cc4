#include "mux_state.h"

namespace link_proto::mux::detail {

void run_writer(const std::shared_ptr<mux_state_t>& mux)
{
  while (auto frame = mux->outbox.next_for_writer()) {
    auto encoded = encode_frame(*frame);
    if (!encoded.ok()) {
      const std::uint32_t id = frame_stream(*frame);
      mux->log(log_level_e::warn, "dropping a frame that cannot be encoded",
               {{"stream", std::to_string(id)}});
      if (id != 0) {
        reset_stream(*mux, id, reset_code_e::protocol);
      }
      continue;
    }
    const std::string error = mux->transport->send_binary(std::move(encoded.get()));
    if (!error.empty()) {
      mux->log(log_level_e::debug, "tunnel write failed", {{"error", error}});
      break;
    }
  }
  close_all(*mux);
  mux->outbox.close();
  task_stopped(*mux);
}

} // namespace link_proto::mux::detail
