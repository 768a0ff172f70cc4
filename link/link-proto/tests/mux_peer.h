#pragma once
// The multiplexer's tests play the link server: they write raw frames on their end of an
// in-memory connection and read what the multiplexer under test writes, with time moved by hand.

#include "link_proto/mux.h"
#include "link_proto_testing/log_capture.h"
#include "link_proto_testing/memory_transport.h"
#include "link_proto_testing/virtual_clock.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace link_proto::mux::test {

using link_proto::testing::log_capture_t;
using link_proto::testing::log_record_t;

// "Data 5 32768", "Reset 5 Protocol", "Ping 1", ...: frames as the tests compare them.
std::string describe(const mux_frame_t& frame);
std::vector<std::string> describe(const std::vector<mux_frame_t>& frames);

data_t data_frame(std::uint32_t stream, std::size_t size, std::uint8_t fill = 0x5a);
std::vector<std::uint8_t> bytes_of(std::size_t size, std::uint8_t fill = 0x5a);

class peer_t {
public:
  // The multiplexer starts at once; its first Ping (1) is read here.
  explicit peer_t(mux_config_t config = {});
  ~peer_t();

  mux_t& mux() { return *m_mux; }
  testing::memory_end_t& local() { return *m_local; }
  testing::memory_end_t& remote() { return *m_remote; }
  testing::virtual_clock_t& clock() { return *m_clock; }
  log_capture_t& logs() { return m_logs; }

  void send(const mux_frame_t& frame);
  // The next message the multiplexer wrote, as a frame; fails the test on anything else.
  mux_frame_t next();
  // The connection has ended: what the multiplexer wrote before is read and returned.
  std::vector<mux_frame_t> until_closed();
  // The connection has ended with nothing more written.
  void expect_closed();
  // The reader has dispatched all it was sent and done every tick that is due.
  void settle();
  // Opens a stream and takes it from the accept queue.
  incoming_stream_t open(std::uint32_t id, std::string path = "/");
  // Everything the multiplexer wrote until the End of a fresh, completed stream: all that the
  // stream frames queued before it had to go first.
  std::vector<mux_frame_t> until_fence();
  // A Ping answered with its Pong: the tunnel is still read and written.
  void expect_alive();
  void stop_mux() { m_mux.reset(); }

private:
  std::shared_ptr<testing::memory_end_t> m_local;
  std::shared_ptr<testing::memory_end_t> m_remote;
  std::shared_ptr<testing::virtual_clock_t> m_clock = std::make_shared<testing::virtual_clock_t>();
  log_capture_t m_logs;
  std::unique_ptr<mux_t> m_mux;
  std::uint32_t m_next_fence = 0x40000000;
  std::uint64_t m_next_ping = 1000;
};

} // namespace link_proto::mux::test
