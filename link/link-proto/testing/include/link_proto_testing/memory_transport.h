#pragma once
// Two connected in-memory message transports, for tests and benchmarks of the multiplexer.
// Besides what a WebSocket does, each end lets a test put messages of any kind in front of its
// own reader, end or fail its connection, hold its sends, and wait until its reader has taken
// everything and is waiting for more.

#include "link_proto/transport.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace link_proto::testing {

struct memory_pair_state_t;

class memory_end_t final : public message_transport_t {
public:
  memory_end_t(std::shared_ptr<memory_pair_state_t> state, int side);

  std::string send_binary(std::vector<std::uint8_t> message) override;
  receive_result_t receive() override;
  void shutdown() override;

  // As if the peer had sent it: text, ping, pong and close messages too.
  void inject(message_kind_e kind, std::vector<std::uint8_t> data = {});
  // This end's reader gets what is queued, then the end of the connection.
  void end_input();
  // This end's reader gets what is queued, then this failure.
  void fail_input(std::string error);
  // This end's sends fail with this error from now on.
  void fail_sends(std::string error);
  // This end's sends block until resumed (or the connection ends).
  void hold_sends();
  void resume_sends();
  // Waits until `count` sends of this end are held.
  void wait_held_sends(std::size_t count);
  // Waits until this end's reader has taken every queued message and waits in receive().
  void wait_receiving();
  // Whether this end, or its peer, was shut down.
  bool is_shut_down() const;
  std::size_t queued() const;

private:
  std::shared_ptr<memory_pair_state_t> m_state;
  int m_side;
};

std::pair<std::shared_ptr<memory_end_t>, std::shared_ptr<memory_end_t>> memory_transport_pair();

} // namespace link_proto::testing
