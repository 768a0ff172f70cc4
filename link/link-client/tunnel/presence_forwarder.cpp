#include "tunnel/presence_forwarder.h"

namespace link_client::tunnel {

void forward_presence(const presence_cell_t& cell, link_proto::mux::mux_t& mux,
                      std::stop_token stop) {
  namespace mux_ns = link_proto::mux;
  presence_snapshot_t seen = cell.current();
  for (;;) {
    if (seen.value) {
      mux_ns::meta_t meta{mux_ns::bytes_t(*seen.value)};
      if (!mux_ns::encode_frame(meta).ok()) {
        return;
      }
      if (stop.stop_requested() || !mux.send_meta(std::move(meta.payload))) {
        return;
      }
    }
    if (seen.closed) {
      return;
    }
    auto next = cell.wait_newer(seen.version, stop);
    if (!next) {
      return;
    }
    if (next->version == seen.version) {
      // Only the writer left; the value is the one already sent.
      return;
    }
    seen = std::move(*next);
  }
}

} // namespace link_client::tunnel
