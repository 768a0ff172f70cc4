#include "mux_state.h"

namespace link_proto::mux::detail {

bool write_outgoing(mux_state_t& mux, outgoing_t frame)
{
  if (frame.encoded.empty()) {
    auto encoded = encode_frame(frame.frame);
    if (!encoded.ok()) {
      const std::uint32_t id = frame_stream(frame.frame);
      mux.log(log_level_e::warn, "dropping a frame that cannot be encoded",
              {{"stream", std::to_string(id)}});
      if (id != 0) {
        reset_stream(mux, id, reset_code_e::protocol);
      }
      return true;
    }
    frame.encoded = std::move(encoded.get());
  }
  const std::string error = mux.transport->send_binary(std::move(frame.encoded));
  if (!error.empty()) {
    mux.log(log_level_e::debug, "tunnel write failed", {{"error", error}});
    close_all(mux);
    return false;
  }
  return true;
}

direct_write_e write_if_idle(mux_state_t& mux, outgoing_t& frame)
{
  if (!mux.outbox.claim_idle_write()) {
    return direct_write_e::busy;
  }
  // Nothing queued and nothing being written: this is the frame the writer would send next,
  // and sending it here spares waking the writer for it.
  const bool written = write_outgoing(mux, std::move(frame));
  mux.outbox.write_done();
  return written ? direct_write_e::written : direct_write_e::failed;
}

bool send_control(mux_state_t& mux, mux_frame_t frame)
{
  outgoing_t outgoing{std::move(frame), {}};
  switch (write_if_idle(mux, outgoing)) {
  case direct_write_e::written:
    return true;
  case direct_write_e::failed:
    return false;
  case direct_write_e::busy:
    break;
  }
  return mux.outbox.push_control(std::move(outgoing.frame));
}

void run_writer(const std::shared_ptr<mux_state_t>& mux)
{
  while (auto frame = mux->outbox.next_for_writer()) {
    const bool written = write_outgoing(*mux, std::move(*frame));
    mux->outbox.write_done();
    if (!written) {
      break;
    }
  }
  close_all(*mux);
  mux->outbox.close();
  task_stopped(*mux);
}

} // namespace link_proto::mux::detail
